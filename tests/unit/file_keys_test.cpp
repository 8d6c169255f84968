// The command loop's file and tool keys: the command lines they hand to the
// interpreter (texts and parts), the typed command line, and the floppy drive
// shared with the DOS utility menu.
#include "vedoze/file_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "veziv1/error_messages.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// An episode directory \PV\EP1 and a floppy in drive B:.
struct KeysFixture {
    TestPlatform platform;
    ProgramState state;
    KeyDispatchTable table;
    std::vector<int> messages;

    KeysFixture() {
        platform.MakeDir("PV/EP1");
        platform.MakeDir("floppy");
        Drive().MapDrive('B', platform.Root() / "floppy");
        ChangeDirectory("\\PV\\EP1");
        state.floppyDrive = "A:";
        Trap().ArmMainTrap();
        Trap().SetMessageHandler([this](int number) {
            messages.push_back(number);
            ShowErrorMessage(number);
        });
        AddFileToolRows(table);
    }
    // One pass of the loop's dispatch for a key, with the keys that follow it.
    void Run(KeyCode key, const std::vector<std::string>& keys = {}) {
        for (const auto& k : keys) platform.Press(k);
        const KeyAction* action = table.Find(key);
        ASSERT_NE(action, nullptr);
        (*action)(state);
    }
    void TypeLine(const std::string& text) {
        platform.Press(Key::AltC);  // clear what the field shows
        platform.Type(text);
        platform.Press(Key::Enter);
    }
};

TEST(FileToolKeys, HelpKeysShowTheProgramsHelpText) {
    KeysFixture keys;
    keys.Run(Keys::F1);
    keys.Run(Keys::ShiftF1);
    EXPECT_EQ(keys.platform.Commands(), (std::vector<std::string>{"\\vedoze\\list \\vedoze\\vedoze.hlp",
                                                                  "\\vedoze\\edit \\vedoze\\vedoze.hlp"}));
}

TEST(FileToolKeys, TypedCommandLineRunsInTheShellAndEmptyRunsTheLastAgain) {
    KeysFixture keys;
    // At the first use an empty entry runs the empty line: the interactive shell.
    keys.Run(Keys::F5, {Key::Enter});
    ASSERT_EQ(keys.platform.CommandParts().size(), 1u);
    EXPECT_TRUE(keys.platform.CommandParts()[0].typed);
    EXPECT_EQ(keys.platform.CommandParts()[0].Text(), "");
    EXPECT_EQ(keys.platform.Row(1).substr(0, 46), "Use DOS command EXIT to return to this program");
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(CursorColumn(), 3);

    // A typed line goes to the shell as typed, quotes, ";" and "$( )" included.
    const std::string line = "ls \"x\";$(y)";
    keys.TypeLine(line);
    keys.Run(Keys::F5);
    EXPECT_EQ(keys.state.shellCommand, line);
    ASSERT_EQ(keys.platform.CommandParts().size(), 2u);
    EXPECT_TRUE(keys.platform.CommandParts()[1].typed);
    EXPECT_EQ(keys.platform.CommandParts()[1].typedLine, line);

    // An empty entry keeps it and runs it again.
    keys.Run(Keys::F5, {Key::AltC, Key::Enter});
    EXPECT_EQ(keys.platform.Commands(), (std::vector<std::string>{"", line, line}));

    // Esc, F9 and F10 run nothing.
    for (const std::string& key : {Key::Esc, Key::F(9), Key::F(10)}) keys.Run(Keys::F5, {key});
    EXPECT_EQ(keys.platform.Commands().size(), 3u);
    EXPECT_EQ(keys.state.shellCommand, line);
    EXPECT_EQ(CurrentDirectory(""), "\\PV\\EP1");
    EXPECT_EQ(keys.platform.KeysLeft(), 0u);
}

