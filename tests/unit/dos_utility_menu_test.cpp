// The DOS utility menu: its item table and what each item leaves behind
// (command lines, files, the floppy drive), and the visit as a whole (the
// kit trap, the start directory and the screen given back on leaving).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "tests/support/witness.h"
#include "veziv1/dos_utilities.h"
#include "veziv1/error_messages.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

using test::CurrentScreen;
using test::Screenful;
using test::Shows;
using test::Witness;

// The episode folder \PV holding two files, the editor's batch file in
// \vedoze\, and the traps as a running program has them.
struct MenuFixture {
    TestPlatform platform;
    Witness witness;
    // Handed to the menu, which can change it: the format item stores a newly typed drive here.
    std::string floppyDrive = "A:";
    // The numbers of the errors that reached the message handler, in order. An empty list means
    // that the visit ran without a failure.
    std::vector<int> messages;

    // The files come first, because writing them creates \PV, which ChangeDirectory needs.
    MenuFixture() {
        platform.WriteFile("PV/A.TXT", "a");
        platform.WriteFile("PV/B.TXT", "b");
        platform.WriteFile("vedoze/ed.bat", "");
        ChangeDirectory("\\PV");
        Trap().ArmMainTrap();
        // Records the number and then shows the message as well, so a test can check both. The
        // handler holds this fixture's address, so the fixture must stay in place for as long as
        // the handler can run.
        Trap().SetMessageHandler([this](int number) {
            messages.push_back(number);
            ShowErrorMessage(number);
        });
    }
    // The keys are queued in advance and the menu then runs to its end, so a sequence has to hold
    // a key that leaves. It can be called again on the same fixture for a second visit, and the
    // recorded commands then add up.
    void Run(const std::vector<std::string>& keys) {
        for (const auto& key : keys) platform.Press(key);
        DosUtilityMenu(floppyDrive);
    }
    // The host path of a file in the episode folder, to check the disk without going through the
    // DOS names.
    std::filesystem::path InPv(const std::string& name) const { return platform.Root() / "PV" / name; }
};

TEST(DosUtilityMenu, EachItemRunsItsCommandThenShowsTheNextPassOrLeaves) {
    // NextPass means that the menu comes up again after the item, Leave that the item ends the
    // visit.
    enum Then { NextPass, Leave };
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::vector<std::string> commands;
        Then then;
    };
    // File names in the commands are padded with blanks to twelve characters, so "A.TXT" is
    // followed by seven. In the rename and copy lines one more blank separates the next argument.
    // F4 needs a Down to reach A.TXT, while the F3 list already starts on it.
    const Case cases[] = {
        {"F1 help", {Key::F(1)}, {"\\vedoze\\List \\vedoze\\dos.hlp"}, NextPass},
        {"Shift-F1 help in the editor", {Key::ShiftF(1)}, {"\\vedoze\\ed \\vedoze\\dos.hlp"}, NextPass},
        {"F2 left at once", {Key::F(2), Key::Esc}, {}, NextPass},
        {"F3 view", {Key::F(3), Key::Enter}, {"\\vedoze\\list A.TXT       "}, NextPass},
        {"F3 cancelled", {Key::F(3), Key::Esc}, {}, NextPass},
        {"F4 edit", {Key::F(4), Key::Down, Key::Enter}, {"\\VEDOZE\\ED A.TXT       "}, NextPass},
        {"F4 cancelled", {Key::F(4), Key::Esc}, {}, NextPass},
        {"F5 format", {Key::F(5), Key::Enter, "N"}, {"\\vedoze\\fmt A:"}, Leave},
        {"F5 cancelled at the drive", {Key::F(5), Key::Esc}, {}, Leave},
        {"Shift-F5 the 720K batch", {Key::ShiftF(5), "Y"}, {"\\vedoze\\ed \\vedoze\\Fmt720.bat"}, NextPass},
        {"Shift-F5 Esc counts as no", {Key::ShiftF(5), Key::Esc}, {"\\vedoze\\ed \\vedoze\\Fmt.bat"}, NextPass},
        {"F6 cancelled", {Key::F(6), Key::Esc}, {}, Leave},
        {"Del cancelled", {Key::Del, Key::Esc}, {}, NextPass},
        {"F7 rename", {Key::F(7), Key::Enter, Key::AltC, "C.TXT", Key::Enter}, {"Rename A.TXT        C.TXT"}, Leave},
        {"F7 cancelled in the list", {Key::F(7), Key::Esc}, {}, Leave},
        {"F7 cancelled at the new name", {Key::F(7), Key::Enter, Key::Esc}, {}, Leave},
        {"F8 copy to A:", {Key::F(8), Key::Enter}, {"copy A.TXT        A:"}, NextPass},
        {"F8 cancelled", {Key::F(8), Key::F(10)}, {}, NextPass},
        {"F9 shell", {Key::F(9)}, {""}, Leave},
        {"F10", {Key::F(10)}, {}, Leave},
        {"Esc", {Key::Esc}, {}, Leave},
        {"a letter", {"x"}, {}, NextPass},
        {"a main-loop hot-key letter", {"h"}, {}, NextPass},
        {"Shift-F7", {Key::ShiftF(7)}, {}, NextPass},
        {"Enter", {Key::Enter}, {}, NextPass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, so that files, commands and keys left over from one item
        // cannot affect the next.
        MenuFixture menu;
        std::vector<std::string> keys;
        for (const auto& key : c.keys) {
            // A plain text stands for the keys of its characters.
            if (key.size() > 1 && key[0] != '\0')
                for (char character : key) keys.push_back(std::string(1, character));
            else
                keys.push_back(key);
        }
        // One Esc more than the item needs, which is how the two outcomes are told apart.
        keys.push_back(Key::Esc);  // ends a next pass; left over after leaving
        menu.Run(keys);
        EXPECT_EQ(menu.platform.Commands(), c.commands);
        // After "x" the menu comes round again and reads the added Esc, so no key is left. After
        // F9 it has already ended, and the Esc remains.
        EXPECT_EQ(menu.platform.KeysLeft(), c.then == Leave ? 1u : 0u);
        EXPECT_TRUE(menu.messages.empty());
    }
}

