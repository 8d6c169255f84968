// `check` against the send: the lines it prints are the wire lines of the
// same file sent to the scripted Parvane, for every kind; what it shows on a
// terminal; the values the command line takes for the screen's prompts; the
// send log beside a hard link; and the "already open" test by identity.
#include "commands/command_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "platform/terminal/headless_console.h"
#include "tests/support/test_platform.h"
#include "tests/support/temp_folder.h"
#include "vedoze/device_link.h"
#include "vedoze/downloads.h"
#include "commands/script_commands.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
namespace Key = test::Key;
using test::TestPlatform;

// Splits at LF alone, so a CR before it stays in the line. "a\nb" and "a\nb\n" both give two
// lines, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What one send leaves behind. An empty sendLog can mean that no log was there or that the log
// holds nothing.
struct Sent {
    std::vector<std::string> wire;
    std::string reports;
    std::string sendLog;
    int status = 0;
};

// `send` of one file on the scripted platform, as the command runs it.
Sent SendOnce(TestPlatform& platform, const std::string& name, TransferKind kind, const SendSettings& settings) {
    // Many sends run in one test process, so each begins with the trap reset and armed again
    // before the device channel is opened.
    Trap().Reset();
    Trap().ArmMainTrap();
    std::ostringstream errors;
    Sent sent;
    {
        // The front end is given a reference to errors, which is declared outside this block and
        // so outlives it. The status is read while the front end still exists, the reports once it
        // has gone.
        CommandFrontEnd frontEnd(errors, false, true);
        ProgramState state;
        state.portName = "com1:";
        OpenDeviceChannel(state);
        ApplySettings(state, settings);
        frontEnd.BeginFile(name, kind, 0);
        state.currentFile = name;
        SendFile(state, kind, "test.tmp");
        sent.status = frontEnd.Status();
        CloseFile();
    }
    // The device's record grows with each send and is not cleared here. A caller that sends twice
    // on one platform has to clear it in between, or wire holds the lines of both sends.
    sent.wire = test::ListLinesOnTheWire(platform.Device().sent);
    sent.reports = errors.str();
    // This reads whatever stands at the log's name, also a file that was there before the send.
    // When the EDL itself is named test.tmp, sendLog holds the EDL.
    if (fs::exists(platform.Root() / "test.tmp")) sent.sendLog = platform.ReadFile("test.tmp");
    return sent;
}

struct Checked {
    std::string lines;
    std::string reports;
    CheckResult result;
};

// The counterpart of SendOnce without a scripted platform: it takes a host path, not a name on
// drive C:, and collects the printed lines and the reports in separate streams, so that a test can
// compare them apart.
Checked CheckOnce(const fs::path& file, TransferKind kind, const SendSettings& settings, bool terminal = false) {
    InterruptWatch interrupts;
    std::ostringstream lines;
    std::ostringstream reports;
    CheckOutput output{&lines, reports, terminal, false};
    Checked checked;
    checked.result = CheckFile(file.string(), kind, settings, interrupts, output);
    checked.lines = lines.str();
    checked.reports = reports.str();
    return checked;
}

// A blank line, leading spaces, a byte above 127, an escape sequence, a 0x1A in the middle and one
// at the end. The literal is split after \x1a because a hex escape takes in every hex digit that
// follows: joined up, the "da" of "data" would become part of it.
const std::string List = "01001 10:00:00:00 080 04 \r\n\r\n  01002 SC\x82NE \x1b[2J\r\n\x1a" "data\r\nlast\x1a";
// Times in several shapes: alone on a line, after a word, with two fields, with a letter among the
// digits, with a fifth field and with a one-digit hour. The last line has no end.
const std::string Text = "Show\r\n10:00:00:00\r\nTime: 10:00:01:00\r\n12:05\r\n10:00:0A:00\r\n12:34:56:78:9\r\n3:10";
const std::string ShortEdl =
    "TITLE: X\r\n0001  AX V C 01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"
    "002  AX V C 01:00:00:00 01:00:05:00\r\n1 CLPA V C     113 170 0  57\r\n"
    "037  051   V     K O  000 01:07:39:05 01:07:39:24 01:00:36:08 01:00:36:27\n1000 AX V C 1 2 3 4\r";

