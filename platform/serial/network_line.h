// A serial line across the network: "tcp:HOST:PORT", the raw byte stream of
// a serial device server (ser2net and the like), and "rfc2217:HOST:PORT",
// telnet with the COM-PORT-OPTION of RFC 2217, which also sets the far
// line's speed and framing. To the transfers it is a line like the local
// one: bytes in, bytes out, a descriptor to wait on, and a hang-up (57)
// when the connection goes. It is never reopened behind the caller's back.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/backends.h"
#include "platform/serial/line_channel.h"
#include "platform/serial/port_names.h"
#include "platform/serial/telnet_codec.h"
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

class NetworkLine : public SerialDevice {
public:
    // Connects within OpenSeconds (and for RFC 2217 negotiates and sets the
    // line), however much or little the far end sends meanwhile. Raises
    // PortOpenError 68 for a host that cannot be found, a refused
    // connection, no answer in time, or a far end without COM port control;
    // 52 for a malformed name; 5 for a block length below 1.
    static std::unique_ptr<NetworkLine> Open(const SerialSettings& settings, int blockLength);
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    void Send(const std::string& bytes) override;
    std::size_t BytesWaiting() override { return channel_.BytesWaiting(); }
    std::string Receive(std::size_t count) override { return channel_.Receive(count); }
    int WaitHandle() const override { return channel_.Fd(); }
    std::size_t Stored() override { return channel_.Stored(); }
    void NoteReadable() override { channel_.NoteReadable(); }
    std::string Name() const override { return name_; }

    static constexpr double OpenSeconds = 5.0;

private:
    NetworkLine(UniqueFd fd, NetworkKind kind, std::size_t storeSize);

    NetworkKind kind_;
    std::string name_;
    TelnetCodec telnet_;
    LineChannel channel_;
};

}  // namespace pv