TEST(DosUtilityMenu, EachPassListsTheDirectoryUnderTheMenuBar) {
    MenuFixture menu;
    // "x" does nothing but start another pass and F9 ends the visit, so two menu screens are
    // recorded.
    menu.Run({"x", Key::F(9)});
    for (std::size_t pass = 0; pass < 2; ++pass) {
        // The screen as it was when that key was read, counted from 0. The rows are counted from 0
        // too, so 24 is the bottom line.
        const Screenful& screen = menu.witness.AtKey(pass);
        EXPECT_NE(screen[0].find("DIRECTORY OF: \\PV\\*.*"), std::string::npos);
        EXPECT_TRUE(Shows(screen, "Bytes free")) << "the directory is listed";
        EXPECT_NE(screen[22].find(" Select Function "), std::string::npos);
        EXPECT_EQ(screen[23], FunctionKeyRow);
        EXPECT_EQ(screen[24], DosMenuLegend);
    }
    // The shell gets a cleared screen with its notice.
    EXPECT_EQ(menu.witness.AtCommand(0)[0].substr(0, 41), "Use DOS command EXIT to return to program");
    EXPECT_EQ(menu.witness.AtCommand(0)[1], std::string(80, ' '));
}

TEST(DosUtilityMenu, EditStartsOnTheFileJustViewedButNotInTheNextVisit) {
    MenuFixture menu;
    // F3 with Down and Enter views B.TXT. The list of F4 then opens on that name, so Enter alone
    // picks it. Without the remembered name the cursor would be elsewhere and the second command
    // would differ.
    menu.Run({Key::F(3), Key::Down, Key::Enter, Key::F(4), Key::Enter, Key::Esc});
    EXPECT_EQ(menu.platform.Commands(),
              (std::vector<std::string>{"\\vedoze\\list B.TXT       ", "\\VEDOZE\\ED B.TXT       "}));

    // A new visit starts with no list name: the view list starts on the first file.
    menu.Run({Key::F(3), Key::Enter, Key::Esc});
    // The first visit ended on B.TXT. A name kept past its end would show here as B.TXT.
    EXPECT_EQ(menu.platform.Commands().back(), "\\vedoze\\list A.TXT       ");
    EXPECT_EQ(menu.platform.KeysLeft(), 0u);
}

TEST(DosUtilityMenu, DelDeletesThePickedFileWithoutAQuestion) {
    MenuFixture menu;
    // Key 0 opens the list, key 1 moves to the second file, key 2 picks it and key 3 leaves the
    // menu.
    menu.Run({Key::Del, Key::Down, Key::Enter, Key::Esc});
    EXPECT_FALSE(std::filesystem::exists(menu.InPv("B.TXT")));
    EXPECT_TRUE(std::filesystem::exists(menu.InPv("A.TXT")));
    EXPECT_TRUE(Shows(menu.witness.AtKey(1), "Select File to delete"));
    // The key after the choice is already the menu's own.
    EXPECT_EQ(menu.witness.AtKey(3)[24], DosMenuLegend);
    EXPECT_EQ(menu.platform.KeysLeft(), 0u);
    // The file is deleted by the program itself, with no command line involved.
    EXPECT_TRUE(menu.platform.Commands().empty());
}

