/*
 * Checks a serial line carried over the network, from the telnet byte rules up to a live
 * connection. The codec tests feed TelnetCodec strings and compare the data, the answers and the
 * COM port state that come out. The name tests pass device names to ParseNetworkAddress. The line
 * tests open real loopback connections through SerialPortOpener against a Listener, with threads
 * playing the far end where it must act during the open. Those threads share an atomic flag that
 * tells them to stop, and the order in which it is set and the threads are joined matters.
 */
#include "platform/serial/network_line.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_error.h"
#include "platform/serial/serial_port.h"
#include "vedoze/start_up.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Telnet bytes written readably: "IAC" "WILL" ... for the commands, the rest as they are.
const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE", SB = "\xFA", SE = "\xF0";
// BINARY is built with an explicit length because its one byte is zero: a plain literal would be
// read as a C string and give an empty one.
const std::string COMPORT = "\x2C", ECHO_OPTION = "\x01", BINARY = std::string(1, '\0'), SGA = "\x03";

// The data and answers are the totals over all reads of a case, and the state is the one after the
// last read.
struct DecodeCase {
    const char* what;
    std::vector<std::string> reads;  // the bytes of each read, in turn
    std::string data;
    std::string answers;
    TelnetCodec::ComPort state;
};

// A command may be cut at any byte, so the codec has to carry its place from one Decode to the
// next. The third read of the split agreement brings the option byte and a data byte together.
TEST(TelnetCodecTest, TakesCommandsOutOfTheStreamAcrossReadsAndRefusesAllButComPortControl) {
    using C = TelnetCodec::ComPort;
    const std::vector<DecodeCase> cases = {
        {"plain data", {"AB\x06\r\n"}, "AB\x06\r\n", "", C::Asked},
        {"IAC IAC is one 255", {"A" + IAC + IAC + "B"}, "A\xFF" "B", "", C::Asked},
        {"IAC IAC split across reads", {"A" + IAC, IAC + "B"}, "A\xFF" "B", "", C::Asked},
        {"our offer agreed to", {IAC + DO + COMPORT}, "", "", C::Agreed},
        {"our offer agreed to, split", {"\x06" + IAC, DO, COMPORT + "\x06"}, "\x06\x06", "", C::Agreed},
        {"our offer refused", {IAC + DONT + COMPORT}, "", "", C::Refused},
        {"the far end's options refused", {IAC + WILL + ECHO_OPTION + IAC + DO + SGA + IAC + WILL + BINARY},
         "", IAC + DONT + ECHO_OPTION + IAC + WONT + SGA + IAC + DONT + BINARY, C::Asked},
        {"a refusal of what is off needs no answer", {IAC + WONT + ECHO_OPTION + IAC + DONT + SGA}, "", "", C::Asked},
        {"a sub-negotiation with IAC IAC inside, split", {"A" + IAC + SB + COMPORT + "\x65" + IAC, IAC + "\x00\x25" + IAC, SE + "B"},
         "AB", "", C::Asked},
        {"NOP and GA are dropped", {IAC + "\xF1" "A" + IAC + "\xF9" "B"}, "AB", "", C::Asked},
        {"a long sub-negotiation is dropped to its end", {IAC + SB + std::string(10000, 'x') + IAC + SE + "\x06"}, "\x06", "",
         C::Asked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetCodec codec;
        // The offer comes first, so DO COMPORT is taken as the reply to it and gets no answer.
        // Without this call the same bytes are a request by the far end, as the next test shows.
        codec.Offer();
        // Both strings live across the reads because Decode appends to them: in the split
        // agreement, one 06 comes from the first read and the other from the third.
        std::string data, answers;
        for (const std::string& read : c.reads) codec.Decode(read, data, answers);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(codec.State(), c.state);
    }
}

// No Offer is made here, so the far end speaks first: DO is answered with WILL and DONT with WONT.
TEST(TelnetCodecTest, ComPortControlAskedForByTheFarEndIsAgreedAndItsEndAnswered) {
    TelnetCodec codec;
    std::string data, answers;
    codec.Decode(IAC + DO + COMPORT, data, answers);
    EXPECT_EQ(answers, IAC + WILL + COMPORT);
    EXPECT_EQ(codec.State(), TelnetCodec::ComPort::Agreed);
    // Decode appends, so the first WILL has to be cleared away before an empty answer can be told
    // from a repeated one.
    answers.clear();
    codec.Decode(IAC + DO + COMPORT, data, answers);  // no answer to what is on already: no loop
    EXPECT_EQ(answers, "");
    codec.Decode(IAC + DONT + COMPORT, data, answers);
    EXPECT_EQ(answers, IAC + WONT + COMPORT);
    EXPECT_EQ(codec.State(), TelnetCodec::ComPort::Refused);
}

// For speed 255 the ten bytes compared are the four that open the command, three zero bytes, the
// doubled 255 and the IAC that begins the end mark.
TEST(TelnetCodecTest, SendingDoublesIacAndTheSettingsAreTheFiveSubNegotiations) {
    // The literals are split after \xB1 and \xFF because a hex escape takes in each hex digit that
    // follows it, and A and B are hex digits.
    EXPECT_EQ(TelnetCodec::Encode("\xB1" "A\xFF\xFF" "B\r\n"), "\xB1" "A\xFF\xFF\xFF\xFF" "B\r\n");
    // The speed goes out as four bytes, highest first: 9600 is 0x2580, so 00 00 25 80. The length
    // 4 is given because the literal starts with zero bytes.
    EXPECT_EQ(TelnetCodec::ComPortSettings(9600, 8, 'N', 1),
              IAC + SB + COMPORT + "\x01" + std::string("\x00\x00\x25\x80", 4) + IAC + SE +  // SET-BAUDRATE 9600
                  IAC + SB + COMPORT + "\x02\x08" + IAC + SE +                                // SET-DATASIZE 8
                  IAC + SB + COMPORT + "\x03\x01" + IAC + SE +                                // SET-PARITY none
                  IAC + SB + COMPORT + "\x04\x01" + IAC + SE +                                // SET-STOPSIZE 1
                  IAC + SB + COMPORT + "\x05\x01" + IAC + SE);                                // SET-CONTROL no flow control
    // A speed with a 255 among its bytes has it doubled.
    EXPECT_EQ(TelnetCodec::ComPortSettings(255, 7, 'E', 2).substr(0, 10),
              IAC + SB + COMPORT + "\x01" + std::string("\x00\x00\x00", 3) + IAC + IAC + IAC);
}

// The host is what remains after parsing, without the square brackets that an IPv6 address needs
// in the name.
struct AddressCase {
    const char* name;
    NetworkKind kind;
    const char* host;
    const char* port;
};

// The kind is read without regard to case, and the port stays a string. Port 65535 is the highest
// taken; 0 and 65536 are among the refused names.
TEST(NetworkAddressTest, ReadsKindHostAndPortAndRefusesMalformedNames) {
    const std::vector<AddressCase> good = {
        {"tcp:127.0.0.1:2000", NetworkKind::RawTcp, "127.0.0.1", "2000"},
        {"TCP:localhost:1", NetworkKind::RawTcp, "localhost", "1"},
        {"rfc2217:device-server.lan:65535", NetworkKind::Rfc2217, "device-server.lan", "65535"},
        {"tcp:[::1]:2000", NetworkKind::RawTcp, "::1", "2000"},
        {"Rfc2217:[fe80::1%eth0]:7000", NetworkKind::Rfc2217, "fe80::1%eth0", "7000"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(IsNetworkLineName(c.name));
        const NetworkAddress address = ParseNetworkAddress(c.name);
        EXPECT_EQ(address.kind, c.kind);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
    }
    // An IPv6 address without brackets is refused, since its own colons cannot be told from the
    // one before the port.
    for (const char* bad : {"tcp:", "tcp:host", "tcp:host:", "tcp::2000", "tcp:host:0", "tcp:host:65536", "tcp:host:20x0",
                            "tcp:host:123456", "tcp:::1:2000", "tcp:[::1]2000", "tcp:[]:2000", "tcp:[::1:2000",
                            "tcp:ho st:2000", "rfc2217:host"}) {
        SCOPED_TRACE(bad);
        // ADD_FAILURE records the failure without throwing, so a name wrongly accepted does not
        // end up in the catch block, and the loop goes on to the next name.
        try {
            ParseNetworkAddress(bad);
            ADD_FAILURE() << "accepted";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.Number(), Failure::BadFileNameOrNumber);
        }
    }
    EXPECT_FALSE(IsNetworkLineName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetworkLineName("com1:"));
    // The screen's DEVICE argument takes one as it is, not as a path below the current folder.
    const CommandLine line = ReadCommandLine({"COM2", "rfc2217:[::1]:2000"});
    EXPECT_EQ(line.devicePath, "rfc2217:[::1]:2000");
    // The network name is picked out although it stands second; the other argument is left as the
    // tail.
    EXPECT_EQ(line.tail, "COM2");
}

// A loopback listener on a port of the system's choosing.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads this as the room it has and writes back the length used, so it must be
        // set before the call.
        socklen_t length = sizeof address;
        // The steps run in this order and stop at the first failure. The port in the address is
        // still zero at bind, which lets the system choose; getsockname then fetches the chosen
        // one.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    // The descriptor is set to -1 so that the destructor, coming after an explicit Close, does not
    // close a number that may by then belong to something else.
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string Port() const { return std::to_string(port_); }
    // Blocks until a client has connected. The caller owns the descriptor returned and must close
    // it; it is negative on failure.
    int Accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Gives the text of the failure and puts its number in `number`; a successful open gives an empty
// text and 0.
std::string OpenFailure(const std::string& name, int& number) {
    // Stands outside the try block so that the catch block can still ask it for the last failure.
    SerialPortOpener opener;
    try {
        opener.Open(name + ": 9600,N,8,1,CD0,CS0,DS0,OP0", 4096);
    } catch (const PlatformError& error) {
        number = error.Number();
        return opener.LastFailure() ? FormatPortOpenFailure(*opener.LastFailure()) : "";
    }
    number = 0;
    return "";
}

TEST(NetworkLineTest, ARefusedConnectionAndASilentTelnetPeerAreDeviceNotAvailableWithTheirCause) {
    std::string port;
    {
        // Borrows a port from the system and gives it up at the end of the block, so that a
        // connection to it is refused.
        Listener closed;
        port = closed.Port();
    }  // nobody listens there now
    int number = 0;
    EXPECT_EQ(OpenFailure("tcp:127.0.0.1:" + port, number),
              "tcp:127.0.0.1:" + port + ": connection refused by 127.0.0.1 port " + port +
                  "; is the serial device server running on that port?");
    EXPECT_EQ(number, Failure::DeviceUnavailable);

    // Peers that take the connection and never answer the telnet offer: one
    // silent, and ones that keep sending, data or telnet commands, which
    // must not hold the open past its deadline. All three at once.
    std::string nops;  // IAC NOP, over and over
    for (int n = 0; n < 256; ++n) nops += "\xFF\xF1";
    const std::vector<std::string> chatters = {std::string(), std::string(512, 'x'), nops};
    std::vector<std::unique_ptr<Listener>> peers;
    std::atomic<bool> done{false};
    std::vector<std::thread> talkers, openers;
    // The result vectors get their full size before a thread starts: each opener writes its own
    // element, and growing them would move the elements under it.
    std::vector<std::string> failures(chatters.size());
    std::vector<int> numbers(chatters.size());
    std::vector<SteadyClock::duration> took(chatters.size());
    for (std::size_t i = 0; i < chatters.size(); ++i) {
        peers.push_back(std::make_unique<Listener>());
        talkers.emplace_back([&, i] {
            const int far = peers[i]->Accept();
            if (far < 0) return;
            std::string stream;
            // 64 times 512 bytes is 32 KiB a send. The silent peer's stream stays empty, so it
            // skips the send loop and just holds the connection.
            for (int n = 0; n < 64; ++n) stream += chatters[i];
            // Ends when the opener gives up and closes its side: the send then fails, and
            // MSG_NOSIGNAL keeps that from killing the test with SIGPIPE.
            while (!done && !stream.empty() && ::send(far, stream.data(), stream.size(), MSG_NOSIGNAL) > 0) {
            }
            while (!done) std::this_thread::sleep_for(10ms);
            ::close(far);
        });
        // Each open has a thread of its own, so the three waits of 5 s overlap instead of adding
        // up to 15.
        openers.emplace_back([&, i] {
            const auto start = SteadyClock::now();
            failures[i] = OpenFailure("rfc2217:127.0.0.1:" + peers[i]->Port(), numbers[i]);
            took[i] = SteadyClock::now() - start;
        });
    }
    // The openers must be joined before the flag is set: talkers released earlier would close
    // their connections, and the opens would fail for that instead of for the missing answer.
    for (auto& opener : openers) opener.join();
    done = true;
    for (auto& talker : talkers) talker.join();
    for (std::size_t i = 0; i < chatters.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string peerPort = peers[i]->Port();
        EXPECT_EQ(failures[i], "rfc2217:127.0.0.1:" + peerPort + ": no telnet answer from 127.0.0.1 port " + peerPort + " within 5 s");
        EXPECT_EQ(numbers[i], Failure::DeviceUnavailable);
        // The 5 s deadline plus 3 s for a busy machine.
        EXPECT_LT(took[i], 8s);
    }
}

// A far end that agrees to COM port control and then sends nothing but
// telnet commands, without end: each look at the line still returns.
TEST(NetworkLineTest, AFloodOfTelnetCommandsNeverHoldsALookAtTheLine) {
    Listener listener;
    std::atomic<bool> done{false};
    std::thread far([&] {
        const int peer = listener.Accept();
        if (peer < 0) return;
        char offer[3];
        // TCP may deliver the three bytes of the offer in pieces; MSG_WAITALL gathers them. If the
        // connection ends before that, nothing is sent.
        if (::recv(peer, offer, sizeof offer, MSG_WAITALL) == 3) {
            ::send(peer, "\xFF\xFD\x2C", 3, MSG_NOSIGNAL);  // IAC DO COM-PORT-OPTION
            std::string nops;
            for (int n = 0; n < 4096; ++n) nops += "\xFF\xF1";
            while (!done && ::send(peer, nops.data(), nops.size(), MSG_NOSIGNAL) > 0) {
            }
        }
        ::close(peer);
    });
    {
        SerialPortOpener opener;
        auto line = opener.Open("rfc2217:127.0.0.1:" + listener.Port() + ": 9600,N,8,1", 4096);
        // The commands are no data, so the count stays 0 although bytes keep pouring in. A look
        // that read until the socket was empty might not come back.
        for (int look = 0; look < 20; ++look) EXPECT_EQ(line->BytesWaiting(), 0u);
        done = true;
    }
    // The line was closed at the end of the block above, which makes a send blocked on a full
    // buffer fail. The flag alone would not wake it, and this join would hang.
    far.join();
}

TEST(NetworkLineTest, BytesBothWaysAndTheFarEndClosingIsAHangUp) {
    Listener listener;
    SerialPortOpener opener;
    // The system completes the connection from the listen queue, so Open can return before Accept
    // is called on the same thread.
    auto line = opener.Open("tcp:127.0.0.1:" + listener.Port() + ": 9600,N,8,1", 4096);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    line->Send("\xB1" "A\xFF\r\n");
    char got[16];
    // The five bytes are B1, A, FF, CR and LF; telnet would double the FF and make it six.
    ASSERT_EQ(::recv(peer, got, sizeof got, 0), 5);  // raw: sent as it is
    EXPECT_EQ(std::string(got, 5), "\xB1" "A\xFF\r\n");
    ASSERT_EQ(::send(peer, "\x06\xFF", 2, 0), 2);
    ::close(peer);
    std::string received;
    const auto deadline = SteadyClock::now() + 2s;
    int failure = 0;
    // Gathers bytes until the hang-up shows as an exception from BytesWaiting or Receive, or until
    // 2 s are over, in which case the failure stays 0 and the check below fails.
    while (SteadyClock::now() < deadline && failure == 0) {
        try {
            received += line->Receive(line->BytesWaiting());
        } catch (const PlatformError& error) {
            failure = error.Number();
        }
        pollfd watched{line->WaitHandle(), POLLIN, 0};
        ::poll(&watched, 1, 20);
    }
    EXPECT_EQ(received, "\x06\xFF");  // what came before the close is handed out first
    EXPECT_EQ(failure, Failure::DeviceIoError);
    try {
        line->Send("\xB9\r\n");
        ADD_FAILURE() << "a send on a closed connection went through";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.Number(), Failure::DeviceIoError);
    }
}

}  // namespace
}  // namespace pv
