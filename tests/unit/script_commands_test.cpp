// The commands without the screen: the same list lines on the wire as the
// screen's transfer keys, the reports with file and line, the key names, the
// kinds by extension, the exit statuses, and the console that turns Ctrl-C
// into Esc.
#include "commands/command_context.h"
#include "commands/command_key.h"
#include "vedoze/device_link.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "platform/error_trap.h"
#include "platform/platform_error.h"
#include "platform/serial/serial_port.h"
#include "tests/support/disc_full.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_platform.h"
#include "vedoze/downloads.h"
#include "vedoze/upload.h"
#include "platform/terminal/headless_console.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// The reports count lines from 1 with the title and the AF line included, so the line that ends
// after its source times is the fifth; hence CUTS.EDL:5 in the expected reports.
const std::string Edl =
    "TITLE: SHOW\r\n"
    "001  AX       V     C        01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"
    "AF: note\r\n"
    "002  BL       V     D    030 01:00:10:00 01:00:12:00 10:00:05:00 10:00:07:00\r\n"
    "003  AX       V     C        01:00:20:00 01:00:25:00\r\n"  // short: reported, still sent
    " 09  AX       V     C        01:00:00:00 01:00:05:00 11:00:00:00 11:00:05:00\r\n";
const std::string List = "01001 10:00:00:00 080 04 \r\n\r\n  01002 SC\x82NE \r\n";
const std::string Text = "Show\r\n10:00:00:00\r\nTime: 10:00:01:00\r\n12:05\r\n10:00:0A:00\r\n12:34:56:78:9\r\n";

// One run of a transfer: the bytes on the wire and in the send log.
struct Wire {
    std::string sent;
    std::string sendLog;
};

struct Case {
    const char* file;
    const std::string* contents;
    TransferKind kind;
    std::string tempo;       // "" keeps the prompt's value
    std::string reports;     // what the command writes on stderr
};

// The platform argument is not read. It makes each caller have a TestPlatform standing before the
// channel is opened, as the bytes sent are looked up on that platform's device afterwards.
ProgramState StateOn(TestPlatform&) {
    ProgramState state;
    state.portName = "com1:";
    OpenDeviceChannel(state);
    return state;
}

// The screen: the key's transfer with its file choice and prompts answered.
Wire ScreenSend(const Case& c) {
    TestPlatform platform;
    platform.WriteFile(c.file, *c.contents);
    Trap().Reset();
    Trap().ArmMainTrap();
    Trap().SetMessageHandler([](int) {});
    ProgramState state = StateOn(platform);
    state.currentFile = c.file;
    // The answers are queued before the transfer starts, as it runs to its end inside one call,
    // and they follow the order of the questions. A list takes Enter for the file and Enter for
    // the closing message; for the other kinds Enter, the tempo (nothing typed keeps the value)
    // and two more Enters come between.
    platform.Press(Key::Enter);  // the file the list starts on
    if (c.kind != TransferKind::List) {
        platform.Press(Key::Enter);
        if (!c.tempo.empty()) platform.Type(c.tempo);
        platform.Press({Key::Enter, Key::Enter});
    }
    platform.Press(Key::Enter);  // the closing message
    if (c.kind == TransferKind::Edl) DownloadEdl(state);
    if (c.kind == TransferKind::List) DownloadList(state);
    if (c.kind == TransferKind::Text) DownloadTimecodeText(state);
    // A key left over means that fewer questions were asked than answered, so the answers may have
    // gone to the wrong prompts.
    EXPECT_EQ(platform.KeysLeft(), 0u) << c.file;
    const bool logged = std::filesystem::exists(platform.Root() / "test.tmp");
    return {platform.Device().sent, logged ? platform.ReadFile("test.tmp") : ""};
}

// The command: no key at all, the settings given, the reports on a stream.
Wire CommandSend(const Case& c, std::string& reports, int& status) {
    TestPlatform platform;
    platform.WriteFile(c.file, *c.contents);
    Trap().Reset();
    Trap().ArmMainTrap();
    std::ostringstream errors;
    {
        // The flags are the progress line, off, and quiet, on, so that failure reports alone reach
        // the stream and it can be compared as a whole.
        CommandFrontEnd frontEnd(errors, false, true);
        ProgramState state = StateOn(platform);
        if (!c.tempo.empty()) state.tempo = c.tempo;
        // Comes before the send because the reports take the file's name from the front end. The 0
        // stands where other tests give the total for the progress line, which is off here.
        frontEnd.BeginFile(c.file, c.kind, 0);
        state.currentFile = c.file;
        SendFile(state, c.kind, "test.tmp");
        status = frontEnd.Status();
    }
    // Read after the block has ended, so that whatever the front end may write while it is
    // destroyed is included.
    reports = errors.str();
    EXPECT_EQ(platform.KeysLeft(), 0u) << c.file;
    const bool logged = std::filesystem::exists(platform.Root() / "test.tmp");
    return {platform.Device().sent, logged ? platform.ReadFile("test.tmp") : ""};
}