TEST(FileToolKeys, CopyKeysUseTheFloppyDrive) {
    KeysFixture keys;
    keys.state.floppyDrive = "B:";
    keys.platform.WriteFile("floppy/DISK.TXT", "d");
    keys.platform.WriteFile("PV/EP1/EP1.PV", "p");
    keys.platform.WriteFile("PV/EP1/ZZ.TXT", "z");

    keys.Run(Keys::F6, {Key::Enter});
    EXPECT_EQ(keys.platform.Commands().back(), "copy B:DISK.TXT    ");
    EXPECT_EQ(keys.state.currentFile, "DISK.TXT    ");

    // Only the .pv files are offered: the last entry is not ZZ.TXT.
    keys.Run(Keys::ShiftF6, {Key::End, Key::Enter});
    EXPECT_EQ(keys.platform.Commands().back(), "copy EP1.PV       B:");
    EXPECT_EQ(keys.state.currentFile, "EP1.PV      ");
    EXPECT_EQ(keys.state.floppyDrive, "B:");

    const ShellCommand& copy = keys.platform.CommandParts().back();
    EXPECT_EQ(copy.program, "copy");
    EXPECT_EQ(copy.arguments, (std::vector<std::string>{"EP1.PV      ", "B:"}));

    // Cancelled, or nothing to choose: nothing is copied.
    keys.Run(Keys::F6, {Key::Esc});
    keys.Run(Keys::ShiftF6, {Key::F(10)});
    std::filesystem::remove(keys.platform.Root() / "floppy" / "DISK.TXT");
    keys.Run(Keys::F6, {Key::Enter});  // the message's key
    EXPECT_EQ(keys.platform.Commands().size(), 2u);
    EXPECT_TRUE(keys.messages.empty());
    EXPECT_EQ(keys.platform.KeysLeft(), 0u);
}

TEST(FileToolKeys, OddHostNamesStayOneArgumentOfTheCopies) {
    KeysFixture keys;
    keys.state.floppyDrive = "B:";
    const auto onFloppy = keys.platform.WriteFile("floppy/my file; $(touch x) \"q\" & y.txt", "f");
    const auto inEpisode = keys.platform.WriteFile("PV/EP1/a b;$(c) 'd' & e.pv", "e");

    keys.Run(Keys::F6, {Key::Enter});
    keys.Run(Keys::ShiftF6, {Key::Enter});
    ASSERT_EQ(keys.platform.CommandParts().size(), 2u);

    const ShellCommand& in = keys.platform.CommandParts()[0];
    EXPECT_EQ(in.program, "copy");
    ASSERT_EQ(in.arguments.size(), 1u);
    EXPECT_EQ(Drive().ExistingHostPath(in.arguments[0]), onFloppy);

    const ShellCommand& out = keys.platform.CommandParts()[1];
    EXPECT_EQ(out.program, "copy");
    ASSERT_EQ(out.arguments.size(), 2u);
    EXPECT_EQ(Drive().ExistingHostPath(out.arguments[0]), inEpisode);
    EXPECT_EQ(out.arguments[1], "B:");
    EXPECT_TRUE(keys.messages.empty());
}

TEST(FileToolKeys, ADriveChangedAtTheFormatPromptIsUsedByTheCopyKeys) {
    KeysFixture keys;
    keys.platform.WriteFile("floppy/DISK.TXT", "d");
    // Shift-F5 opens the menu; FORMAT with the drive B: and no 720K.
    keys.Run(Keys::ShiftF5, {Key::F(5), Key::AltC, "B", ":", Key::Enter, "N"});
    EXPECT_EQ(keys.state.floppyDrive, "B:");
    keys.Run(Keys::F6, {Key::Enter});
    EXPECT_EQ(keys.platform.Commands(),
              (std::vector<std::string>{"\\vedoze\\fmt B:", "copy B:DISK.TXT    "}));
    EXPECT_EQ(CurrentDirectory(""), "\\PV\\EP1");
}

TEST(FileToolKeys, EditorKeysAlwaysListTheCurrentDirectory) {
    KeysFixture keys;
    keys.platform.WriteFile("vedoze/ed.bat", "");
    keys.platform.WriteFile("PV/EP1/ONE.EDL", "");
    keys.platform.WriteFile("PV/EP1/ZZ.TXT", "");
    keys.platform.WriteFile("PV/EP2/TWO.EDL", "");
    keys.platform.WriteFile("PV/EP2/ZZ.TXT", "");

    keys.Run(Keys::ShiftF2, {Key::End, Key::Enter});
    EXPECT_EQ(keys.platform.Commands().back(), "\\VEDOZE\\ED ONE.EDL     ");
    EXPECT_EQ(keys.state.currentFile, "ONE.EDL     ");

    // Another episode chosen: the next Shift-F2 lists its files, not the old ones.
    ChangeDirectory("\\PV\\EP2");
    keys.Run(Keys::ShiftF2, {Key::End, Key::Enter});
    EXPECT_EQ(keys.platform.Commands().back(), "\\VEDOZE\\ED TWO.EDL     ");

    // Shift-F4 offers every file.
    keys.Run(Keys::ShiftF4, {Key::End, Key::Enter});
    EXPECT_EQ(keys.platform.Commands().back(), "\\VEDOZE\\ED ZZ.TXT      ");
    EXPECT_EQ(keys.state.currentFile, "ZZ.TXT      ");
}

}  // namespace
}  // namespace pv
