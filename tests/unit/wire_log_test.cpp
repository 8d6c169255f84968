/*
 * Runs scripted serial traffic through the opener that WithWireLog wraps and compares the log file
 * with the expected entries. Each open takes the next script and yields a line that hands out its
 * chunks, and Drain reads until that line fails at its end. The log is read only after the line
 * object is gone, because its destruction writes the closing entry. Entries then strips the time
 * stamps, so the remaining text can be compared exactly.
 */
#include "platform/serial/wire_log.h"

#include <deque>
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