TEST(ScriptCommands, SendPutsTheScreensBytesOnTheWireAndReportsTheSameBadLines) {
    const std::vector<Case> cases{
        {"CUTS.EDL", &Edl, TransferKind::Edl, "", "pvzade: CUTS.EDL:5: Error type 5\n"},
        {"CUTS.EDL", &Edl, TransferKind::Edl, "120", "pvzade: CUTS.EDL:5: Error type 5\n"},
        {"SHOW.PV", &List, TransferKind::List, "", ""},
        {"TIMES.TXT", &Text, TransferKind::Text, "",
         "pvzade: TIMES.TXT:3: error: No Code\npvzade: TIMES.TXT:5: error: No Code\npvzade: TIMES.TXT:6: Error type 5\n"},
    };
    for (const Case& c : cases) {
        const Wire screen = ScreenSend(c);
        std::string reports;
        int status = 0;
        const Wire command = CommandSend(c, reports, status);
        // Without this, two runs that both sent nothing would pass the comparison below.
        EXPECT_FALSE(screen.sent.empty()) << c.file;
        EXPECT_EQ(command.sent, screen.sent) << c.file << " " << c.tempo;
        EXPECT_EQ(command.sendLog, screen.sendLog) << c.file;
        EXPECT_EQ(reports, c.reports) << c.file;
        EXPECT_EQ(status, c.reports.empty() ? 0 : 1) << c.file;
    }
}

TEST(ScriptCommands, NoAnswerIsReportedAtItsLineAndEndsTheFile) {
    TestPlatform platform;
    platform.WriteFile("SHOW.PV", List);
    platform.Device().autoAck = false;
    Trap().Reset();
    Trap().ArmMainTrap();
    std::ostringstream errors;
    CommandFrontEnd frontEnd(errors, false, false);
    ProgramState state = StateOn(platform);
    frontEnd.BeginFile("SHOW.PV", TransferKind::List, 0);
    state.currentFile = "SHOW.PV";
    SendFile(state, TransferKind::List, "test.tmp");
    frontEnd.EndFile();
    // One line, sent once: the second is never tried, which is why the summary says "of 1 line"
    // for a file with two. The literal is split after \xB1 because a hex escape would run on into
    // the digits that follow.
    EXPECT_EQ(platform.Device().sent, "\xB1" "01001 10:00:00:00 080 04 \r\n");
    EXPECT_TRUE(frontEnd.NoAnswer());
    EXPECT_EQ(frontEnd.Status(), ExitStatus::Failed);
    // The line that was never acknowledged is not counted as one the Parvane has.
    EXPECT_EQ(errors.str().rfind("pvzade: SHOW.PV:1: No Answer from Video Parvane\n"
                                 "pvzade: SHOW.PV: 0 of 1 line acknowledged in ", 0), 0u)
        << errors.str();
}

TEST(ScriptCommands, AFileThatCannotBeReadIsAFileFailure) {
    TestPlatform platform;
    Trap().Reset();
    Trap().ArmMainTrap();
    ProgramState state = StateOn(platform);
    std::ostringstream errors;
    CommandFrontEnd frontEnd(errors, false, true);
    // GONE.PV was never written to the platform. Its report has no line number since no line was
    // read, and the device, though open, gets no byte.
    frontEnd.BeginFile("GONE.PV", TransferKind::List, 0);
    state.currentFile = "GONE.PV";
    SendFile(state, TransferKind::List, "test.tmp");
    EXPECT_EQ(errors.str(), "pvzade: GONE.PV: File not found\n");
    EXPECT_EQ(frontEnd.Status(), ExitStatus::FileTrouble);
    EXPECT_EQ(platform.Device().sent, "");
}

