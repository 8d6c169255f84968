#include "platform/serial/telnet_codec.h"

#include <algorithm>
#include <cstdint>

namespace pv {

namespace {

// COM-PORT-OPTION commands, client to server.
constexpr unsigned char SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4, SetControl = 5;
// A sub-negotiation longer than this is nobody's COM port report; its bytes
// are counted and dropped up to its end.
constexpr std::size_t LongestSub = 256;

}  // namespace

std::string TelnetCodec::Encode(std::string_view data) {
    std::string wire;
    wire.reserve(data.size() + 8);
    for (char c : data) {
        wire += c;
        if (static_cast<unsigned char>(c) == Iac) wire += c;
    }
    return wire;
}

std::string TelnetCodec::Offer() {
    comPort_ = ComPort::Asked;
    return {static_cast<char>(Iac), static_cast<char>(Will), static_cast<char>(ComPortOption)};
}

std::string TelnetCodec::ComPortSettings(int speed, int dataBits, char parity, int stopBits) {
    const auto sub = [](unsigned char command, std::string_view value) {
        std::string bytes{static_cast<char>(Iac), static_cast<char>(Sb), static_cast<char>(ComPortOption),
                          static_cast<char>(command)};
        bytes += Encode(value);
        bytes += static_cast<char>(Iac);
        bytes += static_cast<char>(Se);
        return bytes;
    };
    const auto speedBytes = static_cast<std::uint32_t>(speed);
    const std::string baud{static_cast<char>(speedBytes >> 24), static_cast<char>(speedBytes >> 16),
                           static_cast<char>(speedBytes >> 8), static_cast<char>(speedBytes)};
    char parityCode = 1;  // none
    switch (parity) {
    case 'O': parityCode = 2; break;
    case 'E': parityCode = 3; break;
    case 'M': parityCode = 4; break;
    case 'S': parityCode = 5; break;
    default: break;
    }
    return sub(SetBaudRate, baud) + sub(SetDataSize, std::string(1, static_cast<char>(dataBits))) +
           sub(SetParity, std::string(1, parityCode)) +
           sub(SetStopSize, std::string(1, static_cast<char>(stopBits == 2 ? 2 : 1))) +
           sub(SetControl, std::string(1, '\x01'));  // no flow control
}

void TelnetCodec::Negotiate(unsigned char verb, unsigned char option, std::string& answers) {
    const auto answer = [&](unsigned char reply) {
        answers += static_cast<char>(Iac);
        answers += static_cast<char>(reply);
        answers += static_cast<char>(option);
    };
    if (option == ComPortOption && (verb == Do || verb == Dont)) {
        if (verb == Do) {
            // Our own offer agreed to needs no answer; a request out of the blue is agreed to.
            if (comPort_ == ComPort::NotAsked || comPort_ == ComPort::Refused) answer(Will);
            comPort_ = ComPort::Agreed;
        } else {
            if (comPort_ == ComPort::Agreed) answer(Wont);
            comPort_ = ComPort::Refused;
        }
        return;
    }
    // Everything else is refused; a refusal of what is off already needs no answer.
    if (verb == Will) answer(Dont);
    else if (verb == Do) answer(Wont);
}

void TelnetCodec::Decode(std::string_view bytes, std::string& data, std::string& answers) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (step_) {
        case Step::Data:
            if (byte == Iac) step_ = Step::Iac;
            else data += c;
            break;
        case Step::Iac:
            if (byte == Iac) {
                data += c;
                step_ = Step::Data;
            } else if (byte == Will || byte == Wont || byte == Do || byte == Dont) {
                verb_ = byte;
                step_ = Step::Option;
            } else if (byte == Sb) {
                subLength_ = 0;
                step_ = Step::Sub;
            } else {
                step_ = Step::Data;  // NOP, GA, a stray SE ...: nothing to do
            }
            break;
        case Step::Option:
            Negotiate(verb_, byte, answers);
            step_ = Step::Data;
            break;
        case Step::Sub:
            if (byte == Iac) step_ = Step::SubIac;
            else subLength_ = std::min(subLength_ + 1, LongestSub);
            break;
        case Step::SubIac:
            // IAC IAC is a 255 inside; IAC SE the end; anything else ends a
            // malformed one as well.
            step_ = byte == Iac ? Step::Sub : Step::Data;
            break;
        }
    }
}

}  // namespace pv