TEST(Check, PrintsTheWireLinesOfTheSendForEveryKind) {
    struct Case {
        std::string name;
        std::string contents;
        TransferKind kind;
    };
    std::vector<Case> cases{{"SHOW.PV", List, TransferKind::List},
                            {"TIMES.TXT", Text, TransferKind::Text},
                            {"SHORT.EDL", ShortEdl, TransferKind::Edl}};
    // Every entry of the folder becomes a case, so an EDL added there is compared without a change
    // here.
    for (const auto& entry : fs::directory_iterator(PVZADE_FIXTURES_DIR "/edl"))
        cases.push_back({entry.path().filename().string(), test::FileBytes(entry.path()), TransferKind::Edl});
    SendSettings settings;
    settings.group = "7";
    settings.tempo = "120";
    // The platform is made anew for each case, so the device's record holds the lines of this one
    // file.
    for (const Case& c : cases) {
        TestPlatform platform;
        const fs::path file = platform.WriteFile(c.name, c.contents);
        const Sent sent = SendOnce(platform, c.name, c.kind, settings);
        const Checked checked = CheckOnce(file, c.kind, settings);
        // Two empty results would compare equal below, so a send that put nothing on the wire has
        // to fail here.
        EXPECT_FALSE(sent.wire.empty()) << c.name;
        EXPECT_EQ(Lines(checked.lines), sent.wire) << c.name;
        // What the send reports makes check fail as well; nothing is written.
        EXPECT_EQ(checked.result.status, sent.status) << c.name << "\n" << sent.reports << checked.reports;
        EXPECT_EQ(test::FileBytes(file), c.contents) << c.name;
    }
}

TEST(Check, EachBadLineHasOneReportWithItsCause) {
    test::TempFolder folder;
    const fs::path file = folder.Path() / "SHORT.EDL";
    { std::ofstream(file, std::ios::binary) << ShortEdl; }
    SendSettings settings;
    const Checked checked = CheckOnce(file, TransferKind::Edl, settings);
    const std::string name = file.string();
    EXPECT_EQ(Lines(checked.reports),
              (std::vector<std::string>{
                  "pvzade: " + name + ":3: error: Error type 5: the line ends before its record-in timecode",
                  "pvzade: " + name +
                      ":4: error: Error type 5: the line holds no timecode (frame counts?), so no record-in",
                  "pvzade: " + name + ":5: warning: record-in 01:00:36:08 is earlier than the one before it (line 2)",
                  "pvzade: " + name +
                      ":6: error: Error type 5: the line holds no timecode (frame counts?), so no record-in; "
                      "event number 1000 goes as 100 (the Parvane takes three digits)",
              }));
    EXPECT_EQ(checked.result.status, ExitStatus::Failed);
}

// Real exports and the fixtures in their styles: a report only where the
// Parvane would really get a line wrong, named here file by file.
TEST(Check, ExportsGiveNoFalseWarning) {
    // Keyed by file name without the folder, so a corpus file of the same name must give the same
    // reports. A file not listed must give none. Numbers are cut to their first three digits,
    // which is why 1000, 1001 and 1002 all go as 100.
    const std::map<std::string, std::vector<std::string>> expected{
        {"four_digit_events.edl",
         {":4: warning: event number 1000 goes as 100 (the Parvane takes three digits)",
          ":5: warning: event number 1001 goes as 100, as does event 1000 on line 4",
          ":6: warning: event number 1002 goes as 100, as does event 1000 on line 4"}},
        // Two cuts numbered 001, the second of no length: no dissolve pair.
        {"dissolve_test_fail.edl", {":5: warning: event number 001 again (first on line 3)"}},
    };
    std::vector<fs::path> folders{PVZADE_FIXTURES_DIR "/edl"};
    // The corpus is optional: with the variable unset, or naming something that is not a folder,
    // the fixtures alone are checked.
    if (const char* corpus = std::getenv("PVZADE_EDL_CORPUS"); corpus && fs::is_directory(corpus))
        folders.emplace_back(corpus);
    int files = 0;
    for (const fs::path& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (LowerAscii(entry.path().extension().string()) != ".edl") continue;
            ++files;
            const Checked checked = CheckOnce(entry.path(), TransferKind::Edl, SendSettings{});
            std::vector<std::string> wanted;
            if (const auto known = expected.find(entry.path().filename().string()); known != expected.end())
                for (const std::string& report : known->second)
                    wanted.push_back("pvzade: " + entry.path().string() + report);
            EXPECT_EQ(Lines(checked.reports), wanted) << entry.path();
            EXPECT_EQ(checked.result.status, 0) << entry.path();
        }
    }
    // Without a lower bound the test would pass with no file checked at all, for instance if the
    // fixture folder were empty.
    EXPECT_GE(files, 5);
}