TEST(ScriptCommands, TheProgressLineCountsTowardsTheTotalAndGoesBeforeAReport) {
    TestPlatform platform;
    platform.WriteFile("SHOW.PV", List);
    Trap().Reset();
    Trap().ArmMainTrap();
    std::ostringstream errors;
    {
        CommandFrontEnd frontEnd(errors, true, false);
        ProgramState state = StateOn(platform);
        frontEnd.BeginFile("SHOW.PV", TransferKind::List, 2);
        state.currentFile = "SHOW.PV";
        SendFile(state, TransferKind::List, "test.tmp");
        // Reported after the last line was read, so it carries the number 3, with the blank line
        // counted, while the summary still says 2 of 2.
        frontEnd.Report("something", ExitStatus::Failed);
        frontEnd.EndFile();
    }
    const std::string shown = errors.str();
    // With position 0, rfind looks at the very start of the text alone, so a result of 0 means
    // "begins with". What follows the prefix is left out of the comparison.
    EXPECT_EQ(shown.rfind("\rSHOW.PV: 0 of 2 lines, ", 0), 0u) << shown;
    // The line is wiped before the report, so the report stands on a line of its own.
    EXPECT_NE(shown.find("\r\x1b[Kpvzade: SHOW.PV:3: something\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("pvzade: SHOW.PV: 2 of 2 lines acknowledged in "), std::string::npos) << shown;
}

// A stream without a buffer: each piece it is handed is one write.
class CountingBuffer : public std::streambuf {
public:
    std::vector<std::string> pieces;

protected:
    // No put area is ever set, so a string written to the stream arrives here directly and its
    // boundaries are kept. Returning count tells the stream that everything was taken.
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pieces.emplace_back(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) pieces.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }
};

TEST(ScriptCommands, EachReportIsOneWriteAndQuietKeepsOnlyFailures) {
    TestPlatform platform;
    Trap().Reset();
    for (const bool quiet : {false, true}) {
        CountingBuffer buffer;
        std::ostream errors(&buffer);
        {
            CommandFrontEnd frontEnd(errors, !quiet, quiet);
            frontEnd.AskWidthWith([] { return 60; });
            frontEnd.BeginFile("SHOW.EDL", TransferKind::Edl, 2);
            frontEnd.LineRead("001 AX V C 01:00:00:00");
            // Graded with false makes a warning, with true an error. The warning comes with Done
            // and leaves the status at 0; the error's Failed raises it to 1.
            frontEnd.Report(Graded("looks wrong", false), ExitStatus::Done);
            EXPECT_EQ(frontEnd.Status(), 0);
            frontEnd.Report(Graded("Error type 5: short", true), ExitStatus::Failed);
            EXPECT_EQ(frontEnd.Status(), 1);
        }
        // The error has no wipe in front even when progress is shown: the warning's write has
        // already cleared the line and nothing redraws it in between. So the run with progress
        // gives three pieces and the quiet run one.
        std::vector<std::string> expected{"pvzade: SHOW.EDL:1: error: Error type 5: short\n"};
        if (!quiet) {
            // The progress line, then each report with the progress line's wipe in its one write.
            ASSERT_FALSE(buffer.pieces.empty());
            EXPECT_EQ(buffer.pieces.front().rfind("\rSHOW.EDL: 0 of 2 lines", 0), 0u) << buffer.pieces.front();
            buffer.pieces.erase(buffer.pieces.begin());
            expected.insert(expected.begin(), "\r\x1b[Kpvzade: SHOW.EDL:1: warning: looks wrong\n");
        }
        EXPECT_EQ(buffer.pieces, expected) << quiet;
    }
}

TEST(ScriptCommands, KeyNamesSendWhatTheCommandLoopSends) {
    // Several words make several commands, each with its own line end. "standard" takes the next
    // word as its argument and sends a digit after a blank: 25 gives 0, 30 gives 1, 24 gives 2 and
    // drop gives 3. Upper and lower case are alike.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"space"}, "\xC1\r\n"},
        {{"plus", "minus"}, "\xBF\r\n\xC0\r\n"},
        {{"up", "down", "delete"}, "\xBD\r\n\xBE\r\n\xB8\r\n"},
        {{"wipe-on", "wipe-off", "data-on", "data-off"}, "\xB9\r\n\xBA\r\n\xBB\r\n\xBC\r\n"},
        {{"delete-all"}, "\xC2\r\n"},
        {{"standard", "25", "standard", "30", "standard", "24", "STANDARD", "Drop"},
         "\xB5 0\r\n\xB5 1\r\n\xB5 2\r\n\xB5 3\r\n"},
    };
    for (const auto& [words, wire] : cases) {
        TestPlatform platform;
        ProgramState state = StateOn(platform);
        std::string bad;
        const auto commands = ParseKeyCommands(words, bad);
        ASSERT_TRUE(commands) << words.front();
        for (const KeyCommand& command : *commands) SendKeyCommand(state, command);
        EXPECT_EQ(platform.Device().sent, wire) << words.front();
    }
    // One bad word refuses the whole list, even after a good one, and is handed back to the
    // caller. "standard" comes back with its argument, so a missing argument leaves "standard "
    // with the blank at its end.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad{
        {{"space", "wipe"}, "wipe"}, {{"standard"}, "standard "}, {{"standard", "26"}, "standard 26"},
        {{"cmdspace"}, "cmdspace"}, {{"data_on"}, "data_on"},
    };
    for (const auto& [words, word] : bad) {
        std::string badWord;
        EXPECT_FALSE(ParseKeyCommands(words, badWord)) << word;
        EXPECT_EQ(badWord, word);
    }
}

