// The telnet side of an RFC 2217 line, as a filter between the wire and the
// line's receive store.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/serial/line_channel.h"

namespace pv {

// The telnet side of an RFC 2217 line. Sending doubles byte 255 (IAC);
// receiving undoubles it and takes the telnet commands out of the stream,
// also when one is split across reads. The only option taken is
// COM-PORT-OPTION (44), which we offer; every other option either side
// asks for is refused, so the line stays plain 8-bit bytes.
class TelnetCodec : public ReceiveFilter {
public:
    static constexpr unsigned char Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
    static constexpr unsigned char ComPortOption = 44;
    enum class ComPort { NotAsked, Asked, Agreed, Refused };

    // The data with every IAC doubled.
    static std::string Encode(std::string_view data);
    // IAC WILL COM-PORT-OPTION: our offer, sent first.
    std::string Offer();
    // The sub-negotiations that set the far line: speed, data bits, parity,
    // stop bits, no flow control.
    static std::string ComPortSettings(int speed, int dataBits, char parity, int stopBits);
    // Takes received bytes: the data goes to `data`, the answers we owe the
    // far end to `answers`.
    void Decode(std::string_view bytes, std::string& data, std::string& answers) override;
    ComPort State() const { return comPort_; }

private:
    enum class Step { Data, Iac, Option, Sub, SubIac };
    void Negotiate(unsigned char verb, unsigned char option, std::string& answers);
    Step step_ = Step::Data;
    unsigned char verb_ = 0;
    std::size_t subLength_ = 0;  // only counted: no sub-negotiation the far end sends is acted on
    ComPort comPort_ = ComPort::NotAsked;
};

}  // namespace pv