// The second event's record-in, 10:00:00:00, lies before the first one's 10:00:05:00, which gives
// exactly one warning and no error. The same file then passes without strict and fails with it.
TEST(Check, StrictFailsOnAnyWarningAndLintOnlyWarningsDoNotOtherwise) {
    test::TempFolder folder;
    const fs::path file = folder.Path() / "LATE.EDL";
    {
        std::ofstream(file, std::ios::binary)
            << "001 AX V C 01:00:00:00 01:00:05:00 10:00:05:00 10:00:06:00\r\n"
               "002 AX V C 01:00:00:00 01:00:05:00 10:00:00:00 10:00:01:00\r\n";
    }
    SendSettings settings;
    Checked checked = CheckOnce(file, TransferKind::Edl, settings);
    EXPECT_EQ(checked.result.warnings, 1u);
    EXPECT_EQ(checked.result.status, 0);
    settings.strict = true;
    checked = CheckOnce(file, TransferKind::Edl, settings);
    EXPECT_EQ(checked.result.status, ExitStatus::Failed);
}

TEST(Check, ControlBytesReachATerminalShownSafelyAndAPipeUnchanged) {
    test::TempFolder folder;
    const fs::path file = folder.Path() / "SHOW.PV";
    { std::ofstream(file, std::ios::binary) << "A\x1b[2J\x07\x82\r\n"; }
    SendSettings settings;
    // On a terminal a control byte is shown as a caret and the character 64 places up: 0x1B
    // becomes ^[ and 0x07 becomes ^G. The byte 0x82 is written out in hex. Without a terminal the
    // same bytes come through as they are.
    EXPECT_EQ(CheckOnce(file, TransferKind::List, settings, true).lines, "A^[[2J^G\\x82\n");
    EXPECT_EQ(CheckOnce(file, TransferKind::List, settings, false).lines, "A\x1b[2J\x07\x82\n");
}

// ---------------------------------------------------------------- the values of the prompts

int RunCommand(std::vector<std::string> words) {
    // The program's name goes in before the pointers are gathered, since an insert can move the
    // strings that argv points into.
    words.insert(words.begin(), "pvzade");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    std::ostringstream swallowed;
    // Both streams write to a local buffer during the run. They must get their own buffers back
    // before this function returns, or they would be left pointing at one that is gone.
    auto* const old = std::cerr.rdbuf(swallowed.rdbuf());
    auto* const oldOut = std::cout.rdbuf(swallowed.rdbuf());
    const auto status = RunScriptCommand(static_cast<int>(argv.size()), argv.data());
    std::cerr.rdbuf(old);
    std::cout.rdbuf(oldOut);
    return status.value_or(-1);
}

TEST(Check, PromptValuesAreTakenAsTheScreensFieldsTakeThem) {
    test::TempFolder folder;
    const fs::path list = folder.Path() / "SHOW.PV";
    { std::ofstream(list, std::ios::binary) << "01001 10:00:00:00 080 04 \r\n"; }
    // Some values are too long for their field, such as 123 for a group of two digits. Others fit
    // and must be refused for what they hold: "-1", " 1", "1\r" and the two bytes \xc3\xa9 are
    // each two bytes long, so a check of the length alone would let them in.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"--group", "123"}, {"--group", "1200"}, {"--group", "abc"}, {"--group", ""},   {"--group", "1\r"},
        {"--group", "\x1b"}, {"--group", "\xc3\xa9"}, {"--group", "-1"}, {"--group", " 1"}, {"--tempo", "1200"},
        {"--tempo", "12a"},  {"--beat", "100"},       {"--beat", "\r"}, {"--standard", "50"},
    };
    // The port is a path in the temporary folder where nothing was made, so a value taken by
    // mistake would still not reach a real serial line.
    for (const auto& [option, value] : refused) {
        // A usage error: the command never runs, so nothing reaches a port.
        EXPECT_EQ(RunCommand({"send", option, value, "--port", (folder.Path() / "none").string(), list.string()}),
                  ExitStatus::Usage)
            << option << " " << value;
        EXPECT_EQ(RunCommand({"check", option, value, list.string()}), ExitStatus::Usage) << option << " " << value;
    }
    // The accepted values include the shortest and the widest a field holds: one and two digits
    // for the group, 1 and 999 for the tempo.
    for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
             {"--group", "1"}, {"--group", "12"}, {"--tempo", "1"}, {"--tempo", "999"}, {"--beat", "4"}})
        EXPECT_EQ(RunCommand({"check", option, value, list.string()}), ExitStatus::Done) << option << " " << value;
}