TEST(ScriptCommands, KindsFollowTheExtensionAsTheKeysDo) {
    // The last extension decides, in upper or lower case: show.pv.bak is no list, and the dot in
    // the folder name dir.edl does not count. A name without a dot, even "edl" itself, is text.
    const std::vector<std::pair<std::string, TransferKind>> cases{
        {"CUTS.EDL", TransferKind::Edl}, {"cuts.edl", TransferKind::Edl},   {"a.b.Edl", TransferKind::Edl},
        {"SHOW.PV", TransferKind::List}, {"dir.edl/show.pv", TransferKind::List},
        {"times.txt", TransferKind::Text}, {"list", TransferKind::Text},   {"show.pv.bak", TransferKind::Text},
        {"edl", TransferKind::Text},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(KindForFile(name), kind) << name;
}

TEST(ScriptCommands, FailuresOfFilesAndOfTheLineGiveTheirStatus) {
    const std::vector<std::pair<int, int>> cases{
        {Failure::FileNotFound, 4}, {Failure::PathNotFound, 4}, {Failure::PathFileAccessError, 4},
        {Failure::DiskFull, 4},     {Failure::IllegalCall, 1},  {Failure::DeviceIoError, 1},
        {Failure::CommBufferOverflow, 1}, {Failure::OutOfStringSpace, 1},
    };
    for (const auto& [number, status] : cases) EXPECT_EQ(StatusForFailure(number), status) << number;
}

TEST(ScriptCommands, TheHeadlessConsoleAnswersEscOnceCtrlCWasPressed) {
    // Has to be alive before SIGINT is raised: the signal's default action would end the test
    // program.
    InterruptWatch interrupts;
    HeadlessConsole console(interrupts);
    EXPECT_EQ(console.ReadKey(0), "");
    EXPECT_FALSE(console.WaitForKeyOr(-1, 10));
    // A question nobody can see is left at once, never waited on.
    EXPECT_EQ(console.ReadKey(-1), "\x1b");
    std::raise(SIGINT);
    EXPECT_TRUE(interrupts.Interrupted());
    // The interrupt ends this wait at once; the limit is long so that a wait that ran its full
    // time would be noticed.
    EXPECT_TRUE(console.WaitForKeyOr(-1, 60000));
    EXPECT_EQ(console.ReadKey(0), "\x1b");
    // Reading Esc does not use the interrupt up, so a later question gets the same answer.
    EXPECT_EQ(console.ReadKey(0), "\x1b");
}

TEST(ScriptCommands, CtrlCBeforeALineStopsTheSendThere) {
    TestPlatform platform;
    platform.WriteFile("SHOW.PV", List);
    Trap().Reset();
    Trap().ArmMainTrap();
    ProgramState state = StateOn(platform);
    InterruptWatch interrupts;
    Backends().console = std::make_unique<HeadlessConsole>(interrupts);
    std::ostringstream errors;
    CommandFrontEnd frontEnd(errors, false, true);
    frontEnd.BeginFile("SHOW.PV", TransferKind::List, 0);
    state.currentFile = "SHOW.PV";
    // Raised before the send starts, so not even the first line goes out. Being stopped this way
    // is no failure, and the status stays 0.
    std::raise(SIGINT);
    SendFile(state, TransferKind::List, "test.tmp");
    EXPECT_EQ(platform.Device().sent, "");
    EXPECT_EQ(frontEnd.Status(), 0);
}

// The summary counts what the Parvane acknowledged of the lines tried, and
// for a fetch what reached the file; a line too long is reported as itself.
TEST(ScriptCommands, CountsAndReportsSayWhatTheDeviceAndTheDiscHave) {
    const std::string tooLong(LongestText + 1, 'x');
    struct Counted {
        const char* what;
        bool fetch;
        std::string file;                // the list sent
        std::vector<std::string> upload; // the Parvane's list fetched
        bool ack;
        std::size_t discBytes;           // 0: room for everything
        std::string reports;             // stderr without the seconds of the summary
        std::string stored;              // the file fetched
    };
    // Expected texts that end in " in" stop where the seconds of the summary begin. On the full
    // disc, room for 10 bytes is just "line one" and its line end, 8 + 2, so the second line fails
    // and the stored file keeps the first one whole.
    const Counted cases[] = {
        {"all acknowledged", false, List, {}, true, 0, "pvzade: SHOW.PV: 2 of 2 lines acknowledged in", ""},
        {"never acknowledged", false, List, {}, false, 0,
         "pvzade: SHOW.PV:1: No Answer from Video Parvane\npvzade: SHOW.PV: 0 of 1 line acknowledged in", ""},
        {"first line too long", false, tooLong + "\r\nAB\r\n", {}, true, 0,
         "pvzade: SHOW.PV:1: Out of String Space\n", ""},
        {"third line too long", false, "A\r\nB\r\n" + tooLong + "\r\n", {}, true, 0,
         "pvzade: SHOW.PV:3: Out of String Space\n", ""},
        {"fetch of one line", true, "", {"01001 10:00:00:00 080 04 "}, true, 0,
         "pvzade: SHOW.pv: 1 line stored in", "01001 10:00:00:00 080 04 \r\n"},
        {"fetch onto a full disc", true, "", {"line one", "line two", "line three"}, true, 10,
         "pvzade: SHOW.pv:2: Disk Full\npvzade: SHOW.pv: 1 line stored in", "line one\r\n"},
        {"fetch of a line too long", true, "", {"line one", tooLong}, true, 0,
         "pvzade: SHOW.pv:2: Out of String Space\npvzade: SHOW.pv: 1 line stored in", "line one\r\n"},
    };
    for (const Counted& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlatform platform;
        if (!c.fetch) platform.WriteFile("SHOW.PV", c.file);
        platform.Device().autoAck = c.ack;
        platform.Device().list = c.upload;
        Trap().Reset();
        Trap().ArmMainTrap();
        std::ostringstream errors;
        {
            CommandFrontEnd frontEnd(errors, false, false);
            ProgramState state = StateOn(platform);
            if (c.fetch) {
                frontEnd.BeginFetch("SHOW.pv");
                // Declared outside the condition so that the limit lasts until the fetch is over;
                // with discBytes 0 it stays empty and nothing is limited.
                std::optional<test::DiscFullAfter> full;
                if (c.discBytes) full.emplace(c.discBytes);
                FetchListOnArrival(state, "SHOW.pv", [] { return true; }, 0);
            } else {
                frontEnd.BeginFile("SHOW.PV", TransferKind::List, 0);
                state.currentFile = "SHOW.PV";
                SendFile(state, TransferKind::List, "test.tmp");
            }
            if (c.reports.ends_with(" in")) frontEnd.EndFile();
        }
        EXPECT_EQ(errors.str().substr(0, c.reports.size()), c.reports) << errors.str();
        if (c.fetch) {
            EXPECT_EQ(platform.ReadFile("SHOW.pv"), c.stored);
        }
    }
}

// A reception with a limit ends once nothing has come for that long, on the
// clock's own time: bytes that keep coming keep it going.
TEST(ScriptCommands, AFetchGivesUpAfterItsTimeWithoutAByte) {
    struct Timed {
        const char* what;
        std::vector<std::pair<double, std::string>> arrivals;  // seconds after the start
        UploadEnd end;
        double endsAfter;  // seconds after the start
        std::vector<std::string> stored;
    };
    // The 10 s start anew with each arrival: bytes at 6 and 12 put the end at 22. In the last case
    // both gaps are 9 s, so the wait never runs out, and the \x04 ends the list at 18.
    const Timed cases[] = {
        {"silent", {}, UploadEnd::Silent, 10.0, {}},
        {"a line every 6 s, then silence", {{6, "A\r\n"}, {12, "B\r\n"}}, UploadEnd::Silent, 22.0, {"A", "B"}},
        {"slow but ending", {{9, "A\r\n"}, {18, "B\r\n\x04"}}, UploadEnd::Eot, 18.0, {"A", "B"}},
    };
    for (const Timed& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlatform platform;
        Trap().Reset();
        Trap().ArmMainTrap();
        ProgramState state = StateOn(platform);
        // The device does not answer the request by itself, so the scheduled bytes are the whole
        // reception.
        platform.Device().answerUpload = false;
        const double start = platform.Now();
        for (const auto& [after, bytes] : c.arrivals) platform.Device().Schedule(start + after, bytes);
        std::vector<std::string> stored;
        const UploadEnd end = ReceiveList(state, [&](const std::vector<std::string>& lines) {
            stored.insert(stored.end(), lines.begin(), lines.end());
            return true;
        }, 10.0);
        EXPECT_EQ(end, c.end);
        EXPECT_GE(platform.Now() - start, c.endsAfter);
        // The half second leaves room for the steps in which the wait looks at the clock, and is
        // too small to hide a limit measured from the wrong moment.
        EXPECT_LT(platform.Now() - start, c.endsAfter + 0.5);
        EXPECT_EQ(stored, c.stored);
    }
}

TEST(ScriptCommands, ShortenInTheMiddleKeepsBothEndsAndWholeCharacters) {
    // The dots take three columns and the rest is shared, an odd character going to the front: 12
    // leaves 9, five before and four after; 11 leaves 8, four and four. With 3 columns nothing
    // would be left beside the dots, so the text is just cut.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases{
        {"show.pv", 7, "show.pv"},
        {"show.pv", 20, "show.pv"},
        {"/a/long/path/to/show.pv", 12, "/a/lo...w.pv"},
        {"/a/long/path/to/show.pv", 11, "/a/l...w.pv"},
        {"abcdef", 3, "abc"},
        {"abcdef", 0, ""},
        // UTF-8: counted and cut by characters, never inside one.
        {"\xC3\xA9t\xC3\xA9-\xC3\xA9t\xC3\xA9-\xC3\xA9t\xC3\xA9", 7, "\xC3\xA9t...t\xC3\xA9"},
    };
    for (const auto& [text, columns, shortened] : cases)
        EXPECT_EQ(ShortenInTheMiddle(text, columns), shortened) << text << " " << columns;
}

