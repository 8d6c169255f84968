// The title box and the outer cycle: options, geometry, the directory
// choices, the template copy and the port opened once per cycle.
#include "vedoze/start_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "commands/script_commands.h"
#include "platform/error_trap.h"
#include "tests/support/planted_entry.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_platform.h"
#include "veziv1/error_messages.h"
#include "veziv1/screen.h"
#include "veziv1/title_box.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

struct TitleRun {
    std::int16_t colour = 9;
    std::string port, drive;
    CancelFlag cancel = 9;
};

TitleRun ShowTitle(TestPlatform& platform, const std::string& tail, const std::string& key,
                   const std::string& subtitle = "PV Download Program") {
    platform.SetCommandTail(tail);
    platform.Press(key);
    TitleRun run;
    ShowTitleBox("PV Zade", "Version 1.02", subtitle, run.colour, run.port, run.drive, "", run.cancel);
    return run;
}

TEST(ShowTitleBox, OptionsFromTheCommandTail) {
    struct Case {
        std::string tail;
        std::int16_t colour;
        std::string port, drive;
    };
    const Case cases[] = {
        {"", 1, "com1:", "A:"},          {"bw", 0, "com1:", "A:"},        {"COM2 B:", 1, "com2:", "B:"},
        {"com2 com1", 1, "com1:", "A:"}, {"B: A:", 1, "com1:", "A:"},     {"COM12", 1, "com1:", "A:"},
        {"xbwx", 0, "com1:", "A:"},      {"  bw com2 b:", 0, "com2:", "B:"},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        const auto run = ShowTitle(platform, c.tail, Key::Enter);
        EXPECT_EQ(run.colour, c.colour) << c.tail;
        EXPECT_EQ(run.port, c.port) << c.tail;
        EXPECT_EQ(run.drive, c.drive) << c.tail;
        EXPECT_EQ(run.cancel, 0);
        EXPECT_NE(platform.Row(13).find("Use '" + c.port + "' and '" + c.drive + "'"), std::string::npos);
    }
}

TEST(ShowTitleBox, TheBoxAndItsLines) {
    TestPlatform platform;
    ShowTitle(platform, "", Key::Enter);
    EXPECT_EQ(platform.Text(8, 27, 1), std::string(1, '\xC9'));
    EXPECT_EQ(platform.Text(8, 53, 1), std::string(1, '\xBB'));
    EXPECT_EQ(platform.Text(14, 27, 1), std::string(1, '\xC8'));
    EXPECT_EQ(platform.Text(14, 53, 1), std::string(1, '\xBC'));
    EXPECT_EQ(platform.Attribute(8, 27), 23);
    const std::pair<int, std::string> lines[] = {{9, "DU Dozorevadir"}, {10, "PV Zade"}, {11, "Version 1.02"},
                                                 {12, "PV Download Program"}, {13, "Use 'com1:' and 'A:'"}};
    for (const auto& [row, text] : lines) {
        const std::string shown = " " + text + " ";
        const int column = 40 - RoundHalfEven(static_cast<double>(text.size() + 1) / 2.0);
        EXPECT_EQ(platform.Text(row, column, static_cast<int>(shown.size())), shown) << text;
    }
    EXPECT_EQ(platform.Text(25, 34, 13), " Hit any Key ");
    EXPECT_EQ(platform.Attribute(12, 40), 0x17);  // inside: the cleared blue background
}

TEST(ShowTitleBox, BlackAndWhiteKeepsTheFrameWhiteOnBlue) {
    TestPlatform platform;
    ShowTitle(platform, "BW", Key::Enter);
    EXPECT_EQ(platform.Attribute(8, 27), 23);
    EXPECT_EQ(platform.Attribute(12, 40), 0x07);
    SetBackgroundColour(1);
}

TEST(ShowTitleBox, GeometryFollowsTheWidestLine) {
    {
        TestPlatform platform;
        ShowTitle(platform, "", Key::Enter, std::string(25, 's'));  // odd: W 25, half 15
        EXPECT_EQ(platform.Text(8, 25, 1), std::string(1, '\xC9'));
        EXPECT_EQ(platform.Text(8, 55, 1), std::string(1, '\xBB'));
    }
    {
        TestPlatform platform;
        ShowTitle(platform, "", Key::Enter, "");  // no subtitle: ends on row 13, information on 12
        EXPECT_EQ(platform.Text(13, 27, 1), std::string(1, '\xC8'));
        EXPECT_NE(platform.Row(12).find("Use 'com1:'"), std::string::npos);
    }
}