TEST(Check, AOneDigitValueGoesOnTheWireAsTypedAtThePrompt) {
    // The screen: each field emptied and "1" typed into it.
    TestPlatform screen;
    screen.WriteFile("A.EDL", "001 AX V C 01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n");
    Trap().Reset();
    Trap().ArmMainTrap();
    ProgramState state;
    state.portName = "com1:";
    OpenDeviceChannel(state);
    state.currentFile = "A.EDL";
    screen.Press(Key::Enter);
    // The widths of the group, tempo and beat fields in the order they are asked for. Del is
    // pressed once per column, so nothing of the value already there is left beside the "1".
    for (const int width : {2, 3, 2}) {
        for (int i = 0; i < width; ++i) screen.Press(Key::Del);
        screen.Type("1");
        screen.Press(Key::Enter);
    }
    screen.Press(Key::Enter);
    DownloadEdl(state);
    // Keys left over would mean the prompts did not come as scripted, and the comparison below
    // would then say nothing about the typed values.
    ASSERT_EQ(screen.KeysLeft(), 0u);

    // The first platform stays alive beside this one, because the bytes its device recorded are
    // compared further down.
    TestPlatform command;
    command.WriteFile("A.EDL", "001 AX V C 01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n");
    SendSettings settings;
    settings.group = settings.tempo = settings.beat = "1";
    const Sent sent = SendOnce(command, "A.EDL", TransferKind::Edl, settings);
    EXPECT_EQ(sent.wire, test::ListLinesOnTheWire(screen.Device().sent));
    // Short values are padded on the right to their field's width, not filled with zeros: group "1
    // ", event 001, the record-in, tempo "1  " and beat "1 ", with a space after the timecode, the
    // tempo and the beat.
    EXPECT_EQ(sent.wire, std::vector<std::string>{"1 001 10:00:00:00 1   1  "});
}

// ---------------------------------------------------------------- the send log and links

const std::string Edl = "001 AX V C 01:00:00:00 01:00:05:00 10:00:00:00 10:00:05:00\r\n"
                        "002 AX V C 01:00:00:00 01:00:05:00 10:00:05:00 10:00:06:00\r\n";
// One line for each event of Edl: group 01 joined to the event number, the record-in (the third
// timecode), tempo 080 and beat 04, as sent when no setting is given.
const std::string LogOfEdl = "01001 10:00:00:00 080 04 \r\n01002 10:00:05:00 080 04 \r\n";

TEST(Check, AReportOnATimelineNamesTheClipNeverALineOfTheEdlMadeOfIt) {
    TestPlatform platform;
    std::string items;
    // Each clip lasts two frames at 50 fps, one frame of 25 fps timecode, so its cuts fall on
    // whole timecode frames. Clip i runs from 2i to 2i + 2, and the last of them ends at 2000,
    // where the odd clip starts. That one ends at 2003, which is 1001.5 timecode frames; it goes
    // as 1001, or 40 seconds and 1 frame.
    for (int i = 0; i < 1000; ++i)
        items += "<clipitem><name>A012_C" + std::to_string(i + 1) + "</name><start>" + std::to_string(2 * i) +
                 "</start><end>" + std::to_string(2 * i + 2) + "</end></clipitem>";
    // An odd cut at 50 fps at the end: the timecode cannot say it.
    items += "<clipitem><name>odd</name><start>2000</start><end>2003</end></clipitem>";
    const fs::path timeline = platform.Root() / "cut.xml";
    {
        // The stream has a name, so the block is needed: its end closes the file, and the bytes
        // are on disc before the check reads them.
        std::ofstream out(timeline, std::ios::binary);
        out << "<xmeml><sequence><name>m</name><rate><timebase>50</timebase></rate><media><video><track>" << items
            << "</track></video></media></sequence></xmeml>";
    }
    const Checked checked = CheckOnce(timeline, TransferKind::Edl, {});
    const std::string name = timeline.string();
    EXPECT_NE(checked.reports.find(name + ": event 1000 (clip \"A012_C1000\"): warning: event number 1000 goes as 100, as does event 100 on clip \"A012_C100\""),
              std::string::npos)
        << checked.reports;
    // One report a line: the lint's cause and what the EDL cannot say.
    EXPECT_NE(checked.reports.find(name + ": event 1001 (clip \"odd\"): warning: event number 1001 goes as 100, as does "
                                          "event 100 on clip \"A012_C100\"; the cut out lies between two frames of 25 "
                                          "fps timecode (frame 2003 at 50 fps); it goes at 00:00:40:01\n"),
              std::string::npos)
        << checked.reports;
    // No line of the EDL in memory is named: line 2002 is event 1000's.
    EXPECT_EQ(checked.reports.find(name + ":2"), std::string::npos) << checked.reports;
    EXPECT_EQ(checked.result.status, 0);
    // One line for each of the 1000 regular clips and one for the odd clip.
    EXPECT_EQ(Lines(checked.lines).size(), 1001u);
}

