// The device simulator, run as the real binary on a pseudo-terminal and
// talked to through the real serial port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/child_process.h"
#include "platform/platform_error.h"
#include "platform/serial/serial_port.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"
#include "vedoze/demo.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using test::FileBytes;

const std::string Ack = "\x06";
const std::string Eot = "\x04";

// A list line on the wire is the code B1, the text, CR and LF, so a text of 25 characters takes 28
// bytes.
std::string ListLine(const std::string& text) { return "\xB1" + text + "\r\n"; }
// The codes lie above 127 and char may be signed, hence the unsigned parameter and the cast: 180
// goes out as B4, 185 as B9 and 194 as C2.
std::string Command(unsigned char code) { return std::string(1, static_cast<char>(code)) + "\r\n"; }

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// parvane-sim in a temporary folder, its line linked as <folder>/line.
class Simulator {
public:
    // The line is linked as `link`, or as <folder>/line when none is given.
    explicit Simulator(std::vector<std::string> options = {}, const std::string& list = "", fs::path link = {})
        : link_(link.empty() ? folder_ / "line" : link), log_(folder_ / "sim.log") {
        // An empty list adds no option at all, so the simulator then starts without a list file.
        if (!list.empty()) {
            // The stream is a temporary that is closed at the end of the statement, so the file is
            // complete before the simulator starts and reads it.
            std::ofstream(folder_ / "start.pv", std::ios::binary) << list;
            options.insert(options.end(), {"--list", (folder_ / "start.pv").string()});
        }
        Start(options);
    }
    // Tests may have called Stop or Wait already, so ChildProcess must put up with being ended and
    // waited for a second time.
    ~Simulator() { Stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const fs::path& LinkPath() const { return link_; }
    const std::string& Banner() const { return banner_; }
    std::string Log() const { return FileBytes(log_); }
    // The log once it holds `text`: the simulator writes a line after the
    // bytes it names went out, so a reader that has them may be first.
    std::string LogOnceItHolds(const std::string& text, std::chrono::milliseconds limit = 3000ms) const {
        // When the limit passes, the log is returned as it is, without the text; the caller's own
        // check then fails and can show it.
        const auto deadline = SteadyClock::now() + limit;
        std::string log = Log();
        while (!Contains(log, text) && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            log = Log();
        }
        return log;
    }

    // The opener is a temporary that is gone when this returns, so the device must go on working
    // without it. The caller owns the device.
    std::unique_ptr<SerialDevice> Open() const {
        return SerialPortOpener().Open(link_.string() + ": 9600,N,8,1,CD0,CS0,DS0,OP0", 4096);
    }

    // SIGTERM and wait; the exit status (-1 when it had to be killed).
    int Stop() {
        child_->End(3s);
        return ExitStatus();
    }

    // Waits for the simulator to end by itself; -1 when it had not ended in time.
    int Wait(std::chrono::milliseconds limit) {
        // Asks every 10 ms whether the child has ended, and asks before looking at the clock, so
        // one that has already ended is not reported as late.
        const auto deadline = SteadyClock::now() + limit;
        while (!child_->Ended()) {
            if (SteadyClock::now() >= deadline) {
                child_->End(0ms);
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return ExitStatus();
    }

private:
    // Exit codes run from 0 to 255, so -1 cannot be mistaken for one; it stands for an end by a
    // signal.
    int ExitStatus() {
        const int status = child_->Wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts the child with its standard output on a pipe and returns once the first line is in,
    // so a test can open the line straight after construction.
    void Start(const std::vector<std::string>& options) {
        ChildPlan plan;
        plan.argv = {PARVANE_SIM_PATH, "--link", link_.string(), "--log", log_.string()};
        // The test's options come after the class's own, so a test can give one such as --log a
        // second time.
        plan.argv.insert(plan.argv.end(), options.begin(), options.end());
        int out[2];
        // With close-on-exec, neither end leaks into another program started from here. A stray
        // copy of the write end would keep the pipe open after the simulator had gone.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // The read end is closed when Start returns, so the banner holds what had come by then and
        // nothing later.
        const UniqueFd output(out[0]);
        plan.streams[1] = out[1];
        child_.emplace(plan);
        ::close(out[1]);
        if (child_->Started() != 0) throw std::runtime_error("cannot start " + std::string(PARVANE_SIM_PATH));
        // The first line tells the line is ready.
        const auto deadline = SteadyClock::now() + 5s;
        // No banner is no error here: some tests start a simulator that is meant to refuse and
        // exit, and they look at its exit status afterwards.
        while (banner_.find('\n') == std::string::npos && SteadyClock::now() < deadline) {
            pollfd watched{output.Get(), POLLIN, 0};
            // Waits in slices of 100 ms so that the deadline is looked at even when nothing comes.
            if (::poll(&watched, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(output.Get(), chunk, sizeof chunk);
            // Zero means the child has closed its output, usually by ending; waiting on for the
            // deadline would be pointless.
            if (n <= 0) break;
            banner_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The order of the members matters: the folder must exist before the link and log paths are
    // made from it, and it is destroyed last, after the child that uses it.
    const test::TempFolder folder_{"pv-sim-test-"};
    const fs::path link_, log_;
    std::optional<ChildProcess> child_;
    std::string banner_;
};

// Gathers what the device sends until `last` arrives or `limit` passes.
std::string ReadUntil(SerialDevice& port, char last, std::chrono::milliseconds limit = 2000ms) {
    std::string bytes;
    const auto deadline = SteadyClock::now() + limit;
    while (SteadyClock::now() < deadline) {
        // Takes in whatever is waiting before it polls. The result can therefore run on past
        // `last` when more bytes came in the same piece, and without `last` it is what arrived in
        // time. A PlatformError of the port goes through to the caller.
        if (const std::size_t waiting = port.BytesWaiting()) {
            bytes += port.Receive(waiting);
            if (bytes.find(last) != std::string::npos) break;
            continue;
        }
        // The deadline may pass between the loop's check and this line, and poll takes a negative
        // timeout as no limit; the floor of 1 ms prevents an endless wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd watched{port.WaitHandle(), POLLIN, 0};
        ::poll(&watched, 1, static_cast<int>(std::max<long long>(1, left.count())));
    }
    return bytes;
}

// The failure number that ends a wait for the next ACK (0: the ACK came).
int FailureWaitingForAck(SerialDevice& port) {
    // A wait that runs out after 3 s also gives 0, because ReadUntil returns normally then.
    // Callers compare with the number they expect, so silence fails their check too.
    try {
        ReadUntil(port, '\x06', 3000ms);
    } catch (const PlatformError& error) {
        return error.Number();
    }
    return 0;
}

// Everything the device sends within `period`.
std::string ReadFor(SerialDevice& port, std::chrono::milliseconds period) { return ReadUntil(port, '\xFF', period); }

TEST(ParvaneSimTest, AnnouncesItsLineAndLinksIt) {
    Simulator sim;
    // rfind with position 0 can match at the very start alone, which makes this a test of how the
    // banner begins.
    ASSERT_EQ(sim.Banner().rfind("parvane-sim: listening on /dev/pts/", 0), 0u) << sim.Banner();
    const std::string slave = sim.Banner().substr(std::string("parvane-sim: listening on ").size());
    // The banner keeps its line end, so one is added to the link's target. The comparison also
    // shows that nothing follows the first line.
    EXPECT_EQ(fs::read_symlink(sim.LinkPath()).string() + "\n", slave);
}

TEST(ParvaneSimTest, AcknowledgesAListLine) {
    Simulator sim;
    auto port = sim.Open();
    port->Send(ListLine("01001 10:00:20:00 080 04 "));
    EXPECT_EQ(ReadUntil(*port, '\x06'), Ack);
}

// Each ACK is awaited before the next line goes out. The upload gives the texts back with CR LF
// but without the B1 in front.
TEST(ParvaneSimTest, UploadGivesTheLinesItWasSentThenEot) {
    Simulator sim;
    auto port = sim.Open();
    for (const char* line : {"01001 10:00:20:00 080 04 ", "01002 10:00:25:10 080 04 ", "01003 10:01:00:00 120 08 "}) {
        port->Send(ListLine(line));
        ASSERT_EQ(ReadUntil(*port, '\x06'), Ack) << line;
    }
    port->Send(Command(180));
    EXPECT_EQ(ReadUntil(*port, '\x04'),
              "01001 10:00:20:00 080 04 \r\n01002 10:00:25:10 080 04 \r\n01003 10:01:00:00 120 08 \r\n" + Eot);
}

// The second line of the file ends in a bare LF and still comes back with CR LF. After code 194
// the upload consists of the EOT alone; the test waits for no answer between the two commands.
TEST(ParvaneSimTest, DelAllEmptiesTheListItStartedWith) {
    Simulator sim({}, "01001 10:00:20:00 080 04 \r\nsecond line\n");
    auto port = sim.Open();
    port->Send(Command(180));
    EXPECT_EQ(ReadUntil(*port, '\x04'), "01001 10:00:20:00 080 04 \r\nsecond line\r\n" + Eot);
    port->Send(Command(194));
    port->Send(Command(180));
    EXPECT_EQ(ReadUntil(*port, '\x04'), Eot);
}

// The first port is closed at the end of the inner block. The simulator must survive having nobody
// on its line and keep the list, since the upload holds lines from both openings.
TEST(ParvaneSimTest, TheLineStaysUsableWhenThePcClosesAndReopensIt) {
    Simulator sim;
    {
        auto port = sim.Open();
        port->Send(ListLine("first"));
        ASSERT_EQ(ReadUntil(*port, '\x06'), Ack);
    }
    auto port = sim.Open();
    port->Send(ListLine("second"));
    ASSERT_EQ(ReadUntil(*port, '\x06'), Ack);
    port->Send(Command(180));
    EXPECT_EQ(ReadUntil(*port, '\x04'), "first\r\nsecond\r\n" + Eot);
}

TEST(ParvaneSimTest, NoAckMeansSilence) {
    Simulator sim({"--no-ack"});
    auto port = sim.Open();
    port->Send(ListLine("01001 10:00:20:00 080 04 "));
    // ReadFor looks for a byte FF that is not expected, so it sits out the whole 300 ms and an ACK
    // at any moment of it would be caught.
    EXPECT_EQ(ReadFor(*port, 300ms), "");
    port->Send(Command(180));  // the line was still kept
    EXPECT_EQ(ReadUntil(*port, '\x04'), "01001 10:00:20:00 080 04 \r\n" + Eot);
}

// The time, in seconds of the simulator's monotonic clock, at the head of
// the first log line that holds `what`; -1 when there is none.
double LoggedAt(const std::string& log, const std::string& what) {
    // Finds the text, goes back to the start of its line and reads the stamp there. With no line
    // end before it the text is on the first line, which starts at 0.
    const std::size_t at = log.find(what);
    if (at == std::string::npos) return -1;
    const std::size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::smatch stamp;
    // Holds just the part of the line ahead of the text, so the text searched for must begin after
    // the stamp and the blank that follows it.
    const std::string line = log.substr(start, at - start);
    if (!std::regex_search(line, stamp, std::regex(R"(^\[(\d+\.\d{3})\] )"))) return -1;
    return std::stod(stamp[1]);
}

// One limit is for the test's clock and one for the simulator's: the first has some room taken
// off, the second is the full delay.
struct LateCase {
    std::vector<std::string> options;
    std::chrono::milliseconds notBefore;
    std::chrono::milliseconds logApart;  // from the line's arrival to the ACK gone out
};

// At ten bits a byte, 28 bytes are 280 bits, which take 233 ms at 1200 baud; the limit of 220 ms
// leaves a little room. The delayed case likewise allows 450 ms for its 500.
TEST(ParvaneSimTest, ADelayedOrPacedAckComesLateButComes) {
    // 28 bytes at 1200 baud take 233 ms to arrive, the ACK 8 ms more.
    const std::vector<LateCase> cases = {
        {{"--ack-delay", "500"}, 450ms, 500ms},
        {{"--baud", "1200"}, 220ms, 8ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        Simulator sim(c.options);
        auto port = sim.Open();
        const auto start = SteadyClock::now();
        port->Send(ListLine("01001 10:00:20:00 080 04 "));
        EXPECT_EQ(ReadUntil(*port, '\x06', 3000ms), Ack);
        EXPECT_GE(SteadyClock::now() - start, c.notBefore);
        // Its log says so by its own clock: a message sent is logged when it went out.
        const std::string log = sim.LogOnceItHolds("TX 06");
        const double line = LoggedAt(log, "RX B1 "), ack = LoggedAt(log, "TX 06");
        // LoggedAt gives -1 for a missing entry, which must be ruled out before the two times are
        // subtracted.
        ASSERT_TRUE(line > 0 && ack > 0) << log;
        // The stamps have three decimals, and the difference of two such doubles can come out a
        // hair below the true value; half a millisecond makes up for that.
        EXPECT_GE(ack - line + 0.0005, std::chrono::duration<double>(c.logApart).count()) << log;
    }
}

TEST(ParvaneSimTest, PacedUploadTakesTheTimeOfItsBytes) {
    // 3 lines of 7 bytes and EOT: 22 bytes, 183 ms at 1200 baud.
    Simulator sim({"--baud", "1200"}, "line 1\nline 2\nline 3\n");
    auto port = sim.Open();
    port->Send(Command(180));
    const auto start = SteadyClock::now();
    EXPECT_EQ(ReadUntil(*port, '\x04', 3000ms), "line 1\r\nline 2\r\nline 3\r\n" + Eot);
    // With CR LF each line is 8 bytes, so with the EOT 25 bytes go out, about 208 ms at ten bits a
    // byte. The clock starts after Send has returned and may miss the beginning, so the limit is
    // lower.
    EXPECT_GE(SteadyClock::now() - start, 150ms);
}

TEST(ParvaneSimTest, NoiseSurroundsTheAckWithLettersOnly) {
    Simulator sim({"--noise"});
    auto port = sim.Open();
    for (int line = 0; line < 5; ++line) {
        port->Send(ListLine("AB"));
        std::string answer = ReadUntil(*port, '\x06');
        // ReadUntil may stop right at the ACK or bring some letters with it; the rest is added
        // here so that both sides can be checked.
        answer += ReadFor(*port, 100ms);  // the letters after it
        SCOPED_TRACE(answer);
        const auto ack = answer.find('\x06');
        // Has to end the test on failure, as the position is used as an index below.
        ASSERT_NE(ack, std::string::npos);
        EXPECT_GT(ack, 0u);                 // something before
        EXPECT_LT(ack + 1, answer.size());  // and after
        for (std::size_t i = 0; i < answer.size(); ++i) {
            // Everything but the first ACK must be a letter, so a second ACK in the answer would
            // fail here as well.
            if (i != ack) {
                // isalpha is undefined for negative values, which a byte above 127 would be where
                // char is signed.
                EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(answer[i]))) << i;
            }
        }
    }
}

TEST(ParvaneSimTest, LogsEveryMessageInReadableForm) {
    Simulator sim;
    {
        auto port = sim.Open();
        port->Send(Command(185));
        port->Send(std::string("\xB5 3\r\n"));
        port->Send(std::string("\xB2\r\n"));  // a code the program never sends
        port->Send(ListLine("01001 10:00:20:00 080 04 "));
        // The line is the last whole message and bytes are taken in order, so its ACK shows that
        // the three commands before it have arrived too.
        ASSERT_EQ(ReadUntil(*port, '\x06'), Ack);
        port->Send("AB");  // never ended
    }
    // Stopping comes before reading the log, so that the entry for the unfinished bytes is in it.
    EXPECT_EQ(sim.Stop(), 0);
    const std::string log = sim.Log();
    SCOPED_TRACE(log);
    EXPECT_NE(log.find("RX B9 0D 0A  CmdWipeOn\n"), std::string::npos);
    // The hex part shows every byte, including the blank 20 after the code; the quoted argument
    // leaves that blank out.
    EXPECT_NE(log.find("RX B5 20 33 0D 0A  CmdStandard \"3\"\n"), std::string::npos);
    EXPECT_NE(log.find("RX B2 0D 0A  Unknown\n"), std::string::npos);
    EXPECT_NE(log.find("RX B1 30 31 30 30 31 20 31 30 3A 30 30 3A 32 30 3A 30 30 20 30 38 30 20 30 34 20 0D 0A  "
                       "CmdListLine \"01001 10:00:20:00 080 04 \"\n"),
              std::string::npos);
    EXPECT_NE(log.find("RX 41 42  Incomplete\n"), std::string::npos);
    // In the order they came, each line with its time.
    EXPECT_LT(log.find("CmdWipeOn"), log.find("CmdStandard"));
    EXPECT_LT(log.find("CmdStandard"), log.find("CmdListLine"));
    EXPECT_GT(LoggedAt(log, "CmdWipeOn"), 0);
    // Equal stamps are allowed, since entries can fall within the same millisecond.
    EXPECT_LE(LoggedAt(log, "CmdWipeOn"), LoggedAt(log, "Incomplete"));
}

TEST(ParvaneSimTest, VersionIsTheProgramsOwn) {
    Simulator sim({"--version"});
    EXPECT_EQ(sim.Wait(3000ms), 0);
    // The version is a string literal joined in at compile time, so the test and the simulator
    // must be built with the same one. Start has taken this line as the banner.
    EXPECT_EQ(sim.Banner(), "parvane-sim " PVZADE_VERSION "\n");
}

TEST(ParvaneSimTest, HangupAfterOneLineKillsTheLine) {
    Simulator sim({"--hangup-after", "1"});
    auto port = sim.Open();
    port->Send(ListLine("01001 10:00:20:00 080 04 "));
    ASSERT_EQ(ReadUntil(*port, '\x06'), Ack);
    port->Send(ListLine("01002 10:00:25:10 080 04 "));
    EXPECT_EQ(FailureWaitingForAck(*port), Failure::DeviceIoError);
    EXPECT_EQ(sim.Wait(3000ms), 0);
    // symlink_status looks at the link itself. Plain exists would follow it and report a link left
    // dangling as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim.LinkPath())));
}

// The times of the log lines that match, by the simulator's own clock.
std::vector<double> LogTimes(const std::string& log, const std::string& pattern) {
    // Each line is split into its stamp and the rest, and lines of another form are passed over.
    // The pattern is plain text searched for in the rest, not a regular expression.
    std::vector<double> times;
    const std::regex line("\\[([0-9]+\\.[0-9]+)\\] (.*)");
    std::istringstream text(log);
    for (std::string entry; std::getline(text, entry);) {
        std::smatch match;
        if (std::regex_match(entry, match, line) && match[2].str().find(pattern) != std::string::npos)
            times.push_back(std::stod(match[1].str()));
    }
    return times;
}

// The faults for the tests of what the device holds: a line lost while the
// ACK before it comes twice, a late ACK, and the list written out at the end.
TEST(ParvaneSimTest, LosesLinesDoublesAndDelaysAcksAndDumpsItsList) {
    // Declared before the simulator and so removed after it: the simulator writes the dump when it
    // ends, and the folder must still be there.
    const test::TempFolder folder("pv-sim-dump-");
    const fs::path dump = folder.Path() / "held.pv";
    Simulator sim({"--drop-line", "2", "--double-ack", "50", "--late-ack", "3:300", "--dump", dump.string()});
    auto port = sim.Open();
    port->Send(ListLine("one"));
    ASSERT_EQ(ReadUntil(*port, '\x06'), Ack);
    port->Send(ListLine("two"));  // lost; the second ACK of "one" is all that comes
    // The second ACK of the first line comes 50 ms after the first one, which has already been
    // read, so it falls into this wait.
    EXPECT_EQ(ReadFor(*port, 400ms), Ack);
    port->Send(ListLine("three"));
    // The third line's ACK is due after 300 ms and its double 50 ms later, so 800 ms is enough for
    // both.
    EXPECT_EQ(ReadFor(*port, 800ms), Ack + Ack);
    port->Send(Command(180));
    EXPECT_EQ(ReadUntil(*port, '\x04'), "one\r\nthree\r\n" + Eot);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(FileBytes(dump), "one\r\nthree\r\n");

    const std::string log = sim.Log();
    EXPECT_NE(log.find("-- list line 2 dropped: not stored, not acknowledged"), std::string::npos) << log;
    const auto acks = LogTimes(log, "TX 06  ACK");
    const auto seconds = LogTimes(log, "second ACK of list line 1");
    const auto lines = LogTimes(log, "CmdListLine");
    // Two, not four: the repeated ACKs are logged in other words. The lost line still counts among
    // the three received.
    ASSERT_EQ(acks.size(), 2u) << log;
    ASSERT_EQ(seconds.size(), 1u) << log;
    ASSERT_EQ(lines.size(), 3u) << log;
    // 50 ms less one for the rounding of the stamps; the 299 ms below are reckoned the same way.
    EXPECT_GE(seconds[0] - acks[0], 0.049);
    EXPECT_GE(acks[1] - lines[2], 0.299) << "list line 3's ACK comes 300 ms late";
}

TEST(ParvaneSimTest, HangupUnackedStoresTheLineInFlightAndGoes) {
    const test::TempFolder folder("pv-sim-dump-");
    const fs::path dump = folder.Path() / "held.pv";
    Simulator sim({"--hangup-unacked", "2", "--dump", dump.string()});
    auto port = sim.Open();
    port->Send(ListLine("one"));
    ASSERT_EQ(ReadUntil(*port, '\x06'), Ack);
    port->Send(ListLine("two"));
    EXPECT_EQ(FailureWaitingForAck(*port), Failure::DeviceIoError);
    // The dump is complete once the simulator has ended, so this wait must come before the file is
    // read. The second line is in it although its ACK never came.
    EXPECT_EQ(sim.Wait(3000ms), 0);
    EXPECT_EQ(FileBytes(dump), "one\r\ntwo\r\n");
}

TEST(ParvaneSimTest, EndsCleanlyOnSigtermAndRemovesItsLink) {
    Simulator sim;
    ASSERT_TRUE(fs::is_symlink(sim.LinkPath()));
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim.LinkPath())));
}

TEST(ParvaneSimTest, ReplacesAStaleLinkButNoOtherFile) {
    const test::TempFolder folder;
    const fs::path stale = folder / "stale";
    // The target does not exist, as after a simulator that was killed before it could remove its
    // link.
    fs::create_symlink("/dev/pts/no-such-line", stale);
    const fs::path plain = folder / "plain";
    std::ofstream(plain) << "keep me";
    {
        Simulator sim({}, "", stale);
        auto port = sim.Open();
        port->Send(ListLine("AB"));
        EXPECT_EQ(ReadUntil(*port, '\x06'), Ack);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));  // taken over, then removed at exit
    {
        Simulator sim({}, "", plain);
        // The simulator refuses a name held by an ordinary file and exits with 1. Start sees the
        // pipe end without a banner and returns, so the status can be asked here.
        EXPECT_EQ(sim.Wait(3000ms), 1);
    }
    EXPECT_EQ(FileBytes(plain), "keep me");
}

TEST(ParvaneSimTest, NeverLogsThroughASymbolicLink) {
    const test::TempFolder folder;
    const fs::path outside = folder / "outside";
    // Opening a log through this link would create the file `outside`, which is what the check
    // after the loop looks for.
    fs::create_symlink(outside, folder / "dangling.log");
    std::ofstream(folder / "target") << "keep me";
    fs::create_symlink(folder / "target", folder / "linked.log");
    for (const char* log : {"dangling.log", "linked.log"}) {
        // The class has already passed a --log of its own; the test relies on the later one
        // counting.
        Simulator sim({"--log", (folder / log).string()});
        EXPECT_EQ(sim.Wait(3000ms), 1) << log;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_EQ(FileBytes(folder / "target"), "keep me");
}

// ---------------------------------------------------------------- with the program

TEST(ParvaneSimTest, AParentThatIsNotItsParentEndsItAtOnce) {
    // Process 1 did not start this simulator, so the parent it is told to expect does not match
    // the one it has.
    Simulator sim({"--parent", "1"});
    EXPECT_EQ(sim.Wait(3000ms), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sim.LinkPath())));
}

// Asks at least once, then every 10 ms; false means the limit passed with the condition still
// unmet.
bool EndsWithin(const std::function<bool()>& ended, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    while (!ended()) {
        if (SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The demo's simulator ends with the program on every way out: each case
// runs the program's part in a child process and ends that.
TEST(DemoSimulatorTest, EndsWithTheProgramHoweverItEnds) {
    struct Case {
        const char* name;
        int signal;  // 0: the program ends normally
    };
    for (const Case c : {Case{"normal end", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP},
                         Case{"a crash", SIGSEGV}, Case{"SIGKILL", SIGKILL}}) {
        // A new folder for each case, so the log read at the end cannot hold the stop message of
        // an earlier one.
        const test::TempFolder temporary;
        const fs::path& folder = temporary.Path();
        // Two pipes keep the processes in step: on `ready` the child reports that its simulator is
        // up, and on `go` it waits until the test closes the other end.
        int ready[2];
        int go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t program = ::fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            // The crash case would otherwise leave a core file behind.
            rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // The block matters: _exit runs no destructors, so the simulator object must go out of
            // scope before it is called. _exit also keeps the child from running the rest of the
            // test program.
            try {
                DemoSimulator simulator(PARVANE_SIM_PATH, folder);
                (void)!::write(ready[1], "r", 1);
                char never;
                (void)!::read(go[0], &never, 1);  // until the test closes its end
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char r = 0;
        // If the child fails before it reports, its end of the pipe closes and the read gives 0
        // instead of hanging. That works because the test has closed its own copy of the write
        // end.
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << c.name;
        ::close(ready[0]);
        // The link's name carries the number of the process that made the DemoSimulator, here the
        // forked child.
        const fs::path link = folder / ("parvane." + std::to_string(program) + ".link");
        ASSERT_TRUE(fs::is_symlink(link)) << c.name;
        // The signal goes out before the `go` pipe is closed; the other way round the child could
        // end normally first, and the case would test nothing.
        if (c.signal != 0) ::kill(program, c.signal);
        ::close(go[1]);
        int status = 0;
        ::waitpid(program, &status, 0);
        // Makes sure the child ended in the way the case is about, with 0 standing for an end
        // without a signal.
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal) << c.name;
        // The simulator removes its link as it ends.
        EXPECT_TRUE(EndsWithin([&] { return !fs::exists(fs::symlink_status(link)); }, 3000ms)) << c.name;
        // Read after the link has gone, so the simulator has to log its stop before it removes the
        // link. Even after SIGKILL, when the program can do nothing itself, the simulator must be
        // stopped by a signal.
        EXPECT_TRUE(Contains(FileBytes(folder / "parvane.log"), "-- stopped by a signal")) << c.name;
    }
}

TEST(DemoSimulatorTest, ASimulatorThatDoesNotComeUpIsStoppedAndReported) {
    const test::TempFolder temporary;
    const fs::path& folder = temporary.Path();
    const fs::path slow = folder / "slow-sim";
    // The script notes its process number beside itself and prints no line. exec keeps that number
    // for sleep, so the process to look for later is the one noted.
    std::ofstream(slow) << "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n";
    fs::permissions(slow, fs::perms::owner_all);
    // The last argument is how long to wait for the simulator to come up; the script sleeps 30 s,
    // far beyond it.
    EXPECT_THROW(DemoSimulator(slow, folder, 500ms), std::runtime_error);
    const pid_t pid = std::stoi(FileBytes(folder / "pid"));
    // Signal 0 sends nothing and just asks whether the process exists. A dead child that nobody
    // has waited for still exists, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the simulator outlived a failed start";

    // One that gives up at once is reported at once.
    std::ofstream(slow, std::ios::trunc) << "#!/bin/sh\nexit 1\n";
    const auto start = SteadyClock::now();
    EXPECT_THROW(DemoSimulator(slow, folder, 3000ms), std::runtime_error);
    // Well below the 3000 ms allowed, so the failure must have come from the script's exit and not
    // from the limit running out.
    EXPECT_LT(SteadyClock::now() - start, 2000ms);
}

}  // namespace
}  // namespace pv
