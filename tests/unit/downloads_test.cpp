// The three downloads against the scripted Parvane: the list lines on the
// wire and in the send log, the prompts, the stops, the time-out, a failing
// line, and the failures that end a download after one message.
#include "vedoze/downloads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <fstream>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "tests/support/disc_full.h"
#include "tests/support/temp_folder.h"
#include "vedoze/device_link.h"
#include "vedoze/list_link.h"
#include "vedoze/upload.h"
#include "veziv1/error_messages.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// One operator's session: a scripted platform, the program state with its device channel open, and
// the failure numbers reported so far. A test writes its files and queues its keys before it calls
// a download, since the call runs to its end on those keys; wire, screen and send log are read
// afterwards. The message handler holds a pointer to this object, so a Transfer must stay where it
// was built.
struct Transfer {
    TestPlatform platform;
    ProgramState state;
    std::vector<int> reports;
    Transfer() {
        Trap().ArmMainTrap();
        Trap().SetMessageHandler([this](int number) { reports.push_back(number); });
        // The port name has to be in the state before the channel is opened from that state. The
        // open channel counts as one file, which is why most tests expect an OpenFileCount of 1
        // once a download has closed its own files.
        state.portName = "com1:";
        OpenDeviceChannel(state);
    }
    // The texts of the list lines on the wire, without 177 and CR LF.
    std::vector<std::string> SentLines() { return test::ListLinesOnTheWire(platform.Device().sent); }
    // Rows count from 1, and each is searched by itself, so a text broken over two rows is not
    // found.
    bool ScreenShows(const std::string& text) {
        for (int row = 1; row <= 25; ++row)
            if (platform.Row(row).find(text) != std::string::npos) return true;
        return false;
    }
    // The file choice (the first entry), the three prompts as they stand.
    void ChooseAndConfirm() { platform.Press({Key::Enter, Key::Enter, Key::Enter, Key::Enter}); }
};

// Gives lines the form they have in the send log: CR LF after each, the last one included. No
// lines give an empty string.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// ---------------------------------------------------------------- EDL download

// The list line a real EDL event line should give, worked out apart from
// the parser: the first field fitted to three characters, and the third
// timecode of the line.
std::string ExpectedEdlLine(const std::string& line) {
    // Every HH:MM:SS:FF (or HH:MM:SS;FF) in the line, left to right.
    const auto isTimecodeAt = [&](std::size_t at) {
        // Offsets 2, 5 and 8 hold the separators and the other eight hold digits. A semicolon
        // passes only at offset 8, before the frames: 01:00:00;02 is a timecode here, 01;00:00:02
        // is not.
        for (std::size_t i = 0; i < 11; ++i) {
            const char c = line[at + i];
            const bool ok = i % 3 == 2 ? (c == ':' || (i == 8 && c == ';')) : (c >= '0' && c <= '9');
            if (!ok) return false;
        }
        return true;
    };
    std::vector<std::string> timecodes;
    // The bound keeps all eleven characters inside the line, so isTimecodeAt cannot read past its
    // end and a line shorter than eleven gives no timecodes.
    for (std::size_t at = 0; at + 11 <= line.size(); ++at) {
        if (!isTimecodeAt(at)) continue;
        timecodes.push_back(line.substr(at, 11));
        // Ten here and one from the loop's own step carry the search past the whole timecode, so
        // none of its characters is used twice.
        at += 10;
    }
    // An event line holds source in, source out, record in and record out in that order, so index
    // 2 below is the record-in. The empty string cannot be taken for a list line, which begins
    // with 01.
    if (timecodes.size() != 4) return "";  // not a real event line: the test says so below
    // With no blank in the line, find gives npos and the whole line is the field. In the step
    // below, 0001 loses its first zero and becomes 001, while 1000 has a 1 in front and stays
    // whole.
    std::string event = line.substr(0, line.find(' '));
    // Zero-padded numbers below 1000 go as their value in three digits.
    if (event.size() > 3 && event.find_first_not_of("0123456789") == std::string::npos &&
        event.substr(0, event.size() - 3).find_first_not_of('0') == std::string::npos)
        event.erase(0, event.size() - 3);
    // The padding guarantees three characters for the cut that follows: an event field of 1 goes
    // out as 1 and two blanks, and 1000 goes out as 100.
    event += "   ";
    // 01, 080 and 04 are what the three prompts hold when they are confirmed unchanged, so this
    // result fits only a run that used ChooseAndConfirm.
    return "01" + event.substr(0, 3) + " " + timecodes[2] + " 080 04 ";
}