TEST(ShowTitleBox, KeysThatLeaveAndTheHelpKeys) {
    TestPlatform platform;
    auto run = ShowTitle(platform, "", Key::Esc);
    EXPECT_EQ(run.cancel, -1);
    EXPECT_EQ(platform.Attribute(5, 5), 0x07);  // ends on a cleared white-on-black screen
    run = ShowTitle(platform, "", Key::F(10));
    EXPECT_EQ(run.cancel, -1);
    platform.Press({Key::F(1), Key::ShiftF(1)});
    run = ShowTitle(platform, "", "q");
    EXPECT_EQ(run.cancel, 0);
    EXPECT_EQ(platform.Commands(), (std::vector<std::string>{"\\vedoze\\list ", "\\vedoze\\ed "}));
}

struct Failing : CommandInterpreter {
    void Run(const ShellCommand&) override { RaiseError(Failure::IllegalCall); }
};

TEST(ShowTitleBox, AFailingHelpLeavesTheBoxUntilTheDosMenuWasOpened) {
    TestPlatform platform;
    Backends().interpreter = std::make_unique<Failing>();
    Trap().ArmMainTrap();
    std::vector<int> messages;
    Trap().SetMessageHandler([&](int number) { messages.push_back(number); });
    TitleRun run;
    platform.Press(Key::F(1));
    // Unarmed kit trap: the failure leaves the title box at once.
    MainStep([&] { ShowTitleBox("PV Zade", "Version 1.02", "", run.colour, run.port, run.drive, "", run.cancel); });
    EXPECT_EQ(messages, std::vector<int>{Failure::IllegalCall});
    EXPECT_EQ(run.cancel, 0);
    EXPECT_EQ(platform.KeysLeft(), 0u);
    // Armed: the message is shown and the box waits for the next key.
    Trap().ArmKitTrap();
    platform.Press({Key::F(1), Key::Esc});
    MainStep([&] { ShowTitleBox("PV Zade", "Version 1.02", "", run.colour, run.port, run.drive, "", run.cancel); });
    EXPECT_EQ(messages, (std::vector<int>{Failure::IllegalCall, Failure::IllegalCall}));
    EXPECT_EQ(run.cancel, -1);
}

TEST(RunProgram, EscAtTheTitleBoxEndsInTheStartDirectoryAndMakesPv) {
    TestPlatform platform;
    platform.MakeDir("WORK");
    ChangeDirectory("\\WORK");
    platform.Press(Key::Esc);
    ProgramState state;
    RunProgram(state);
    EXPECT_TRUE(std::filesystem::is_directory(platform.Root() / "PV"));
    EXPECT_EQ(CurrentDirectory(""), "\\WORK");
    EXPECT_EQ(state.startDirectory, "\\WORK");
}

TEST(RunProgram, OneCycleToTheCommandLoopAndBack) {
    TestPlatform platform;
    platform.MakeDir("PV/SHOW/EP1");
    platform.MakeDir("PV/SHOW/EP2");
    platform.WriteFile("vedoze/template.pv", "01001 10:00:00:00 080 04 \r\n");
    ProgramState state;
    platform.Press({Key::Enter,                              // title box
                    Key::Down, Key::Enter,                   // project SHOW (after " Mk New Dir")
                    Key::Home, Key::Down, Key::Down, Key::Enter,  // episode EP1
                    Key::F(8), Key::Esc,                     // the command loop, then back
                    Key::Enter, Key::Down, Key::Enter,       // second cycle: the episode list...
                    Key::Esc,                                // ...left: title box again
                    Key::Esc});
    std::vector<std::string> episodeRows;
    RunProgram(state);
    EXPECT_EQ(state.lastEpisode, "EP1");
    EXPECT_EQ(platform.Commands(), std::vector<std::string>{"copy \\vedoze\\template.pv"});
    EXPECT_EQ(platform.OpenedPorts(), std::vector<std::string>{"com1: 9600,N,8,1,CD0,CS0,DS0,OP0"});
    EXPECT_EQ(platform.Device().sent, std::string("\xB9\r\n"));
    EXPECT_TRUE(state.wipeOn);
    EXPECT_EQ(OpenFileCount(), 0);  // the title box closed the channel
    EXPECT_EQ(CurrentDirectory(""), "\\");
}

TEST(RunProgram, AnEpisodeWithItsOwnTemplateIsLeftAlone) {
    TestPlatform platform;
    platform.MakeDir("PV/SHOW");
    platform.WriteFile("PV/SHOW/template.pv", "mine\r\n");
    ProgramState state;
    // " Current Dir" makes the project itself the episode.
    platform.Press({Key::Enter, Key::Down, Key::Enter, Key::Home, Key::Enter, Key::Esc, Key::Esc});
    RunProgram(state);
    EXPECT_TRUE(platform.Commands().empty());
    EXPECT_EQ(state.lastEpisode, "Current Dir");
    EXPECT_EQ(platform.ReadFile("PV/SHOW/template.pv"), "mine\r\n");
}

