#include "platform/serial/wire_log.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <thread>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_error.h"
#include "tests/support/temp_folder.h"
#include "vedoze/device_link.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::FileBytes;
using test::TempFolder;

// A line that hands out the chunks it is given, one a Receive, and keeps what is sent.
class ScriptedLine : public SerialDevice {
public:
    explicit ScriptedLine(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
    void Send(const std::string& bytes) override { sent += bytes; }
    // With goneAtEnd set, an exhausted script raises the device error, which the log shows as the
    // line going away. Otherwise it reports 0, a line that is merely quiet.
    std::size_t BytesWaiting() override {
        if (chunks_.empty() && goneAtEnd) RaiseError(Failure::DeviceIoError);
        return chunks_.empty() ? 0 : chunks_.front().size();
    }
    // Ignores the size asked for and gives the whole next chunk, so the script decides where reads
    // split. Call it only after BytesWaiting() returned more than 0, since front() on an empty
    // deque is undefined.
    std::string Receive(std::size_t) override {
        std::string chunk = chunks_.front();
        chunks_.pop_front();
        return chunk;
    }
    int WaitHandle() const override { return -1; }
    std::string sent;
    bool goneAtEnd = false;

private:
    std::deque<std::string> chunks_;
};

class ScriptedOpener : public SerialOpener {
public:
    // Uses up one script for each open. When none is left the open fails, which is how a test gets
    // a failed open into the log.
    std::unique_ptr<SerialDevice> Open(const std::string&, int) override {
        if (chunks.empty()) RaiseError(Failure::DeviceUnavailable);
        auto line = std::make_unique<ScriptedLine>(chunks.front());
        line->goneAtEnd = true;
        chunks.pop_front();
        return line;
    }
    // The outer deque has one entry for each open, the inner one a chunk for each read.
    std::deque<std::deque<std::string>> chunks;
};

// The lines of the log without their time, which is checked once for its form.
std::vector<std::string> Entries(const fs::path& log, std::size_t skip = 0) {
    std::istringstream in(FileBytes(log));
    std::vector<std::string> entries;
    // Discards leading lines that carry no time stamp, such as text that stood in the file before
    // the log was opened.
    for (std::string line; skip > 0 && std::getline(in, line); --skip) {
    }
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
        // A line without a proper stamp has already failed the check, but is kept whole so that it
        // also shows up in the comparison.
        entries.push_back(match.size() > 1 ? match[1].str() : line);
    }
    return entries;
}

// The error at the end of the script is the expected way out, so it is swallowed here. The log has
// noted it by then.
void Drain(SerialDevice& line) {
    try {
        while (const std::size_t waiting = line.BytesWaiting()) line.Receive(waiting);
    } catch (const PlatformError&) {
    }
}

TEST(WireLogTest, EveryMessageBothWaysInTheSimulatorsNamesWithAckLatencyAndTheLinesEvents) {
    const TempFolder folder;
    const auto log = folder.File("wire.log", "an earlier run\n");
    auto scripted = std::make_unique<ScriptedOpener>();
    // An ACK amid noise; an upload split across reads, CR LF split too, an LF
    // on its own, text after the last CR that belongs to no line, then EOT.
    scripted->chunks = {{"x\x06y"}, {"01001 A\r", "\n0100", "2 B\r\n\n", "tail\x04"}};
    auto opener = WithWireLog(std::move(scripted), log);
    {
        // The inner block destroys the line, which gives "-- closed" before the second open.
        auto line = opener->Open("com1: 9600,N,8,1,CD0,CS0,DS0,OP0", 4096);
        line->Send("\xB1" "01001 10:00:00:00 080 04 \r\n");
        Drain(*line);
        line->Send("\xB1" "X\r\n");
        line->Note("no acknowledgement within 2 s");
        line->Send("\xB5 3\r\n");
    }
    {
        auto again = opener->Open("com1: 9600,N,8,1,CD0,CS0,DS0,OP0", 4096);
        again->Send("\xB4\r\n");
        Drain(*again);
    }
    // Both scripts are used up, so this third open fails. The error must reach the caller as well
    // as the log.
    EXPECT_THROW(opener->Open("com1: 9600,N,8,1,CD0,CS0,DS0,OP0", 4096), PlatformError);
    const auto entries = Entries(log, 1);
    EXPECT_EQ(FileBytes(log).rfind("an earlier run\n", 0), 0u);  // appended to
    // The CR that ends one read and the LF that starts the next still make one list line. The
    // second LF after "01002 B" belongs to no line, so it is logged with "tail" as unknown bytes,
    // and the EOT gets an entry of its own. 57 is the number of DeviceIoError and 68 that of
    // DeviceUnavailable.
    const std::vector<std::string> expected = {
        "-- opened com1: 9600,N,8,1,CD0,CS0,DS0,OP0",
        "TX B1 30 31 30 30 31 20 31 30 3A 30 30 3A 30 30 3A 30 30 20 30 38 30 20 30 34 20 0D 0A  CmdListLine \"01001 "
        "10:00:00:00 080 04 \"",
        "RX 78  Unknown",
        "ACK",  // its latency is checked below
        "RX 79  Unknown",
        "-- the line went away (57)",
        "TX B1 58 0D 0A  CmdListLine \"X\"",
        "-- no acknowledgement within 2 s",
        "TX B5 20 33 0D 0A  CmdStandard \"3\"",
        "-- closed",
        "-- reopened com1: 9600,N,8,1,CD0,CS0,DS0,OP0 (open 2)",
        "TX B4 0D 0A  CmdUploadRequest",
        "RX 30 31 30 30 31 20 41 0D 0A  list line \"01001 A\"",
        "RX 30 31 30 30 32 20 42 0D 0A  list line \"01002 B\"",
        "RX 0A 74 61 69 6C  Unknown",
        "RX 04  EOT",
        "-- the line went away (57)",
        "-- closed",
        "-- open of com1: 9600,N,8,1,CD0,CS0,DS0,OP0 failed (68)",
    };
    // Has to stop the test on a mismatch, as the loop below indexes both vectors by the same
    // number.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i] == "ACK")
            EXPECT_TRUE(std::regex_match(entries[i], std::regex(R"(RX 06  ACK after \d+\.\d ms)"))) << entries[i];
        else
            EXPECT_EQ(entries[i], expected[i]);
    }
}

