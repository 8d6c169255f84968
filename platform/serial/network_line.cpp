/*
 * Makes a TCP connection to a serial device server look like a local line that works in blocks.
 * Open parses the name, tries the resolved addresses against one deadline and, for the telnet
 * kind, gets the COM port option agreed before it sends the line settings. Afterwards Send writes
 * at once, while BytesWaiting has Gather move socket bytes into store_, through TelnetCodec on a
 * telnet line. Receive only takes from store_, so BytesWaiting has to be called first. Both
 * directions share hungUp_: once it is set the socket is left alone, but stored bytes are still
 * handed out before the error is raised.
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

// COM-PORT-OPTION commands, client to server.
constexpr unsigned char SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4, SetControl = 5;
// A sub-negotiation longer than this is nobody's COM port report; its bytes
// are counted and dropped up to its end.
constexpr std::size_t LongestSub = 256;

[[noreturn]] void Malformed() { RaiseError(Failure::BadFileNameOrNumber); }

// Never below zero, because poll takes a negative timeout as "wait for ever". With the deadline
// passed the result is 0, so poll looks once and returns.
int MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// The other fields stay as DescribeOpenFailure filled them for ENODEV; cause and hint are both
// replaced, so leaving out the hint also clears any it had set.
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
    // Non-blocking, so that connect returns at once and the wait can be held to the deadline. The
    // descriptor stays that way, and SendRaw relies on it to notice a stalled line.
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
        // The time left is worked out anew on each turn, so signals cannot stretch the deadline.
        do {
            ready = ::poll(&watched, 1, MillisecondsLeft(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) {
            error = ready == 0 ? ETIMEDOUT : errno;
            return UniqueFd();
        }
        // Becoming writable only says that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, or the errno, such as ECONNREFUSED, that a blocking connect would have given.
        int status = 0;
        socklen_t length = sizeof status;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &status, &length) != 0) status = errno;
        if (status != 0) {
            error = status;
            return UniqueFd();
        }
    }
    // Every list line waits for its acknowledgement: no delay for small writes.
    const int on = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Clears what an earlier address may have left in the caller's variable.
    error = 0;
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- names

bool IsNetworkLineName(const std::string& name) {
    // Eight characters cover the longer prefix, "rfc2217:". Only the prefix counts here: a bare
    // "tcp:" is accepted and fails later in ParseNetworkAddress.
    const std::string lowered = LowerAscii(name.substr(0, 8));
    return lowered.starts_with("tcp:") || lowered.starts_with("rfc2217:");
}

// The prefix is matched on the lowered copy, but the host is cut from the original and keeps its
// case. For "tcp:[::1]:2000" the rest is "[::1]:2000": the bracket closes at 4, the host is "::1",
// the colon is at 5 and the port is "2000".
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
        // The tests run in this order so that rest[close + 1] is read only when it exists; close
        // == 1 means empty brackets.
        if (close == std::string::npos || close == 1 || close + 1 >= rest.size() || rest[close + 1] != ':') Malformed();
        address.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // The first colon ends the host. An unbracketed "fe80::1:2000" therefore leaves ":1:2000"
        // as the port, which the port test below refuses.
        colon = rest.find(':');
        if (colon == std::string::npos || colon == 0) Malformed();
        address.host = rest.substr(0, colon);
        // An IPv6 address needs its brackets, or its port could not be told from it.
        if (address.host.find(':') != std::string::npos) Malformed();
    }
    address.port = rest.substr(colon + 1);
    if (address.port.empty() || address.port.size() > 5 ||
        !std::all_of(address.port.begin(), address.port.end(), [](unsigned char c) { return std::isdigit(c); }))
        Malformed();
    // At most five digits get here, so stoi can neither throw nor overflow; a value such as 99999
    // is left for the range test.
    const int port = std::stoi(address.port);
    if (port < 1 || port > 65535) Malformed();
    // Blanks, control characters and bytes outside ASCII are refused before the name reaches the
    // resolver or a message.
    for (unsigned char c : address.host)
        if (c <= ' ' || c >= 127) Malformed();
    return address;
}

// ---------------------------------------------------------------- telnet

std::string TelnetCodec::Encode(std::string_view data) {
    std::string wire;
    wire.reserve(data.size() + 8);
    for (char c : data) {
        wire += c;
        // Where char is signed, byte 255 is held as -1 and would never equal Iac without the cast.
        if (static_cast<unsigned char>(c) == Iac) wire += c;
    }
    return wire;
}

// The state turns to Asked before anything is sent, and Open waits for as long as it stays so. The
// far end's DO or DONT, seen by Negotiate, ends the wait.
std::string TelnetCodec::Offer() {
    comPort_ = ComPort::Asked;
    return {static_cast<char>(Iac), static_cast<char>(Will), static_cast<char>(ComPortOption)};
}

// Builds five sub-negotiations in a row, each IAC SB 44 command value IAC SE. The speed goes as
// four bytes, highest first: 9600 is 0x2580, so the first one reads 255 250 44 1 0 0 37 128 255
// 240.
std::string TelnetCodec::ComPortSettings(int speed, int dataBits, char parity, int stopBits) {
    const auto sub = [](unsigned char command, std::string_view value) {
        std::string bytes{static_cast<char>(Iac), static_cast<char>(Sb), static_cast<char>(ComPortOption),
                          static_cast<char>(command)};
        // A 255 within the value must be doubled, or the far end would take it for the start of a
        // command. The framing bytes around it must stay single.
        bytes += Encode(value);
        bytes += static_cast<char>(Iac);
        bytes += static_cast<char>(Se);
        return bytes;
    };
    const auto speedBytes = static_cast<std::uint32_t>(speed);
    const std::string baud{static_cast<char>(speedBytes >> 24), static_cast<char>(speedBytes >> 16),
                           static_cast<char>(speedBytes >> 8), static_cast<char>(speedBytes)};
    // Any letter other than O, E, M or S counts as no parity; in the same way any stop bit count
    // other than 2 is sent as 1.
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

// Answers only what changes the state of an option. A repeated DO for an agreed option gets no
// reply, which keeps two ends from acknowledging each other without end. The replies are only
// collected here; Gather sends them.
void TelnetCodec::Negotiate(unsigned char verb, unsigned char option, std::string& answers) {
    const auto answer = [&](unsigned char reply) {
        answers += static_cast<char>(Iac);
        answers += static_cast<char>(reply);
        answers += static_cast<char>(option);
    };
    // Only DO and DONT concern our side of the option. A far end that offers it itself with WILL
    // falls through and is refused like any other.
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

// Works byte by byte, with step_ and verb_ kept between calls, so a command cut off at the end of
// one read goes on in the next. The bytes 65 255 255 66 255 253 1 put 65 255 66 into data, and the
// request for option 1 puts 255 252 1 into answers.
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

// ---------------------------------------------------------------- the line

NetworkLine::NetworkLine(UniqueFd fd, NetworkKind kind, std::size_t storeSize)
    : fd_(std::move(fd)), kind_(kind), storeSize_(storeSize) {
    // Gather never fills the store beyond this size, so it need not grow later.
    store_.reserve(storeSize_);
}

std::unique_ptr<NetworkLine> NetworkLine::Open(const SerialSettings& settings, int blockLength) {
    if (blockLength < 1) RaiseError(Failure::IllegalCall);
    const NetworkAddress address = ParseNetworkAddress(settings.devicePath);
    // One deadline for the whole opening: time spent on the lookup or on one address is missing
    // for the next and for the telnet exchange.
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                   std::chrono::duration<double>(OpenSeconds));
    // Either address family will do. The port is known to be digits, so no service name is looked
    // up, and families this host has no address for are left out.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (lookup != 0) {
        Unavailable(settings, "no such host " + address.host + " (" + LowerAscii(::gai_strerror(lookup)) + ")");
    }
    // Frees the list on every way out, also when Unavailable throws.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    UniqueFd fd;
    int error = 0;
    for (const addrinfo* at = found; at && fd.Get() < 0; at = at->ai_next) {
        fd = ConnectTo(*at, deadline, error);
        // A timeout means that the shared deadline is used up, so the remaining addresses would
        // get no time.
        if (error == ETIMEDOUT) break;
    }
    // The error is that of the last address tried; those of earlier ones are not reported.
    if (fd.Get() < 0) {
        if (error == ETIMEDOUT)
            Unavailable(settings, "no answer from " + address.host + " port " + address.port + " within 5 s");
        if (error == ECONNREFUSED)
            Unavailable(settings, "connection refused by " + address.host + " port " + address.port,
                        "is the serial device server running on that port?");
        Unavailable(settings, ErrorText(error) + " (" + address.host + " port " + address.port + ")");
    }
    // The constructor is private, out of reach of make_unique. The block length, checked above to
    // be at least 1, becomes the size of the store.
    auto line = std::unique_ptr<NetworkLine>(
        new NetworkLine(std::move(fd), address.kind, static_cast<std::size_t>(blockLength)));
    if (address.kind == NetworkKind::Rfc2217) {
        // Offer COM port control and wait for the far end's word before the
        // line's settings go out; whatever data comes meanwhile is not part
        // of the session, as a local line opens empty.
        try {
            line->SendRaw(line->telnet_.Offer());
            while (line->telnet_.State() == TelnetCodec::ComPort::Asked) {
                pollfd watched{line->fd_.Get(), POLLIN, 0};
                const int ready = ::poll(&watched, 1, MillisecondsLeft(deadline));
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0)
                    Unavailable(settings, "no telnet answer from " + address.host + " port " + address.port + " within 5 s");
                // Feeds the codec, which moves the state on when the answer is in, and sends any
                // replies.
                line->Gather();
                // Emptying the store on each turn also keeps the loop alive: with a full store
                // Gather reads nothing, and the answer would never be seen.
                line->store_.clear();
                if (line->hungUp_) Unavailable(settings, "the far end closed the connection");
            }
        } catch (const PortOpenError&) {
            // Failures raised in the loop keep their own cause; only the plain errors of SendRaw
            // are reworded below.
            throw;
        } catch (const PlatformError&) {
            Unavailable(settings, "the far end closed the connection");
        }
        if (line->telnet_.State() != TelnetCodec::ComPort::Agreed)
            Unavailable(settings, "the far end offers no serial port control (RFC 2217)",
                        "use tcp:" + address.host + ":" + address.port + " for a raw connection");
        // Does not wait for the far end's reports on these; they arrive as sub-negotiations, which
        // Decode drops.
        line->SendRaw(TelnetCodec::ComPortSettings(settings.speed, settings.dataBits,
                                                   static_cast<char>(settings.parity), settings.stopBits));
    }
    return line;
}

// Returns only when the socket has taken every byte. When it raises, a first part may already have
// gone out.
void NetworkLine::SendRaw(std::string_view bytes) {
    if (hungUp_) RaiseError(Failure::DeviceIoError);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
        // default end the program.
        const ssize_t sent = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            hungUp_ = true;  // EPIPE, ECONNRESET: the connection is gone
            RaiseError(Failure::DeviceIoError);
        }
        // The socket's buffer is full. Each wait starts afresh after progress, so the limit is on
        // a standstill, not on the whole transfer.
        pollfd watched{fd_.Get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&watched, 1, static_cast<int>(SerialPort::SendStallSeconds * 1000));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) RaiseError(Failure::DeviceIoError);
        // A stall does not set hungUp_, so the caller may try the line again.
        if (ready == 0) RaiseError(Failure::DeviceTimeout);
        if (watched.revents & (POLLERR | POLLNVAL)) {
            hungUp_ = true;
            RaiseError(Failure::DeviceIoError);
        }
    }
}

// Only the caller's data is encoded. Offers, settings and answers go straight to SendRaw, since
// doubling their IACs would turn commands into data.
void NetworkLine::Send(const std::string& bytes) {
    if (kind_ == NetworkKind::Rfc2217) SendRaw(TelnetCodec::Encode(bytes));
    else SendRaw(bytes);
}

void NetworkLine::Gather() {
    // Only what fits into the store is taken (telnet only ever shrinks it);
    // the rest waits in the socket for the next call.
    while (!hungUp_ && store_.size() < storeSize_) {
        std::array<char, 4096> chunk;
        const std::size_t room = std::min(chunk.size(), storeSize_ - store_.size());
        const ssize_t got = ::recv(fd_.Get(), chunk.data(), room, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // EAGAIN merely means that nothing is there now; any other error ends the line.
            if (errno != EAGAIN && errno != EWOULDBLOCK) hungUp_ = true;
            break;
        }
        if (got == 0) {
            hungUp_ = true;  // the far end closed: the line is gone
            break;
        }
        const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
        if (kind_ == NetworkKind::Rfc2217) {
            std::string answers;
            telnet_.Decode(bytes, store_, answers);
            if (!answers.empty()) {
                try {
                    SendRaw(answers);
                } catch (const PlatformError&) {
                    // A connection that took no answer is gone; the store is still handed out first.
                }
            }
        } else {
            store_.append(bytes);
        }
        // A short read has drained the socket. After a full one the loop goes on, as telnet
        // commands taken out may have left room in the store.
        if (static_cast<std::size_t>(got) < room) break;
    }
}

// The hang-up is raised only when the store is empty, so bytes that came before the close still
// reach the caller.
std::size_t NetworkLine::BytesWaiting() {
    Gather();
    if (hungUp_ && store_.empty()) RaiseError(Failure::DeviceIoError);
    return store_.size();
}

// Never reads the socket or waits: asking for 10 with 4 stored returns 4, and an empty store gives
// an empty string.
std::string NetworkLine::Receive(std::size_t count) {
    const std::size_t taken = std::min(count, store_.size());
    std::string bytes = store_.substr(0, taken);
    store_.erase(0, taken);
    return bytes;
}

}  // namespace pv