TEST(RunProgram, APortThatCannotBeOpenedStillRunsTheCommandLoop) {
    TestPlatform platform;
    platform.MakeDir("PV/SHOW");
    Trap().SetMessageHandler(ShowErrorMessage);
    platform.FailNextOpen(Failure::DeviceUnavailable);
    ProgramState state;
    platform.Press({Key::Enter, Key::Down, Key::Enter, Key::Home, Key::Enter,
                    Key::Enter,             // "Device not available"
                    Key::Up, Key::Enter,    // "Bad file name" for the send
                    Key::Esc, Key::Esc});
    RunProgram(state);
    EXPECT_EQ(platform.KeysLeft(), 0u);
    EXPECT_EQ(platform.Device().sent, "");
}

// Fails the port's open in the second cycle: the template copy, which runs
// before each open into an episode without a template, arms the failure.
struct FailSecondOpen : CommandInterpreter {
    explicit FailSecondOpen(TestPlatform& owner) : platform(owner) {}
    void Run(const ShellCommand&) override {
        if (++runs == 2) platform.FailNextOpen(Failure::DeviceUnavailable);
    }
    TestPlatform& platform;
    int runs = 0;
};

TEST(RunProgram, AFailedOpenInALaterCycleLeavesTheChannelClosed) {
    TestPlatform platform;
    platform.MakeDir("PV/SHOW");
    platform.WriteFile("PV/SHOW/LIST.PV", "01001 10:00:00:00 080 04 \r\n");
    Backends().interpreter = std::make_unique<FailSecondOpen>(platform);
    std::vector<int> messages;
    Trap().SetMessageHandler([&](int number) { messages.push_back(number); });
    ProgramState state;
    const std::initializer_list<std::string> intoTheLoop = {Key::Enter, Key::Down, Key::Enter, Key::Home, Key::Enter};
    platform.Press(intoTheLoop);
    platform.Press(Key::Esc);  // first cycle: the port opened, then back to the title box
    platform.Press(intoTheLoop);
    // The list download opens its file, which takes the number the last
    // cycle's port had; its send must find no port, not that file. The
    // wait that follows ends with "No Answer from Video Parvane".
    platform.Press({Key::F(3), Key::Enter, Key::Enter, Key::Esc, Key::Esc});
    RunProgram(state);
    EXPECT_EQ(platform.OpenedPorts().size(), 2u);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), Failure::DeviceUnavailable);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), Failure::BadFileMode), 0);
    EXPECT_NE(std::count(messages.begin(), messages.end(), Failure::BadFileNameOrNumber), 0);
    EXPECT_FALSE(state.deviceChannel.IsOpen());
    EXPECT_EQ(platform.Device().sent, "");
}

// ---------------------------------------------------------------- the command line