// Splits at CR, at LF and at CR LF taken as one ending, and keeps empty lines in their place.
// "a\r\n\r\nb" gives a, an empty line and b.
std::vector<std::string> HostLines(const std::string& contents) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const char c = contents[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // Without this skip the LF of a CR LF pair would end a second, empty line. The index
            // is checked first because the CR may be the last byte.
            if (c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // A last line without an ending still counts, but a file that ends with a line ending gets no
    // extra empty line.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Every event line of every EDL in the folder goes out as its list line, and
// into the send log; nothing is reported. Returns how many files it sent.
int SendEveryEdlIn(const std::filesystem::path& folder) {
    int samples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The comparison is exact, so a file ending in .EDL in capitals is passed over and not
        // counted.
        if (entry.path().extension() != ".edl") continue;
        ++samples;
        const std::string contents = test::FileBytes(entry.path());
        std::vector<std::string> expected;
        for (const std::string& line : HostLines(contents)) {
            // The first character alone makes an event line: it must be a digit. The test for an
            // empty line comes first because line[0] is read next.
            if (line.empty() || line[0] < '0' || line[0] > '9') continue;
            expected.push_back(ExpectedEdlLine(line));
            // An empty expectation means the line did not hold exactly four timecodes. It is
            // reported here with its text, so a bad sample is told apart from a download that went
            // wrong.
            EXPECT_FALSE(expected.back().empty()) << entry.path() << ": " << line;
        }
        // A list without event lines would let the comparisons below pass on nothing sent.
        EXPECT_FALSE(expected.empty()) << entry.path();

        // A new session for each file, so that the wire, the reports and the count of open files
        // start afresh.
        Transfer transfer;
        transfer.platform.WriteFile("SAMPLE.EDL", contents);
        transfer.ChooseAndConfirm();
        transfer.platform.Press(Key::Enter);  // "Hit any Key"
        DownloadEdl(transfer.state);

        EXPECT_EQ(transfer.SentLines(), expected) << entry.path();
        EXPECT_EQ(transfer.platform.ReadFile("test.tmp"), Joined(expected)) << entry.path();
        EXPECT_TRUE(transfer.reports.empty()) << entry.path();
        EXPECT_EQ(TrimBlanks(transfer.state.currentFile), "SAMPLE.EDL");
        EXPECT_EQ(transfer.platform.Text(25, 34, 13), " Hit any Key ");
        // No key may be left over: a spare one would mean that the download asked for fewer
        // answers than the operator gave.
        EXPECT_EQ(transfer.platform.KeysLeft(), 0u);
        EXPECT_EQ(OpenFileCount(), 1) << "only the channel stays open";
    }
    return samples;
}

// Small lists of our own in the styles editing systems export: comments and
// FCM lines, dissolves and wipes with durations, M2 and SPLIT lines, audio
// channels, four-digit events, drop-frame timecodes.
TEST(DownloadEdl, EveryExportStyleGoesOutEventByEvent) {
    // The lower limit keeps the test from passing when the fixture folder is empty or its files
    // have lost their extension.
    EXPECT_GE(SendEveryEdlIn(PVZADE_FIXTURES_DIR "/edl"), 5);
}

// A folder of real exported lists, where PVZADE_EDL_CORPUS names one.
TEST(DownloadEdl, EveryRealSampleGoesOutEventByEvent) {
    const char* corpus = std::getenv("PVZADE_EDL_CORPUS");
    // The null test has to come first, as getenv gives null for an unset variable and the other
    // two tests read the text. An unset, empty or wrong folder skips the test; a folder without
    // EDL files fails it below.
    if (!corpus || !*corpus || !std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "PVZADE_EDL_CORPUS names no folder of real EDL files; set it to run this test";
    EXPECT_GE(SendEveryEdlIn(corpus), 1) << corpus << " holds no .edl file";
}

// Of the six lines only the fifth begins with a digit. The note holds a number further in and the
// 002 line begins with a blank, so both are shown but not sent. The empty line takes row 4, which
// puts the comment on row 6.
TEST(DownloadEdl, ShowsEveryLineAndSendsOnlyTheEventLines) {
    Transfer transfer;
    transfer.platform.WriteFile("SHOW.EDL",
                                "TITLE: SHOW\r\n"
                                "AF: 001 note\r\n"
                                " 002 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n"
                                "\r\n"
                                "1 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n"
                                "* comment\r\n");
    transfer.ChooseAndConfirm();
    transfer.platform.Press(Key::Enter);
    DownloadEdl(transfer.state);
    // The event field "1" is filled to three characters and a separating blank follows, hence the
    // three blanks after 011.
    EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{"011   02:00:00:00 080 04 "});
    EXPECT_EQ(transfer.platform.Row(1).substr(0, 11), "TITLE: SHOW");
    EXPECT_EQ(transfer.platform.Row(2).substr(0, 12), "AF: 001 note");
    EXPECT_EQ(transfer.platform.Row(3).substr(0, 4), " 002");
    EXPECT_EQ(transfer.platform.Row(6).substr(0, 9), "* comment");
}

TEST(DownloadEdl, AFileWithoutEventsLeavesAnEmptySendLog) {
    Transfer transfer;
    transfer.platform.WriteFile("EMPTY.EDL", "TITLE: NOTHING\r\nFCM: NON-DROP FRAME\r\n");
    // A log left by an earlier run must be emptied even though this run sends nothing; otherwise
    // the old line would pass for part of this download.
    transfer.platform.WriteFile("test.tmp", "from the last download\r\n");
    transfer.ChooseAndConfirm();
    transfer.platform.Press(Key::Enter);
    DownloadEdl(transfer.state);
    EXPECT_TRUE(transfer.platform.Device().sent.empty());
    EXPECT_EQ(transfer.platform.ReadFile("test.tmp"), "");
    EXPECT_EQ(transfer.platform.Text(25, 34, 13), " Hit any Key ");
}

// The line has two timecodes, so there is nothing where the record-in should be. The failure is
// reported once, the timecode's place goes out as blanks, and the download carries on to its
// closing box, which takes the last key.
TEST(DownloadEdl, AShortEventLineIsReportedAndStillSent) {
    Transfer transfer;
    transfer.platform.WriteFile("SHORT.EDL", "001 AX V C 01:00:00:00 01:00:05:00\r\n");
    transfer.ChooseAndConfirm();
    transfer.platform.Press(Key::Enter);
    DownloadEdl(transfer.state);
    EXPECT_EQ(transfer.reports, std::vector<int>{Failure::IllegalCall});
    EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{"01001             080 04 "});
}