TEST(DosUtilityMenu, CopyToAGoesToDriveAWhateverTheFloppyDrive) {
    MenuFixture menu;
    // Not the drive the command must use, so a menu that took its target from this setting would
    // be caught.
    menu.floppyDrive = "B:";
    menu.Run({Key::F(8), Key::Down, Key::Enter, Key::Esc});
    EXPECT_EQ(menu.platform.Commands(), std::vector<std::string>{"copy B.TXT        A:"});
    // The command is also kept as a program with separate arguments. The padding is still part of
    // the first one, and DOS names drop trailing blanks when they are resolved.
    const ShellCommand& copy = menu.platform.CommandParts().back();
    EXPECT_EQ(copy.program, "copy");
    EXPECT_EQ(copy.arguments, (std::vector<std::string>{"B.TXT       ", "A:"}));
    EXPECT_EQ(menu.floppyDrive, "B:");
}

TEST(DosUtilityMenu, AnOddHostNameStaysOneArgumentOfTheCopy) {
    MenuFixture menu;
    // Blanks, quotes and characters with a meaning to a shell: as plain text in a command line,
    // this name would fall apart into several words or commands.
    const std::string odd = "my file; $(touch x) \"q\" & y.txt";
    const auto oddPath = menu.platform.WriteFile("PV/ODD/" + odd, "odd");
    ChangeDirectory("ODD");
    menu.Run({Key::F(8), Key::Enter, Key::Esc});
    // Stops the test before the element is read if no command was recorded.
    ASSERT_EQ(menu.platform.CommandParts().size(), 1u);
    const ShellCommand& copy = menu.platform.CommandParts()[0];
    EXPECT_EQ(copy.program, "copy");
    ASSERT_EQ(copy.arguments.size(), 2u);
    EXPECT_EQ(copy.arguments[1], "A:");
    // The one argument names exactly that file.
    EXPECT_EQ(Drive().ExistingHostPath(copy.arguments[0]), oddPath);
    EXPECT_TRUE(menu.messages.empty());
}