TEST(WireLogTest, AFloodFromTheDeviceIsLoggedAsACountNotByteByByte) {
    const TempFolder folder;
    const auto log = folder / "wire.log";
    // 48 chunks of 65536 bytes are 3145728, exactly three times 1048576. Each full count gives one
    // entry and nothing is left over, so the CR LF that follows is logged as an empty list line.
    std::deque<std::string> flood(48, std::string(64 * 1024, 'x'));  // 3 MiB without a line end
    flood.push_back("\r\n");
    auto scripted = std::make_unique<ScriptedOpener>();
    scripted->chunks = {flood};
    auto opener = WithWireLog(std::move(scripted), log);
    {
        auto line = opener->Open("com1: 9600,N,8,1", 4096);
        Drain(*line);
    }
    // In hex the flood would take about 9 MB, so this small limit fails at once if the bytes
    // themselves are written out.
    EXPECT_LT(fs::file_size(log), 8u * 1024);
    const auto entries = Entries(log);
    ASSERT_EQ(entries.size(), 7u);  // opened, three megabytes, the empty line, gone, closed
    EXPECT_NE(entries[1].find("... 1048576 bytes in all without a line end"), std::string::npos);
    EXPECT_EQ(entries[4], "RX 0D 0A  list line \"\"");
}

WireVocabulary Vocabulary() { return ProtocolWireVocabulary(); }

// Polls the log (no other call into it) until it holds the entry; false
// after a long while.
bool AppearsByItself(const fs::path& log, const std::string& entry) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (FileBytes(log).find(entry) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(WireLogTest, EachMessageReachesTheFileWhileNothingFollowsIt) {
    const TempFolder folder;
    const auto log = folder / "wire.log";
    WireLog wire(log, Vocabulary());
    wire.Opened("com1: 9600,N,8,1", "/dev/ttyUSB0 (set by PVZADE_COM1)");
    wire.Sent("\xB1" "01001 10:00:00:00 080 04 \r\n");
    EXPECT_TRUE(AppearsByItself(log, "CmdListLine \"01001 10:00:00:00 080 04 \"\n"));
    wire.Received("\x06");
    EXPECT_TRUE(AppearsByItself(log, "RX 06  ACK after "));
    // A line that has had its CR and might still get an LF is not held back for ever.
    wire.Received("01001 A\r");
    EXPECT_TRUE(AppearsByItself(log, "RX 30 31 30 30 31 20 41 0D  list line \"01001 A\"\n"));
    wire.Received("\n");  // the LF after all: shown as what it is, not as a line of its own
    wire.Received("tail");  // bytes that end nowhere
    EXPECT_TRUE(AppearsByItself(log, "RX 74 61 69 6C  Unknown\n"));
    const auto entries = Entries(log);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0], "-- opened com1: 9600,N,8,1 on /dev/ttyUSB0 (set by PVZADE_COM1)");
    EXPECT_EQ(entries[4], "RX 0A  the line end of the line before");
}