TEST(DownloadEdl, ConfirmedSettingsAreUsedAndOfferedNextTime) {
    Transfer transfer;
    transfer.platform.WriteFile("SHOW.EDL", "001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n");
    // The first Enter takes the file and the second the group, so the typed text lands in the
    // tempo prompt. It replaces 080 as a whole, and the next three keys confirm it, confirm the
    // last prompt and close the box.
    transfer.platform.Press({Key::Enter, Key::Enter});
    transfer.platform.Type("120");
    transfer.platform.Press({Key::Enter, Key::Enter, Key::Enter});
    DownloadEdl(transfer.state);
    EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{"01001 02:00:00:00 120 04 "});
    EXPECT_EQ(transfer.state.tempo.str(), "120");
}

TEST(DownloadEdl, EscAtAPromptEndsBeforeTheFileIsOpened) {
    Transfer transfer;
    transfer.platform.WriteFile("SHOW.EDL", "001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n");
    transfer.platform.Press(Key::Enter);
    transfer.platform.Type("07");
    transfer.platform.Press({Key::Enter, Key::Esc});  // group confirmed, tempo left
    DownloadEdl(transfer.state);
    // A confirmed prompt is stored at once, so the group keeps 07 although the download is given
    // up at the next prompt.
    EXPECT_EQ(transfer.state.group.str(), "07");
    EXPECT_EQ(transfer.state.tempo.str(), "080");
    EXPECT_TRUE(transfer.platform.Device().sent.empty());
    // The send log is not created before the prompts are done, so leaving at one of them also
    // spares the log of the last download.
    EXPECT_FALSE(std::filesystem::exists(transfer.platform.Root() / "test.tmp"));
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(DownloadEdl, EscDuringAWaitStopsAfterThatLineIsAcknowledged) {
    Transfer transfer;
    transfer.platform.WriteFile("SHOW.EDL",
                                "001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n"
                                "002 AX V C 01:00:00:00 01:00:05:00 03:00:00:00 02:00:05:00\r\n");
    // The Parvane answers half a second after a line. Esc is timed for 36000.2 seconds after
    // midnight, within the wait for the first answer.
    transfer.platform.Device().ackDelay = 0.5;
    transfer.ChooseAndConfirm();
    transfer.platform.PressAt(36000.2, Key::Esc);
    transfer.platform.Press(Key::Enter);
    DownloadEdl(transfer.state);
    // The second event has its own record-in, 03:00:00:00, so it would show on the wire if Esc had
    // not stopped the download.
    EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{"01001 02:00:00:00 080 04 "});
    EXPECT_EQ(transfer.platform.Text(25, 34, 13), " Hit any Key ");
    EXPECT_EQ(transfer.platform.KeysLeft(), 0u);
}

