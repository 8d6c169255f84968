/*
 * Opens a serial line over a TCP connection and carries its bytes. A name is split into kind, host
 * and port, the host is looked up, its addresses are tried in turn, and for RFC 2217 the telnet
 * negotiation follows on the connected socket. Connecting and negotiating share one deadline, so
 * time spent in one step is lost to the next. Failures to connect or negotiate leave as a
 * PortOpenError with a cause in words. An open line leaves sending, storing and hang-ups to its
 * LineChannel.
 */
#include "platform/serial/network_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/dos/dos_text.h"
#include "platform/platform_error.h"
#include "platform/serial/serial_port.h"

namespace pv {

namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void Malformed() { RaiseError(Failure::BadFileNameOrNumber); }

// Never below 0, because poll takes a negative time-out as a wait without end.
int MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

[[noreturn]] void Unavailable(const SerialSettings& settings, const std::string& cause, const std::string& hint = {}) {
    PortOpenFailure failure = DescribeOpenFailure(settings, ENODEV);
    failure.cause = cause;
    failure.hint = hint;
    throw PortOpenError(Failure::DeviceUnavailable, std::move(failure));
}

std::string ErrorText(int error) { return LowerAscii(std::strerror(error)); }

// Connects to one address before the deadline: the descriptor, or none
// with the errno (ETIMEDOUT when the deadline passed).
UniqueFd ConnectTo(const addrinfo& address, SteadyClock::time_point deadline, int& error) {
    // Non-blocking from the start, so that connect returns at once and poll can keep the deadline.
    // The socket stays so: LineChannel's loops count on EAGAIN instead of a blocked call.
    UniqueFd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (fd.Get() < 0) {
        error = errno;
        return UniqueFd();
    }
    if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            return UniqueFd();
        }
        pollfd watched{fd.Get(), POLLOUT, 0};
        int ready;
        // The time left is worked out anew on each turn, so interrupting signals cannot stretch
        // the wait.
        do {
            ready = ::poll(&watched, 1, MillisecondsLeft(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            error = ready == 0 ? ETIMEDOUT : errno;
            return UniqueFd();
        }
        int status = 0;
        socklen_t length = sizeof status;
        // A writable socket only says that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, or for instance ECONNREFUSED.
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &status, &length) != 0) status = errno;
        if (status != 0) {
            error = status;
            return UniqueFd();
        }
    }
    // Every list line waits for its acknowledgement: no delay for small writes.
    const int on = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    error = 0;
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- names

bool IsNetworkLineName(const std::string& name) {
    // Eight characters hold the longer prefix, "rfc2217:". Only the prefix counts here: "tcp:"
    // alone is a network name, and ParseNetworkAddress then refuses it.
    const std::string lowered = LowerAscii(name.substr(0, 8));
    return lowered.starts_with("tcp:") || lowered.starts_with("rfc2217:");
}

// For "tcp:[::1]:2000" the rest is "[::1]:2000": the bracket closes at 4, the host is "::1", the
// colon stands at 5 and the port is "2000".
NetworkAddress ParseNetworkAddress(const std::string& name) {
    NetworkAddress address;
    const std::string lowered = LowerAscii(name);
    std::string rest;
    if (lowered.starts_with("tcp:")) {
        rest = name.substr(4);
    } else if (lowered.starts_with("rfc2217:")) {
        address.kind = NetworkKind::Rfc2217;
        rest = name.substr(8);
    } else {
        Malformed();
    }
    std::size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        // Refuses a missing bracket, an empty "[]", and anything but a colon right after the
        // bracket; the size is tested before that character is read.
        if (close == std::string::npos || close == 1 || close + 1 >= rest.size() || rest[close + 1] != ':') Malformed();
        address.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The first colon ends the host. "fe80::1:2000" without brackets gives the host "fe80" and
        // the port ":1:2000", which the port test refuses.
        colon = rest.find(':');
        if (colon == std::string::npos || colon == 0) Malformed();
        address.host = rest.substr(0, colon);
        // An IPv6 address needs its brackets, or its port could not be told from it.
        if (address.host.find(':') != std::string::npos) Malformed();
    }
    address.port = rest.substr(colon + 1);
    // Five digits at most keep stoi from overflowing; 0 and 65536 to 99999 get this far and fail
    // the range test.
    if (address.port.empty() || address.port.size() > 5 ||
        !std::all_of(address.port.begin(), address.port.end(), [](unsigned char c) { return std::isdigit(c); }))
        Malformed();
    const int port = std::stoi(address.port);
    if (port < 1 || port > 65535) Malformed();
    for (unsigned char c : address.host)
        if (c <= ' ' || c >= 127) Malformed();
    return address;
}

// ---------------------------------------------------------------- the line