// Each redraw fits the terminal's width as it is then, less its last
// column, so an update never wraps onto a new row.
TEST(ScriptCommands, TheProgressLineFitsTheTerminal) {
    TestPlatform platform;
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "01" + std::to_string(100 + i) + " 10:00:00:00 080 04 \r\n";
    const std::string name = "/srv/projects/a-rather-long-show-name/episode-twelve/THE.PV";
    platform.WriteFile("THE.PV", lines);
    Trap().Reset();
    Trap().ArmMainTrap();
    std::ostringstream errors;
    int width = 40;
    {
        CommandFrontEnd frontEnd(errors, true, false);
        frontEnd.AskWidthWith([&] { return width; });
        ProgramState state = StateOn(platform);
        frontEnd.BeginFile(name, TransferKind::List, 30);
        width = 30;  // the window is made narrower during the send
        state.currentFile = "THE.PV";
        SendFile(state, TransferKind::List, "test.tmp");
    }
    const std::string shown = errors.str();
    std::size_t redraws = 0;
    // Each redraw starts with a carriage return and ends with the erase sequence, so the text
    // between the two is what stands on the line.
    for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
        const std::size_t end = shown.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos);
        const std::string drawn = shown.substr(at + 1, end - at - 1);
        if (drawn.empty()) continue;  // the wipe
        ++redraws;
        // The first redraw was made at width 40 and the later ones at 30, each less one column.
        // The text is ASCII, so bytes count as columns.
        EXPECT_LE(drawn.size(), redraws == 1 ? 39u : 29u) << drawn;
        EXPECT_NE(drawn.find("..."), std::string::npos) << drawn;
        EXPECT_NE(drawn.find(" of 30 lines"), std::string::npos) << drawn;
    }
    EXPECT_GE(redraws, 1u);
}

// The commands take no device word: the hint for a port left at its
// default names their option.
TEST(ScriptCommands, ThePortHintNamesTheOptionOfTheCommands) {
    const test::ScopedEnv unset("PVZADE_COM2", nullptr);
    EXPECT_EQ(ParseSerialSettings("com2: 9600,N,8,1", OtherDeviceByPort).deviceSource,
              "the default; set PVZADE_COM2 or name another with --port");
    EXPECT_EQ(ParseSerialSettings("com2: 9600,N,8,1").deviceSource,
              "the default; set PVZADE_COM2 or give the device path as an argument");
}

}  // namespace
}  // namespace pv