TEST(DownloadEdl, NoAnswerEndsTheDownloadWithTheUnacknowledgedLineLogged) {
    Transfer transfer;
    transfer.platform.WriteFile("SHOW.EDL",
                                "001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n"
                                "002 AX V C 01:00:00:00 01:00:05:00 03:00:00:00 02:00:05:00\r\n");
    // The device stays silent, so the wait for the first line runs out and the second event is
    // never tried.
    transfer.platform.Device().autoAck = false;
    transfer.ChooseAndConfirm();
    transfer.platform.Press(Key::Esc);  // Esc at the message only closes it
    DownloadEdl(transfer.state);
    EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{"01001 02:00:00:00 080 04 "});
    // The log takes the line although no acknowledgement came: it records what was sent, not what
    // was confirmed.
    EXPECT_EQ(transfer.platform.ReadFile("test.tmp"), "01001 02:00:00:00 080 04 \r\n");
    EXPECT_TRUE(transfer.ScreenShows(" No Answer from Video Parvane "));
    EXPECT_EQ(OpenFileCount(), 1);
}

// ---------------------------------------------------------------- failures of the line and the file

// A clock that hangs the line up once it passes a time.
struct HangUpClock : Clock {
    std::unique_ptr<Clock> inner;
    test::FakeDevice& device;
    double hangUpAt;
    HangUpClock(std::unique_ptr<Clock> clock, test::FakeDevice& fake, double when)
        : inner(std::move(clock)), device(fake), hangUpAt(when) {}
    double SecondsSinceMidnight() override { return inner->SecondsSinceMidnight(); }
    void Sleep(double seconds) override {
        inner->Sleep(seconds);
        // The time is checked after the inner sleep, so the line goes down while the program
        // waits. Code that never sleeps would not see it happen.
        if (inner->SecondsSinceMidnight() >= hangUpAt) device.hungUp = true;
    }
};

// This must stay above Downloads, which copies it: objects at namespace scope in one source file
// are initialised in the order they are defined.
const std::string TwoEvents =
    "001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n"
    "002 AX V C 01:00:00:00 01:00:05:00 03:00:00:00 02:00:05:00\r\n";

// Each download against each way the line can fail, and its first list line.
struct DownloadKind {
    const char* name;
    // Besides being called, the pointer tells the kinds apart: the tests compare it with
    // DownloadEdl to decide whether test.tmp is to be checked.
    void (*run)(ProgramState&);
    const char* file;
    std::string contents;
    std::vector<std::string> keys;  // up to the first line
    std::string firstLine;
};
// The list download has no prompts and sends its lines as they are, so it needs one key and
// expects the bare text. The other two build their line from the file and the three prompts.
const DownloadKind Downloads[] = {
    {"EDL", DownloadEdl, "SHOW.EDL", TwoEvents, {Key::Enter, Key::Enter, Key::Enter, Key::Enter},
     "01001 02:00:00:00 080 04 "},
    {"list", DownloadList, "SHOW.PV", "first\r\nsecond\r\n", {Key::Enter}, "first"},
    {"timecode text", DownloadTimecodeText, "TIMES.TXT", "10:00:00:00\r\n11:00:00:00\r\n",
     {Key::Enter, Key::Enter, Key::Enter, Key::Enter}, "01001 10:00:00:00 080 04 "},
};