// Runs the send once through the command's path and once through the screen's prompts, since both
// must leave the same log and the same EDL.
TEST(SendLog, AHardLinkToTheEdlIsReplacedNeverEmptied) {
    for (const bool fromTheScreen : {false, true}) {
        TestPlatform platform;
        const fs::path edl = platform.WriteFile("SHOW.EDL", Edl);
        const fs::path other = platform.WriteFile("OTHER.TXT", "keep me\r\n");
        // The log's name and the EDL are now one file on disc. Cutting that file to start a new
        // log would empty the EDL that is being sent.
        fs::create_hard_link(edl, platform.Root() / "test.tmp");
        fs::create_hard_link(other, platform.Root() / "LINK.TMP");
        if (fromTheScreen) {
            Trap().Reset();
            Trap().ArmMainTrap();
            ProgramState state;
            state.portName = "com1:";
            OpenDeviceChannel(state);
            state.currentFile = "SHOW.EDL";
            // Five Enters: one before the fields, one for each of the three fields, which keeps
            // its value, and one after them.
            platform.Press({Key::Enter, Key::Enter, Key::Enter, Key::Enter, Key::Enter});
            DownloadEdl(state);
            EXPECT_EQ(platform.KeysLeft(), 0u);
            EXPECT_EQ(test::ListLinesOnTheWire(platform.Device().sent).size(), 2u);
        } else {
            const Sent sent = SendOnce(platform, "SHOW.EDL", TransferKind::Edl, SendSettings{});
            EXPECT_EQ(sent.wire.size(), 2u) << sent.reports;
            EXPECT_EQ(sent.status, 0) << sent.reports;
        }
        EXPECT_EQ(test::FileBytes(edl), Edl) << fromTheScreen;
        EXPECT_EQ(platform.ReadFile("test.tmp"), LogOfEdl) << fromTheScreen;
        // The count has dropped from two to one, which shows that the log became a file of its own
        // and that the EDL was not emptied and written again.
        EXPECT_EQ(fs::hard_link_count(edl), 1u);

        // A send log that is a hard link to any other file: that file keeps its bytes.
        platform.Device().sent.clear();
        // The old log has to go first, as a hard link cannot be made at a name that is taken.
        fs::remove(platform.Root() / "test.tmp");
        fs::create_hard_link(other, platform.Root() / "test.tmp");
        SendOnce(platform, "SHOW.EDL", TransferKind::Edl, SendSettings{});
        EXPECT_EQ(test::FileBytes(other), "keep me\r\n");
        EXPECT_EQ(platform.ReadFile("test.tmp"), LogOfEdl);
    }
}

TEST(SendLog, AnEdlNamedLikeTheSendLogIsOpenAlreadyAndKeptWhole) {
    TestPlatform platform;
    const fs::path edl = platform.WriteFile("test.tmp", Edl);
    const Sent sent = SendOnce(platform, "test.tmp", TransferKind::Edl, SendSettings{});
    // An empty wire means the log must be opened before the first line is sent: the refusal stops
    // the send before the device gets a line.
    EXPECT_TRUE(sent.wire.empty());
    EXPECT_NE(sent.reports.find("File already open"), std::string::npos) << sent.reports;
    EXPECT_EQ(test::FileBytes(edl), Edl);
}

TEST(OpenTextFile, TheSameFileByAnotherNameIsOpenAlready) {
    TestPlatform platform;
    const fs::path file = platform.WriteFile("A.PV", "x\r\n");
    fs::create_symlink(file, platform.Root() / "B.PV");
    fs::create_hard_link(file, platform.Root() / "C.PV");
    platform.WriteFile("D.PV", "y\r\n");
    const int open = OpenTextFile("A.PV", FileMode::Input);
    // A.PV stays open during the whole loop. A symbolic link, a hard link and another spelling of
    // the path must all be known as the same file, so comparing names would not be enough.
    for (const char* other : {"A.PV", "B.PV", "C.PV", "./A.PV"}) {
        try {
            OpenTextFile(other, FileMode::Input);
            // Reached when the open raised nothing. ADD_FAILURE records the failure and lets the
            // loop go on to the other names.
            ADD_FAILURE() << other << " opened twice";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.Number(), Failure::FileAlreadyOpen) << other;
        }
    }
    // A different file still opens while A.PV is open, so the refusals above come from the file
    // being the same and not from a second open as such.
    const int second = OpenTextFile("D.PV", FileMode::Input);
    CloseFile(open, second);
}

}  // namespace
}  // namespace pv