// Every word of the command line is an option, a command's name (read
// before this parser), or a device: a word that names nothing is refused,
// naming the word, never taken for the default port.
TEST(ReadCommandLine, EveryWordIsAnOptionOrADeviceOrRefused) {
    using Action = CommandLine::Action;
    const std::string here = std::filesystem::current_path().string();
    // The device folder of the test: ttyUSB0 a character device (a link to
    // the null device, as /dev/serial/by-id links are), plain a file, pipe a FIFO.
    const test::TempFolder devices;
    const auto dev = devices.Path();
    std::filesystem::create_symlink("/dev/null", dev / "ttyUSB0");
    std::filesystem::create_symlink("/dev/null", dev / "ttyACM1");
    std::ofstream(dev / "plain") << "x";
    const test::PlantedEntry pipe(dev / "pipe", test::Entry::Pipe, dev);
    std::filesystem::create_directory(dev / "folder");
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        bool demo;
        std::string tail, devicePath, deviceSource, problem;
    };
    const Case cases[] = {
        {{}, Action::Start, false, "", "", "", ""},
        {{"bw", "Com2", "b:"}, Action::Start, false, "bw Com2 b:", "", "", ""},
        {{"--demo", "BW"}, Action::Start, true, "BW", "", "", ""},
        // A word that holds an option anywhere is an option word, as it always was.
        {{"XBWX", "com12", "ttyBW"}, Action::Start, false, "XBWX com12 ttyBW", "", "", ""},
        // A path is the device, never part of the tail, where "/home/bw" would read as BW.
        {{"COM2", "/dev/serial/by-id/usb-bw_B:1", "a:"}, Action::Start, false, "COM2 a:", "/dev/serial/by-id/usb-bw_B:1",
         "the path argument", ""},
        {{"./ttyLINK"}, Action::Start, false, "", here + "/ttyLINK", "the path argument", ""},
        {{"../x/./ttyLINK"}, Action::Start, false, "", std::filesystem::path(here).parent_path().string() + "/x/ttyLINK",
         "the path argument", ""},
        // A bare word that names a character device there is that device.
        {{"ttyUSB0"}, Action::Start, false, "", (dev / "ttyUSB0").string(), "the argument ttyUSB0", ""},
        {{"com2", "ttyUSB0"}, Action::Start, false, "com2", (dev / "ttyUSB0").string(), "the argument ttyUSB0", ""},
        // --port as the commands take it: a com name or a device.
        {{"--port", "com2"}, Action::Start, false, "COM2", "", "", ""},
        {{"--port=COM1:", "BW"}, Action::Start, false, "COM1 BW", "", "", ""},
        {{"--port", "/dev/ttyUSB3"}, Action::Start, false, "", "/dev/ttyUSB3", "set by --port", ""},
        {{"--port", "./ttyLINK"}, Action::Start, false, "", here + "/ttyLINK", "set by --port", ""},
        // --port reads a device's name in /dev as the bare word does.
        {{"--port", "ttyUSB0"}, Action::Start, false, "", (dev / "ttyUSB0").string(), "set by --port", ""},
        {{"--port", "COM3"}, Action::Usage, false, "", "", "", "--port 'COM3' is no port"},
        {{"--help", "--bogus"}, Action::Help, false, "", "", "", ""},
        {{"-h"}, Action::Help, false, "", "", "", ""},
        {{"COM2", "--version"}, Action::Version, false, "", "", "", ""},
        // Words that name nothing, in the order they come.
        {{"frob"}, Action::Usage, false, "", "", "", "'frob' is no option, command or device"},
        {{"sned", "show.pv"}, Action::Usage, false, "", "", "", "'sned' is no option"},
        {{"BW", "ttyUSB9"}, Action::Usage, false, "", "", "", "'ttyUSB9' is no option"},
        {{"plain"}, Action::Usage, false, "", "", "", "'plain' is no option"},
        {{"BW", "Send", "show.pv"}, Action::Usage, false, "", "", "", "the command word Send comes first"},
        {{"pipe"}, Action::Usage, false, "", "", "", "'pipe' is no option"},
        {{"folder"}, Action::Usage, false, "", "", "", "'folder' is no option"},
        {{"serial/ttyUSB0"}, Action::Usage, false, "", "", "", "'serial/ttyUSB0' is no option"},
        {{".."}, Action::Usage, false, "", "", "", "'..' is no option"},
        {{""}, Action::Usage, false, "", "", "", "'' is no option"},
        {{"--bogus", "--help"}, Action::Usage, false, "", "", "", "unknown option --bogus"},
        {{"BW", "-x"}, Action::Usage, false, "", "", "", "unknown option -x"},
        {{"-"}, Action::Usage, false, "", "", "", "unknown option -"},
        {{"--"}, Action::Usage, false, "", "", "", "unknown option --"},
        {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, Action::Usage, false, "", "", "", "one device only, not /dev/ttyUSB1"},
        {{"ttyUSB0", "ttyACM1"}, Action::Usage, false, "", "", "", "one device only, not ttyACM1"},
        {{"--port", "/dev/ttyUSB0", "ttyACM1"}, Action::Usage, false, "", "", "", "one device only"},
        {{"--port", "COM2", "COM1"}, Action::Usage, false, "", "", "", "--port names the port; leave out COM1"},
        {{"--port", "COM1", "--port=COM2"}, Action::Usage, false, "", "", "", "one --port only"},
        {{"--port"}, Action::Usage, false, "", "", "", "--port needs COM1, COM2 or a device"},
        {{"--port="}, Action::Usage, false, "", "", "", "--port needs"},
        {{"--demo", "/dev/ttyUSB0"}, Action::Usage, false, "", "", "", "--demo brings its own device"},
        {{"--demo", "ttyUSB0"}, Action::Usage, false, "", "", "", "--demo brings its own device"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& argument : c.arguments) joined += "[" + argument + "] ";
        SCOPED_TRACE(joined);
        const CommandLine line = ReadCommandLine(c.arguments, dev, IsCommandWord);
        EXPECT_EQ(line.action, c.action);
        if (c.action == Action::Usage) {
            EXPECT_TRUE(line.problem.starts_with(c.problem)) << line.problem;
            continue;
        }
        EXPECT_EQ(line.problem, "");
        if (c.action != Action::Start) continue;
        EXPECT_EQ(line.demo, c.demo);
        EXPECT_EQ(line.tail, c.tail);
        EXPECT_EQ(line.devicePath, c.devicePath);
        EXPECT_EQ(line.deviceSource, c.deviceSource);
    }
}

}  // namespace
}  // namespace pv