// The operator reads the failure, then "No Answer": the line that could
// not go out is logged, the wait for it keeps its deadline without showing
// the failure again, and nothing more is sent.
TEST(Downloads, AFailingLineIsShownOnceThenTheWaitTimesOut) {
    enum class Fault { NoPort, HungUpBefore, HangsUpDuringTheWait };
    // The cases differ in when the line fails. With no port or a line already down nothing reaches
    // the device; a line that fails during the wait has already delivered the first text.
    struct Case {
        const char* what;
        Fault fault;
        int shown;
        bool lineReachedTheDevice;
    };
    const Case cases[] = {
        {"no port", Fault::NoPort, Failure::BadFileNameOrNumber, false},
        {"hung up before the line", Fault::HungUpBefore, Failure::DeviceIoError, false},
        {"hangs up while the line waits", Fault::HangsUpDuringTheWait, Failure::DeviceIoError, true},
    };
    for (const DownloadKind& kind : Downloads) {
        for (const Case& c : cases) {
            const std::string what = std::string(kind.name) + ", " + c.what;
            Transfer transfer;
            auto& device = transfer.platform.Device();
            // The answer would come after 0.5 seconds and the hang-up is set for 36000.3, so the
            // line fails with the first text sent and its acknowledgement still due.
            device.ackDelay = 0.5;
            // The new clock takes ownership of the one installed at this point, so the session has
            // to exist before it is wrapped.
            if (c.fault == Fault::HangsUpDuringTheWait)
                Backends().clock = std::make_unique<HangUpClock>(std::move(Backends().clock), device, 36000.3);
            if (c.fault == Fault::NoPort) {
                // The channel is closed and its record reset together, so the state no longer
                // names a file that is gone. This is why the last check of the loop expects 0 open
                // files in this case and 1 in the others.
                CloseFile(transfer.state.deviceChannel.fileNumber);
                transfer.state.deviceChannel = DeviceChannel{};
            }
            if (c.fault == Fault::HungUpBefore) device.hungUp = true;
            transfer.platform.WriteFile(kind.file, kind.contents);
            for (const std::string& key : kind.keys) transfer.platform.Press(key);
            transfer.platform.Press(Key::Enter);  // at "No Answer"
            kind.run(transfer.state);

            // Exactly one number: the wait goes on over the failed line and must not report the
            // same failure again.
            EXPECT_EQ(transfer.reports, std::vector<int>{c.shown}) << what;
            EXPECT_TRUE(transfer.ScreenShows(" No Answer from Video Parvane ")) << what;
            EXPECT_EQ(transfer.platform.KeysLeft(), 0u) << what;
            EXPECT_EQ(transfer.SentLines(), c.lineReachedTheDevice ? std::vector<std::string>{kind.firstLine}
                                                                   : std::vector<std::string>{})
                << what;
            if (kind.run == DownloadEdl) {
                EXPECT_EQ(transfer.platform.ReadFile("test.tmp"), kind.firstLine + "\r\n") << what;
            }
            // A failing line must not stretch the wait. The session's times lie just after 36000,
            // so the whole run has to be over about two and a half seconds later.
            EXPECT_LE(transfer.platform.Now(), 36002.5) << what << ": the wait keeps its deadline";
            EXPECT_EQ(OpenFileCount(), c.fault == Fault::NoPort ? 0 : 1) << what;
        }
    }
}

// A line longer than the text store ends the download with its one message;
// what went out before it stays with the Parvane and in the send log, and a
// line of exactly the longest length is sent whole.
TEST(Downloads, ALineTooLongToStoreEndsTheDownload) {
    for (const DownloadKind& kind : Downloads) {
        Transfer transfer;
        // Takes the first line with its ending; the + 1 keeps the LF.
        const std::string contents = kind.contents.substr(0, kind.contents.find('\n') + 1);
        // A good line, one of LongestText + 1 blanks, then the good line again. The repeat would
        // appear as a second entry on the wire if the download went on after the failure.
        transfer.platform.WriteFile(kind.file, contents + std::string(LongestText + 1, ' ') + "\r\n" + contents);
        for (const std::string& key : kind.keys) transfer.platform.Press(key);  // and no key for a closing message: none may come
        kind.run(transfer.state);
        EXPECT_EQ(transfer.reports, std::vector<int>{Failure::OutOfStringSpace}) << kind.name;
        EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{kind.firstLine}) << kind.name;
        if (kind.run == DownloadEdl) {
            EXPECT_EQ(transfer.platform.ReadFile("test.tmp"), kind.firstLine + "\r\n");
        }
        EXPECT_EQ(OpenFileCount(), 1) << kind.name;
    }
    Transfer transfer;
    // The text in front is 23 characters long, so the dots bring the line to exactly LongestText,
    // the last length that must still pass whole.
    const std::string longest = "0100110:00:00:00 080 04" + std::string(LongestText - 23, '.');
    transfer.platform.WriteFile("LONG.PV", longest + "\r\n");
    transfer.platform.Press({Key::Enter, Key::Enter});
    DownloadList(transfer.state);
    EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{longest});
    EXPECT_TRUE(transfer.reports.empty());
}