NetworkLine::NetworkLine(UniqueFd fd, NetworkKind kind, std::size_t storeSize)
    : kind_(kind), channel_(std::move(fd), LineKind::Socket, storeSize) {
    // The channel keeps a bare pointer to telnet_. It stays good because the line cannot be copied
    // or moved, and telnet_, declared before channel_, outlives it.
    if (kind_ == NetworkKind::Rfc2217) channel_.SetFilter(&telnet_);
}

std::unique_ptr<NetworkLine> NetworkLine::Open(const SerialSettings& settings, int blockLength) {
    if (blockLength < 1) RaiseError(Failure::IllegalCall);
    const NetworkAddress address = ParseNetworkAddress(settings.devicePath);
    // The clock starts before the lookup, so a slow one leaves less time for the connects.
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(OpenSeconds));
    const std::string where = address.host + " port " + address.port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (lookup != 0) {
        Unavailable(settings, "no such host " + address.host + " (" + LowerAscii(::gai_strerror(lookup)) + ")");
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    UniqueFd fd;
    int error = 0;
    // The first address that connects wins; otherwise the error of the last one tried is reported.
    // A time-out ends the search, as the addresses share the deadline.
    for (const addrinfo* at = found; at && fd.Get() < 0; at = at->ai_next) {
        fd = ConnectTo(*at, deadline, error);
        if (error == ETIMEDOUT) break;
    }
    if (fd.Get() < 0) {
        if (error == ETIMEDOUT) Unavailable(settings, "no answer from " + where + " within 5 s");
        if (error == ECONNREFUSED)
            Unavailable(settings, "connection refused by " + where, "is the serial device server running on that port?");
        Unavailable(settings, ErrorText(error) + " (" + where + ")");
    }
    auto line = std::unique_ptr<NetworkLine>(
        new NetworkLine(std::move(fd), address.kind, static_cast<std::size_t>(blockLength)));
    line->name_ = settings.devicePath;
    if (!settings.deviceSource.empty()) line->name_ += " (" + settings.deviceSource + ")";
    if (address.kind == NetworkKind::Rfc2217) {
        // Offer COM port control and wait for the far end's word before the
        // line's settings go out; whatever data comes meanwhile is not part
        // of the session, as a local line opens empty. The deadline holds
        // however much the far end sends without answering.
        LineChannel& channel = line->channel_;
        try {
            channel.Send(line->telnet_.Offer(), std::max(1, MillisecondsLeft(deadline)));
            while (line->telnet_.State() == TelnetCodec::ComPort::Asked) {
                const int left = MillisecondsLeft(deadline);
                pollfd watched{channel.Fd(), POLLIN, 0};
                const int ready = left == 0 ? 0 : ::poll(&watched, 1, left);
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) Unavailable(settings, "no telnet answer from " + where + " within 5 s");
                channel.SetAnswerStall(std::max(1, MillisecondsLeft(deadline)));
                channel.Gather();
                // Emptying the store also keeps the negotiation going: Gather reads nothing into a
                // full store, so with a small block length the awaited answer would stay in the
                // kernel.
                channel.ClearStore();
                if (channel.HungUp()) Unavailable(settings, "the far end closed the connection");
            }
        } catch (const PortOpenError&) {
            // Keeps the cause already given in the loop; the next handler words the channel's own
            // errors.
            throw;
        } catch (const PlatformError& failure) {
            if (failure.Number() == Failure::DeviceTimeout)
                Unavailable(settings, "no telnet answer from " + where + " within 5 s");
            Unavailable(settings, "the far end closed the connection");
        }
        if (line->telnet_.State() != TelnetCodec::ComPort::Agreed)
            Unavailable(settings, "the far end offers no serial port control (RFC 2217)",
                        "use tcp:" + address.host + ":" + address.port + " for a raw connection");
        // Back to the usual stall limit, or answers later in the session would be held to what was
        // left of the opening deadline.
        channel.SetAnswerStall(static_cast<int>(SerialPort::SendStallSeconds * 1000));
        try {
            // Open waits for no reply to the settings: it returns once they are written.
            channel.Send(TelnetCodec::ComPortSettings(settings.speed, settings.dataBits,
                                                      static_cast<char>(settings.parity), settings.stopBits),
                         std::max(1, MillisecondsLeft(deadline)));
        } catch (const PlatformError& failure) {
            if (failure.Number() == Failure::DeviceTimeout)
                Unavailable(settings, "the far end did not take the line's settings within 5 s (" + where + ")");
            Unavailable(settings, "the far end closed the connection");
        }
    }
    return line;
}

void NetworkLine::Send(const std::string& bytes) {
    const int stallMs = static_cast<int>(SerialPort::SendStallSeconds * 1000);
    // Telnet reserves the byte 255 for its commands, so data is encoded first. Receiving needs no
    // such step here, since the channel's filter decodes before storing.
    if (kind_ == NetworkKind::Rfc2217) channel_.Send(TelnetCodec::Encode(bytes), stallMs);
    else channel_.Send(bytes, stallMs);
}

}  // namespace pv
