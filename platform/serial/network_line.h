// A serial line across the network: "tcp:HOST:PORT", the raw byte stream of
// a serial device server (ser2net and the like), and "rfc2217:HOST:PORT",
// telnet with the COM-PORT-OPTION of RFC 2217, which also sets the far
// line's speed and framing. To the transfers it is a line like the local
// one: bytes in, bytes out, a descriptor to wait on, and a hang-up (57)
// when the connection goes. It is never reopened behind the caller's back.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backends.h"
#include "platform/serial/port_names.h"
#include "platform/unique_fd.h"

namespace pv {

struct SerialSettings;

enum class NetworkKind { RawTcp, Rfc2217 };

struct NetworkAddress {
    NetworkKind kind = NetworkKind::RawTcp;
    std::string host;  // a name or a numeric address, IPv6 without its brackets
    std::string port;  // 1 to 65535, digits
};

// "tcp:HOST:PORT", "rfc2217:HOST:PORT", an IPv6 address in brackets
// ("tcp:[::1]:2000"). Raises 52 for a name that begins so but is malformed.
NetworkAddress ParseNetworkAddress(const std::string& name);

// The telnet side of an RFC 2217 line. Sending doubles byte 255 (IAC);
// receiving undoubles it and takes the telnet commands out of the stream,
// also when one is split across reads. The only option taken is
// COM-PORT-OPTION (44), which we offer; every other option either side
// asks for is refused, so the line stays plain 8-bit bytes.
class TelnetCodec {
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
    void Decode(std::string_view bytes, std::string& data, std::string& answers);
    ComPort State() const { return comPort_; }

private:
    enum class Step { Data, Iac, Option, Sub, SubIac };
    void Negotiate(unsigned char verb, unsigned char option, std::string& answers);
    Step step_ = Step::Data;
    unsigned char verb_ = 0;
    std::size_t subLength_ = 0;  // only counted: no sub-negotiation the far end sends is acted on
    ComPort comPort_ = ComPort::NotAsked;
};

class NetworkLine : public SerialDevice {
public:
    // Connects within OpenSeconds (and for RFC 2217 negotiates and sets the
    // line). Raises PortOpenError 68 for a host that cannot be found, a
    // refused connection, no answer in time, or a far end without COM port
    // control; 52 for a malformed name; 5 for a block length below 1.
    static std::unique_ptr<NetworkLine> Open(const SerialSettings& settings, int blockLength);
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    void Send(const std::string& bytes) override;
    std::size_t BytesWaiting() override;
    std::string Receive(std::size_t count) override;
    int WaitHandle() const override { return fd_.Get(); }
    std::size_t Stored() override { return store_.size(); }

    static constexpr double OpenSeconds = 5.0;

private:
    NetworkLine(UniqueFd fd, NetworkKind kind, std::size_t storeSize);
    void SendRaw(std::string_view bytes);  // 57 when the connection is gone, 24 on a stall
    // One read of what the socket holds into the store, as much as fits.
    void Gather();

    UniqueFd fd_;
    NetworkKind kind_;
    TelnetCodec telnet_;
    std::size_t storeSize_;
    std::string store_;
    bool hungUp_ = false;
};

}  // namespace pv