TEST(DownloadEdl, ASendLogThatCannotBeCreatedEndsTheDownloadWithTheEdlClosed) {
    Transfer transfer;
    // A folder that already has the log's name makes it impossible to create the file.
    transfer.platform.MakeDir("test.tmp");
    transfer.platform.WriteFile("SHOW.EDL", TwoEvents);
    transfer.ChooseAndConfirm();
    DownloadEdl(transfer.state);
    // Only the number of reports is checked here, not which failure it was. No key is queued for a
    // closing box, as the download ends after this message.
    EXPECT_EQ(transfer.reports.size(), 1u);
    EXPECT_TRUE(transfer.platform.Device().sent.empty());
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(DownloadEdl, AFullDiscForTheSendLogIsShownOnceAndKeepsWhatWasLogged) {
    Transfer transfer;
    transfer.platform.WriteFile("SHOW.EDL",
                                "001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00\r\n"
                                "002 AX V C 01:00:00:00 01:00:05:00 03:00:00:00 02:00:05:00\r\n"
                                "003 AX V C 01:00:00:00 01:00:05:00 04:00:00:00 02:00:05:00\r\n");
    transfer.ChooseAndConfirm();
    {
        // A logged line is 25 characters and CR LF, 27 bytes in all, so the first fits and the
        // second fails. The inner block destroys the limit before the checks below.
        test::DiscFullAfter full(27);  // room for one logged line
        DownloadEdl(transfer.state);
    }
    EXPECT_EQ(transfer.reports, std::vector<int>{Failure::DiskFull});
    // Two lines on the wire and one in the log: a line is sent before it is logged, so the second
    // had gone out when its log entry failed. The third is not sent.
    EXPECT_EQ(transfer.SentLines().size(), 2u);
    EXPECT_EQ(transfer.platform.ReadFile("test.tmp"), "01001 02:00:00:00 080 04 \r\n");
    EXPECT_EQ(OpenFileCount(), 1);
}

// ---------------------------------------------------------------- list download

TEST(DownloadList, SendsEveryLineUnchangedExceptEmptyOnes) {
    Transfer transfer;
    // Only lines of no length are dropped. The blanks around the free text and the one at the end
    // of the first line must arrive unchanged.
    transfer.platform.WriteFile("EP1.PV", "0100110:00:00:00 080 04 \r\n\r\n  free text  \r\n\r\n");
    transfer.platform.Press({Key::Enter, Key::Enter});
    DownloadList(transfer.state);
    EXPECT_EQ(transfer.SentLines(), (std::vector<std::string>{"0100110:00:00:00 080 04 ", "  free text  "}));
    EXPECT_EQ(transfer.platform.Text(25, 34, 13), " Hit any key ");
    EXPECT_EQ(TrimBlanks(transfer.state.currentFile), "EP1.PV");
}

TEST(DownloadList, NoAnswerStopsTheRest) {
    Transfer transfer;
    transfer.platform.WriteFile("EP1.PV", "one\r\ntwo\r\n");
    transfer.platform.Device().autoAck = false;
    // The first Enter takes the file; the second is for the message about the missing answer.
    transfer.platform.Press({Key::Enter, Key::Enter});
    DownloadList(transfer.state);
    EXPECT_EQ(transfer.SentLines(), std::vector<std::string>{"one"});
    EXPECT_TRUE(transfer.ScreenShows(" No Answer from Video Parvane "));
    EXPECT_EQ(OpenFileCount(), 1);
}

// The screen reads nothing back, but a count made wrong by an ACK too many
// is not shown as the plain ending.
TEST(DownloadList, MoreAcksThanLinesAreToldInTheClosingBox) {
    Transfer transfer;
    transfer.platform.WriteFile("EP1.PV", "one\r\ntwo\r\n");
    // The device also answers each of the two lines by itself, which makes three ACKs for two
    // lines, one more than was sent.
    transfer.platform.Device().Schedule(36000.04, "\x06");  // a second ACK, within the listen after the last line
    transfer.platform.Press({Key::Enter, Key::Enter});
    DownloadList(transfer.state);
    EXPECT_EQ(transfer.SentLines(), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(transfer.ScreenShows("The Parvane acknowledged 1 time more than lines were sent"));
}

TEST(DownloadList, ACtrlZIsDataUnlessItIsTheFilesLastByte) {
    Transfer transfer;
    // Byte 1a stands inside a line, alone on a line, and as the file's last byte. The first two
    // are sent as text, and the last one is dropped without making a fourth line.
    transfer.platform.WriteFile("EP1.PV", "one\x1atwo\r\n\x1a\r\nthree\r\n\x1a");
    transfer.platform.Press({Key::Enter, Key::Enter});
    DownloadList(transfer.state);
    EXPECT_EQ(transfer.SentLines(), (std::vector<std::string>{"one\x1atwo", "\x1a", "three"}));
    EXPECT_EQ(transfer.platform.Text(25, 34, 13), " Hit any key ");
}

// What the upload writes, the list download sends back byte for byte.
TEST(DownloadList, AnUploadedLineOfEveryByteGoesBackUnchanged) {
    std::string everyByte;
    // CR and LF are left out because they end a line; the other 254 values, zero and 1a among
    // them, make up one line.
    for (int value = 0; value < 256; ++value)
        if (value != CR && value != LF) everyByte += static_cast<char>(value);
    Transfer transfer;
    // The upload offers a name made from the current file, so confirming it turns SHOW.EDL into
    // SHOW.pv.
    transfer.state.currentFile = "SHOW.EDL";
    transfer.platform.Device().list = {everyByte, "after it"};
    transfer.platform.Press({Key::Enter, Key::Enter});  // the name, "Hit any Key"
    UploadList(transfer.state);
    // An ASSERT, because the download below reads this file and its result would mean nothing if
    // the upload had gone wrong.
    ASSERT_EQ(transfer.platform.ReadFile("SHOW.pv"), everyByte + "\r\nafter it\r\n");
    // Clears what the upload put on the wire, so that the check below sees the download alone.
    transfer.platform.Device().sent.clear();
    transfer.platform.Press({Key::Enter, Key::Enter});
    DownloadList(transfer.state);
    EXPECT_EQ(transfer.SentLines(), (std::vector<std::string>{everyByte, "after it"}));
    EXPECT_TRUE(transfer.reports.empty());
}

// ---------------------------------------------------------------- timecode-text download

std::vector<std::string> RunTimecodeText(Transfer& transfer, const std::string& contents) {
    transfer.platform.WriteFile("TIMES.TXT", contents);
    transfer.ChooseAndConfirm();
    transfer.platform.Press(Key::Enter);
    DownloadTimecodeText(transfer.state);
    return transfer.SentLines();
}

TEST(DownloadTimecodeText, CompletesShortTimecodesFromTheOneBefore) {
    Transfer transfer;
    // The missing digits come from the front of the completed timecode before. 12:05 gives 1205,
    // and 1000 from 10000000 makes 10001205; 3:10 gives 310, and 10001 from that makes 10001310,
    // which is 10:00:13:10.
    EXPECT_EQ(RunTimecodeText(transfer, "10:00:00:00\r\n12:05\r\n3:10\r\n"),
              (std::vector<std::string>{"01001 10:00:00:00 080 04 ", "01002 10:00:12:05 080 04 ",
                                        "01003 10:00:13:10 080 04 "}));
    EXPECT_EQ(transfer.platform.Text(25, 34, 13), " Hit any key ");
}

TEST(DownloadTimecodeText, TakesTheFirstTimecodeOfEachLine) {
    struct Case {
        const char* what;
        std::string line;
        std::string sent;  // empty: nothing sent
        // Independent of sent: a scan that stops at a bad character shows "No Code" and still
        // sends the digits it had by then. 10:00:0A:00 gives 10000, filled up to 00010000.
        bool noCode;
    };
    const Case cases[] = {
        {"first line: completed with zeros", "12:05", "00:00:12:05", false},
        {"a title without a colon", "SCENE ONE", "", false},
        {"the scan starts at the m of Time", "Time: 10:00:00:00", "", true},
        {"two before the colon, up to a blank", "Shot 4  01:02:03:04 take 2", "01:02:03:04", false},
        {"a letter inside ends the scan", "10:00:0A:00", "00:01:00:00", true},
        {"dots alone are no timecode", "10.00.00.00", "", false},
        {"dots after a colon are passed over", "10:00.00.00", "10:00:00:00", false},
        {"semicolons, dashes, slashes and tabs are passed over", "1:0;0-1/2\t3", "00:10:01:23", false},
        {"a colon at the start", ":5", "00:00:00:05", false},
        {"blanks before the first digit are passed over", "T  :12:00", "00:00:12:00", false},
        {"a byte of 128 or more", "01:02\x82", "00:00:01:02", true},
    };
    for (const Case& c : cases) {
        // A new session each time, so every line is the first of its download and is completed
        // with zeros, not from the case before.
        Transfer transfer;
        const auto sent = RunTimecodeText(transfer, c.line + "\r\n");
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty()) << c.what;
        } else {
            EXPECT_EQ(sent, std::vector<std::string>{"01001 " + c.sent + " 080 04 "}) << c.what;
        }
        EXPECT_EQ(transfer.ScreenShows("No Code"), c.noCode) << c.what;
        EXPECT_TRUE(transfer.reports.empty()) << c.what;
    }
}