// The time of a line is the local time, worked out by the log itself from
// the zone's offset: east and west of Greenwich, at the half hour, and at UTC.
TEST(WireLogTest, EachLineIsStampedWithTheLocalTime) {
    const char* const before = std::getenv("TZ");
    const std::string kept = before ? before : "";
    for (const char* zone : {"UTC0", "EST5", "IST-5:30", "NZST-12", "HST10"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        const TempFolder folder;
        const auto log = folder / "wire.log";
        // The real-time clock itself (time() may be a tick behind), and a
        // second either way: a zone's fault is hours, not a second.
        const auto now = [] {
            return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
        };
        const std::time_t from = now() - 1;
        {
            WireLog wire(log, Vocabulary());
            wire.Sent("\xB1" "01001 10:00:00:00 080 04 \r\n");
        }
        const std::time_t to = now() + 1;
        const std::string stamp = FileBytes(log).substr(0, 19);
        bool matches = false;
        for (std::time_t second = from; second <= to; ++second) {
            std::tm local{};
            ::localtime_r(&second, &local);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
            matches = matches || stamp == text;
        }
        EXPECT_TRUE(matches) << zone << ": " << stamp;
    }
    if (before) ::setenv("TZ", kept.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(WireLogTest, AListWithoutEndIsShownUpToTheBoundThenCounted) {
    const TempFolder folder;
    const auto log = folder / "wire.log";
    {
        WireLog wire(log, Vocabulary(), 100, 300);
        wire.Opened("com1: 9600,N,8,1");
        wire.Sent("\xB4\r\n");
        for (int n = 0; n < 1000; ++n) wire.Received("01001 10:00:00:00 080 04 \r\n");
        wire.Received("\x06\x06");  // stray acknowledgements count too
        wire.Sent("\xB4\r\n");  // a new run is shown again
        wire.Received("01002 B\r\n");
        wire.Mark("the Parvane sent more than\r\nit was asked\x01");
    }
    const auto entries = Entries(log);
    // Opened, the request, 100 lines, three count lines of 300 and one of the
    // rest, the request again, its line, the note.
    ASSERT_EQ(entries.size(), 1u + 1 + 100 + 4 + 1 + 1 + 1);
    for (const std::size_t at : {102u, 103u, 104u})
        EXPECT_EQ(entries[at], "-- 300 more messages received and not shown (8100 bytes): the log is not whole here");
    EXPECT_EQ(entries[105], "-- 2 more messages received and not shown (2 bytes): the log is not whole here");
    EXPECT_EQ(entries[107], "RX 30 31 30 30 32 20 42 0D 0A  list line \"01002 B\"");
    // A note is one line, whatever it holds.
    EXPECT_EQ(entries[108], "-- the Parvane sent more than\\x0D\\x0Ait was asked\\x01");
}

// The log judges no acknowledgement: each ACK shows its time since the last
// list line, and the wait's notes say which counted.
TEST(WireLogTest, EveryAcknowledgementShowsItsTimeSinceTheLastListLine) {
    const TempFolder folder;
    const auto log = folder / "wire.log";
    {
        WireLog wire(log, Vocabulary());
        wire.Opened("com1: 9600,N,8,1");
        wire.Received("\x06");
        wire.Sent("\xB1" "X\r\n");
        wire.Received("\x06");
        wire.Mark("a stray acknowledgement dropped");
        wire.Received("\x06");
        wire.Opened("com1: 9600,N,8,1");
        wire.Received("\x06");
    }
    const auto entries = Entries(log);
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[1], "RX 06  ACK (no list line sent)");
    for (const std::size_t at : {3u, 5u})
        EXPECT_TRUE(std::regex_match(entries[at], std::regex(R"(RX 06  ACK after \d+\.\d ms)"))) << entries[at];
    EXPECT_EQ(entries[7], "RX 06  ACK (no list line sent)");
}

// A program ended by a signal or a crash writes what its log holds first.
TEST(WireLogTest, WhatIsBufferedIsWrittenBeforeASignalEndsTheProgram) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
        SCOPED_TRACE(signal);
        const TempFolder folder;
        const auto log = folder / "wire.log";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto* wire = new WireLog(log, Vocabulary());  // never destroyed: the signal ends the program
            for (int n = 0; n < 500; ++n) wire->Sent("\xB1" "01001 10:00:00:00 080 04 \r\n");
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Entries(log).size(), 500u);
    }
}

TEST(WireLogTest, NeverWritesThroughALinkOrIntoWhatIsNoPlainFile) {
    const TempFolder folder;
    const auto victim = folder.File("victim", "keep");
    fs::create_symlink(victim, folder / "link.log");
    fs::create_directory(folder / "dir.log");
    for (const auto& name : {"link.log", "dir.log"}) {
        SCOPED_TRACE(name);
        try {
            // The refusal comes from wrapping the opener, before any line is opened, so the
            // scripted opener needs no chunks.
            WithWireLog(std::make_unique<ScriptedOpener>(), folder / name);
            ADD_FAILURE() << "opened";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.Number(), Failure::PathFileAccessError);
        }
    }
    // The link led here, so unchanged content proves that the log did not follow it.
    EXPECT_EQ(FileBytes(victim), "keep");
}

}  // namespace
}  // namespace pv