TEST(DosUtilityMenu, FormatRunsTheBatchForTheAnswerAndTheDrive) {
    struct Case {
        std::vector<std::string> keys;  // after F5
        std::vector<std::string> commands;
        std::string floppyAfter;
    };
    // Enter at the first prompt accepts the offered drive and leads to the 720K question. Esc or
    // F10 at either prompt ends the item without a command. In the last row Alt-C empties the
    // field, "A:" is typed, and the new drive is both used and kept.
    const Case cases[] = {
        {{Key::Enter, "Y"}, {"\\vedoze\\Fmt720 B:"}, "B:"},
        {{Key::Enter, "y"}, {"\\vedoze\\Fmt720 B:"}, "B:"},
        {{Key::Enter, "N"}, {"\\vedoze\\fmt B:"}, "B:"},
        {{Key::Enter, "Q"}, {"\\vedoze\\fmt B:"}, "B:"},  // any other key keeps the default
        {{Key::Enter, Key::Enter}, {"\\vedoze\\fmt B:"}, "B:"},
        {{Key::Enter, Key::Esc}, {}, "B:"},
        {{Key::Enter, Key::F(10)}, {}, "B:"},
        {{Key::Esc}, {}, "B:"},
        {{Key::F(10)}, {}, "B:"},
        {{Key::AltC, Key::Enter, "Y"}, {"\\vedoze\\Fmt720 B:"}, "B:"},  // an empty entry keeps the drive
        {{Key::AltC, "A", ":", Key::Enter, "N"}, {"\\vedoze\\fmt A:"}, "A:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.size());
        MenuFixture menu;
        // Different from the fixture's default, so the rows show that the offered drive comes from
        // this setting.
        menu.floppyDrive = "B:";
        std::vector<std::string> keys{Key::F(5)};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        menu.Run(keys);
        EXPECT_EQ(menu.platform.Commands(), c.commands);
        EXPECT_EQ(menu.floppyDrive, c.floppyAfter);
        // No extra Esc is queued here: the format item leaves the menu itself, and so do its
        // cancelled forms.
        EXPECT_EQ(menu.platform.KeysLeft(), 0u);
    }
    MenuFixture menu;
    menu.floppyDrive = "B:";
    // Key 1 is read at the drive prompt and key 2 at the question, which gives the indexes of the
    // two screens below.
    menu.Run({Key::F(5), Key::Enter, "N"});
    EXPECT_NE(menu.witness.AtKey(1)[24].find("Enter drive Letter"), std::string::npos);
    EXPECT_NE(menu.witness.AtKey(2)[24].find("FORMAT A 720K DISC N/y?"), std::string::npos);
    // The format program gets a cleared screen.
    EXPECT_EQ(menu.witness.AtCommand(0)[24], std::string(80, ' '));
}

TEST(DosUtilityMenu, ArmsTheKitTrapForGood) {
    MenuFixture menu;
    // The fixture arms the main trap only, so the kit group must come from the visit.
    EXPECT_FALSE(Trap().Armed(Group::Kit));
    menu.Run({Key::Esc});
    // Still armed after the menu has ended: leaving does not disarm it.
    EXPECT_TRUE(Trap().Armed(Group::Kit));
}

TEST(DosUtilityMenu, MkDirMakesTheDirectoryAndAFailureShowsItsMessage) {
    {
        MenuFixture menu;
        menu.platform.MakeDir("PV/OLD");
        // The Esc is not needed, as the item leaves the menu after Enter. It stays in the queue
        // and is counted below.
        menu.Run({Key::F(6), "N", "E", "W", Key::Enter, Key::Esc});
        EXPECT_TRUE(std::filesystem::is_directory(menu.InPv("NEW")));
        EXPECT_TRUE(Shows(menu.witness.AtKey(1), "OLD")) << "the prompt stands over the sub-directories";
        EXPECT_NE(menu.witness.AtKey(1)[24].find("Enter new Directory: "), std::string::npos);
        EXPECT_TRUE(menu.messages.empty());
        EXPECT_EQ(menu.platform.KeysLeft(), 1u);  // MK DIR leaves the menu
    }
    {
        MenuFixture menu;
        menu.platform.MakeDir("PV/OLD");
        menu.platform.WriteFile("PV/OLD/KEEP.TXT", "kept");
        // The first Enter asks for a directory that exists and so fails. The message then waits,
        // and the second Enter, key 5, answers it.
        menu.Run({Key::F(6), "O", "L", "D", Key::Enter, Key::Enter});
        ASSERT_EQ(menu.messages.size(), 1u);
        // The text is built from the recorded number, so the check holds for whichever error the
        // failure is mapped to.
        const std::string shown = ErrorMessageText(menu.messages[0]) + " ... Hit any Key";
        EXPECT_NE(menu.witness.AtKey(5)[24].find(shown), std::string::npos);
        // The menu went on to its leaving steps.
        EXPECT_EQ(menu.platform.KeysLeft(), 0u);
        EXPECT_EQ(CurrentDirectory(""), "\\PV");
        // The failed attempt must leave the existing directory and its contents alone.
        EXPECT_EQ(menu.platform.ReadFile("PV/OLD/KEEP.TXT"), "kept");
    }
}

TEST(DosUtilityMenu, LeavingGivesBackTheStartDirectoryAndTheScreen) {
    MenuFixture menu;
    menu.platform.WriteFile("PV/EP1/IN.TXT", "in");
    // Text with an attribute of its own, so that a menu which gave back the characters but not
    // their colours would be noticed.
    PutCellText(10, 5, "CALLER SCREEN", 0x1E);
    SetCursor(7, 9);
    const Screenful before = CurrentScreen();
    ScreenSnapshot cellsBefore;
    // Kept next to the plain text of the screen: the snapshot is compared cell by cell at the end,
    // the text row by row.
    SaveScreen(cellsBefore);

    // CH DIR into EP1 (the last entry), then COPY-TO-A works in EP1.
    menu.Run({Key::F(2), Key::End, Key::Enter, Key::Esc, Key::F(8), Key::Enter, Key::Esc});
    // Key 4 is the F8, read on the first menu screen after the directory list was closed, so the
    // heading already shows the new directory.
    EXPECT_NE(menu.witness.AtKey(4)[0].find("DIRECTORY OF: \\PV\\EP1\\*.*"), std::string::npos);
    EXPECT_EQ(menu.platform.Commands(), std::vector<std::string>{"copy IN.TXT       A:"});

    // The visit ended in EP1, and the start directory has to be put back by the menu itself, since
    // no key asks for it.
    EXPECT_EQ(CurrentDirectory(""), "\\PV");
    ScreenSnapshot cellsAfter;
    SaveScreen(cellsAfter);
    EXPECT_EQ(CurrentScreen(), before);
    EXPECT_TRUE(cellsAfter == cellsBefore);
    EXPECT_EQ(menu.platform.KeysLeft(), 0u);
}

}  // namespace
}  // namespace pv