TEST(DownloadTimecodeText, MoreThanEightDigitsAreReportedAndAllOfThemKept) {
    Transfer transfer;
    // The first line has ten digits: it is reported, and its first eight make the timecode. The
    // next line has three and takes the first five of the one before, so 10000 and 510 make
    // 10:00:05:10.
    EXPECT_EQ(RunTimecodeText(transfer, "10:00:00:00:12\r\n5:10\r\n"),
              (std::vector<std::string>{"01001 10:00:00:00 080 04 ", "01002 10:00:05:10 080 04 "}));
    EXPECT_EQ(transfer.reports, std::vector<int>{Failure::IllegalCall});
}

TEST(DownloadTimecodeText, EventNumbersPast999KeepTheirFirstThreeDigits) {
    Transfer transfer;
    std::string contents;
    for (int i = 0; i < 1001; ++i) contents += "00:00:00:01\r\n";
    const auto sent = RunTimecodeText(transfer, contents);
    // An ASSERT, since the checks below index up to 1000. Index i holds event i + 1, and its
    // number stands after the two characters of the group.
    ASSERT_EQ(sent.size(), 1001u);
    EXPECT_EQ(sent[8].substr(2, 3), "009");
    EXPECT_EQ(sent[98].substr(2, 3), "099");
    EXPECT_EQ(sent[998].substr(2, 3), "999");
    EXPECT_EQ(sent[999].substr(2, 3), "100");
    EXPECT_EQ(sent[1000].substr(2, 3), "100");
}

TEST(DownloadTimecodeText, TheCountEndsAtItsWidthWithOneMessage) {
    Transfer transfer;
    std::string contents;
    // Two lines more than the count can hold, so that the download stops because of the count and
    // not because the file is at its end.
    for (int i = 0; i < 32769; ++i) contents += "1:00\r\n";
    transfer.platform.WriteFile("TIMES.TXT", contents);
    transfer.ChooseAndConfirm();  // no key for a closing message: none may come
    DownloadTimecodeText(transfer.state);
    // 32767 is the largest value of a signed 16-bit count. The step beyond it is reported as an
    // overflow, and no further line goes out.
    EXPECT_EQ(transfer.SentLines().size(), 32767u);
    EXPECT_EQ(transfer.reports, std::vector<int>{Failure::Overflow});
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(DownloadTimecodeText, EscAtTheGroupPromptOpensNothing) {
    Transfer transfer;
    transfer.platform.WriteFile("TIMES.TXT", "10:00:00:00\r\n");
    // Enter takes the file and Esc leaves the first prompt, so the text file is never opened and
    // only the channel stays open.
    transfer.platform.Press({Key::Enter, Key::Esc});
    DownloadTimecodeText(transfer.state);
    EXPECT_TRUE(transfer.platform.Device().sent.empty());
    EXPECT_EQ(OpenFileCount(), 1);
}

TEST(TimecodeText, PiecesOnTheirOwn) {
    EXPECT_EQ(EventNumberText(1), "001");
    EXPECT_EQ(EventNumberText(12), "012");
    EXPECT_EQ(EventNumberText(1000), "100");
    EXPECT_EQ(EventNumberText(32767), "327");
    // Four digits are given, so the first four of the earlier timecode go in front. With no digits
    // the earlier one comes back whole, and more than eight throw.
    EXPECT_EQ(CompleteDigits("1205", "10000000"), "10001205");
    EXPECT_EQ(CompleteDigits("", "12345678"), "12345678");
    EXPECT_THROW(CompleteDigits("123456789", "00000000"), PlatformError);
    // Ten digits are accepted here, and the two after the eighth are left out of the timecode.
    EXPECT_EQ(FormTimecode("1000000012"), "10:00:00:00");
    // The scan begins two characters before the first colon, so the 4 of "Shot 4" is not among the
    // digits, and it ends at the blank after the frames.
    const TimecodeScan scan = ScanTimecode("Shot 4  01:02:03:04 take 2");
    EXPECT_TRUE(scan.hasColon);
    EXPECT_EQ(scan.digits, "01020304");
    EXPECT_FALSE(scan.noCode);
    EXPECT_FALSE(ScanTimecode("no colon").hasColon);
}

}  // namespace
}  // namespace pv
