// Typing a new file or directory name: the checks, the questions and the
// directory made and entered, driven by scripted keys.
#include "veziv1/name_entry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "veziv1/error_messages.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// The keys are queued and read later, in order. A read past the last one throws test::KeysRanDry,
// which other tests here use to stop at a question while it is still on the screen.
void Press(TestPlatform& platform, const std::vector<std::string>& keys) {
    for (const auto& key : keys) platform.Press(key);
}

// The text may stand at any column of the row; where the column matters, the tests compare with
// Text instead.
bool RowShows(TestPlatform& platform, int row, const std::string& text) {
    return platform.Row(row).find(text) != std::string::npos;
}

// ---------------------------------------------------------------- EnterFileName

TEST(EnterFileName, ChecksAndQuestionsForANewName) {
    struct Case {
        const char* what;
        std::string given;
        std::vector<std::string> keys;
        // 0 is a name accepted, -1 an entry given up, and 2 an empty entry for which the given
        // name was taken.
        EditStatus status;
        std::string name;
        // The prompt is passed in empty and comes back filled. After a bad name it stays "Bad Name
        // Redo:-", even when a good name follows in the same call.
        std::string promptAfter;
    };
    // The typed "EP1" becomes "EP1.pv" without a question, while "EPISODE1" becomes "EPISODE1.pv"
    // only after a yes. "OLDSHOW1" raises no question because "OLDSHOW1.pv" is found on the disk.
    // A given name already stands in the field, so the cases that need it empty press AltC first.
    // In "an empty entry is no yes" Enter alone does not settle the matter: the keys are used up
    // to the final Y, and the status is 0, not 2.
    const Case cases[] = {
        {"short name gets the extension", "", {"E", "P", "1", Key::Enter}, 0, "EP1.pv", "Enter File Name:-"},
        {"long name confirmed", "", {"E", "P", "I", "S", "O", "D", "E", "1", Key::Enter, "Y"}, 0, "EPISODE1.pv",
         "Enter File Name:-"},
        {"long name confirmed with Enter", "EPISODE1", {Key::Enter, Key::Enter}, 0, "EPISODE1.pv", "Enter File Name:-"},
        {"refused, then the field holds the name with its extension", "",
         {"E", "P", "I", "S", "O", "D", "E", "1", Key::Enter, "N", Key::Enter, "Y"}, 0, "EPISODE1.pv",
         "Enter File Name:-"},
        {"Esc at the question asks again", "EPISODE1", {Key::Enter, Key::Esc, Key::Enter, "y"}, 0, "EPISODE1.pv",
         "Enter File Name:-"},
        {"a name with a dot keeps it", "", {"T", "E", "S", "T", ".", "T", "X", "T", Key::Enter}, 0, "TEST.TXT",
         "Enter File Name:-"},
        {"an existing file is taken as typed", "", {"L", "O", "N", "G", "N", "A", "M", "E", "X", Key::Enter}, 0,
         "LONGNAMEX", "Enter File Name:-"},
        {"an existing file with the extension", "", {"O", "L", "D", "S", "H", "O", "W", "1", Key::Enter}, 0,
         "OLDSHOW1.pv", "Enter File Name:-"},
        {"Esc leaves the name", "GIVEN", {Key::Esc}, -1, "GIVEN", "Enter File Name:-"},
        {"F9 leaves the name", "GIVEN", {"X", Key::F(9)}, -1, "GIVEN", "Enter File Name:-"},
        {"F10 leaves the name", "GIVEN", {Key::F(10)}, -1, "GIVEN", "Enter File Name:-"},
        {"an empty entry takes the given name", "EP7", {Key::AltC, Key::Enter}, 2, "EP7.pv", "Enter File Name:-"},
        {"an empty entry is no yes", "EPISODE7", {Key::AltC, Key::Enter, Key::Enter, Key::Enter, "Y"}, 0, "EPISODE7.pv",
         "Enter File Name:-"},
        {"a blank inside", "", {"A", " ", "B", Key::Enter, Key::AltC, "A", "B", Key::Enter}, 0, "AB.pv",
         "Bad Name Redo:-"},
        {"an asterisk", "", {"A", "*", Key::Enter, Key::AltC, "A", Key::Enter}, 0, "A.pv",
         "Bad Name Redo:-"},
        {"a question mark", "", {"A", "?", Key::Enter, Key::Esc}, -1, "", "Bad Name Redo:-"},
        {"an empty given name is no name", "", {Key::Enter, Key::Esc}, -1, "", "Bad Name Redo:-"},
    };
    for (const auto& c : cases) {
        // A new platform for each case keeps files, screen and unread keys from carrying over into
        // the next one.
        TestPlatform platform;
        platform.WriteFile("LONGNAMEX", "x");
        // The extension is in upper case here while the call passes ".pv", so the case also shows
        // that existing files are found regardless of case.
        platform.WriteFile("OLDSHOW1.PV", "x");
        std::string name = c.given;
        std::string prompt;
        // No case expects 5, so a call that forgot to set the status would fail.
        EditStatus status = 5;
        Press(platform, c.keys);
        // Too few keys would throw KeysRanDry; the macro turns that into a failure that names the
        // case.
        ASSERT_NO_THROW(EnterFileName(name, prompt, ".pv", 0, status)) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(prompt, c.promptAfter) << c.what;
        // Keys left over mean that a question was not asked or that the entry ended early.
        // Together with the check for a throw, this fixes the exact number of keys a case takes.
        EXPECT_EQ(platform.KeysLeft(), 0u) << c.what;
    }
}

TEST(EnterFileName, QuestionAndFieldAsTheOperatorSeesThem) {
    TestPlatform platform;
    std::string name;
    std::string prompt;
    EditStatus status = 0;
    Press(platform, {"E", "P", "I", "S", "O", "D", "E", "1", Key::Enter});
    // The exception leaves the screen as it was when the next key was wanted, so the question can
    // be read from row 25.
    EXPECT_THROW(EnterFileName(name, prompt, ".pv", 0, status), test::KeysRanDry);
    EXPECT_TRUE(RowShows(platform, 25, " Is this ok: EPISODE1.pv Y/n? ")) << platform.Row(25);

    TestPlatform again;
    Press(again, {"E", "P", "I", "S", "O", "D", "E", "1", Key::Enter, "N"});
    EXPECT_THROW(EnterFileName(name, prompt, ".pv", 0, status), test::KeysRanDry);
    // The field, behind " Enter File Name:- " at columns 37 to 60.
    EXPECT_EQ(again.Text(25, 18, 19), " Enter File Name:- ");
    // The label takes 19 columns from 18 on, which puts the field at 37. The name fills 11 of its
    // 24 columns and blanks the other 13.
    EXPECT_EQ(again.Text(25, 37, 24), "EPISODE1.pv             ");

    TestPlatform bad;
    Press(bad, {"A", " ", "B", Key::Enter});
    EXPECT_THROW(EnterFileName(name, prompt, ".pv", 0, status), test::KeysRanDry);
    // The refused entry stays in the field, ready to be corrected instead of typed again.
    EXPECT_TRUE(RowShows(bad, 25, " Bad Name Redo:- A B ")) << bad.Row(25);
}

TEST(EnterFileName, ShowsTheNamesInUseAndPutsTheScreenBack) {
    TestPlatform platform;
    platform.MakeDir("PV");
    platform.WriteFile("PV/EP0.PV", "x");
    platform.WriteFile("PV/NOTE.TXT", "x");
    ChangeDirectory("\\PV");
    // A mark on the caller's screen, and below it a cursor position away from the entry row, show
    // whether both are put back.
    PutCellText(12, 1, "caller", 0x1E);
    SetCursor(9, 4);
    std::string name;
    std::string prompt = "Name:";
    EditStatus status = 0;
    Press(platform, {Key::Esc});
    // The -1 asks for the screen to be kept: the directory listing is taken away again before the
    // call returns. The second call passes 0 and leaves the listing standing.
    EnterFileName(name, prompt, ".pv", -1, status);
    EXPECT_EQ(platform.Text(12, 1, 6), "caller");
    EXPECT_EQ(CursorRow(), 9);
    EXPECT_EQ(CursorColumn(), 4);

    // Without keep screen the listing stays, and the cursor still comes back.
    SetCursor(9, 4);
    Press(platform, {Key::Esc});
    EnterFileName(name, prompt, ".pv", 0, status);
    EXPECT_EQ(platform.Text(1, 29, 22), "DIRECTORY OF: \\PV\\*.pv");
    // The listing pads the name to eight characters ahead of the dot, hence the five blanks after
    // "EP0".
    EXPECT_NE(platform.Row(3).find("EP0     .PV"), std::string::npos) << platform.Row(3);
    EXPECT_EQ(platform.Row(3).find("NOTE"), std::string::npos);
    EXPECT_EQ(CursorRow(), 9);
    EXPECT_EQ(CursorColumn(), 4);
    // A prompt the caller supplies is used and kept; only an empty one was replaced in the cases
    // above.
    EXPECT_EQ(prompt, "Name:");
}

// ---------------------------------------------------------------- EnterDirectoryName

TEST(EnterDirectoryName, TypedNamesAreEnteredOrMade) {
    struct Case {
        const char* what;
        std::string given;
        // -1 asks the operator for a name; 0 takes the given one without asking, unless it is a
        // bad name.
        std::int16_t ask;
        std::vector<std::string> keys;
        EditStatus status;
        std::string name;
        std::string directory;  // current afterwards
        // The flag comes back 0 once a usable name has been entered, even if making the directory
        // is then refused. It stays -1 after Esc or F9 at the name, an empty entry or a bad name
        // that is given up.
        std::int16_t askAfter;
    };
    // For "NEWDIR\" the backslash is dropped, the directory is not found, Y makes it, and the
    // current directory moves from \PV to \PV\NEWDIR. "OLD\" skips the question because the
    // directory exists. The given "  OLD " loses its blanks, whereas "A B" is refused and brings
    // up the field even though asking was off. Whenever the status is -1, the caller's name and
    // the current directory are unchanged: typing NEW over KEEP and answering N gives KEEP back.
    const Case cases[] = {
        {"trailing backslash dropped, made on Y", "", -1, {"N", "E", "W", "D", "I", "R", "\\", Key::Enter, "Y"}, 0,
         "NEWDIR", "\\PV\\NEWDIR", 0},
        {"made on Enter (the default)", "", -1, {"N", "E", "W", Key::Enter, Key::Enter}, 0, "NEW", "\\PV\\NEW", 0},
        {"an existing one is entered at once", "", -1, {"O", "L", "D", "\\", Key::Enter}, 0, "OLD", "\\PV\\OLD", 0},
        {"a path to an existing one", "", -1, {"\\", "P", "V", Key::Enter}, 0, "\\PV", "\\PV", 0},
        {"without asking, the given name", "  OLD ", 0, {}, 0, "OLD", "\\PV\\OLD", 0},
        {"backslash alone is a bad name", "", -1, {"\\", Key::Enter, Key::Esc}, -1, "", "\\PV", -1},
        {"a bad given name asks", "A B", 0, {Key::AltC, "O", "L", "D", Key::Enter}, 0, "OLD", "\\PV\\OLD", 0},
        {"empty entry", "", -1, {Key::Enter}, 2, "", "\\PV", -1},
        {"blank name without asking", "   ", 0, {}, -1, "   ", "\\PV", 0},
        {"Esc at the name", "KEEP", -1, {Key::Esc}, -1, "KEEP", "\\PV", -1},
        {"F9 at the name", "KEEP", -1, {Key::F(9)}, -1, "KEEP", "\\PV", -1},
        {"refused with N", "KEEP", -1, {Key::AltC, "N", "E", "W", Key::Enter, "N"}, -1, "KEEP", "\\PV", 0},
        {"refused with Esc", "KEEP", -1, {Key::AltC, "N", "E", "W", Key::Enter, Key::Esc}, -1, "KEEP", "\\PV", 0},
        {"refused with F10", "", -1, {"N", "E", "W", Key::Enter, Key::F(10)}, -1, "", "\\PV", 0},
        // Characters of codes 128 and up: CAFé is made, ÉTÉ (made on the host in UTF-8) entered.
        {"a typed name of codes 128 and up", "", -1, {"C", "A", "F", "\x82", Key::Enter, "Y"}, 0, "CAF\x82",
         "\\PV\\CAF\x82", 0},
        {"an existing one of codes 128 and up", "", -1, {"\x90", "T", "\x90", Key::Enter}, 0, "\x90T\x90",
         "\\PV\\\x90T\x90", 0},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        platform.MakeDir("PV/OLD");
        // É is 0x90 in code page 437 but the two bytes C3 89 in UTF-8, so the typed name has to be
        // translated before this directory can be found.
        platform.MakeDir("PV/\xc3\x89T\xc3\x89");
        ChangeDirectory("\\PV");
        std::string name = c.given;
        std::int16_t ask = c.ask;
        EditStatus status = 5;
        Press(platform, c.keys);
        EnterDirectoryName(name, ask, status);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(CurrentDirectory(""), c.directory) << c.what;
        EXPECT_EQ(ask, c.askAfter) << c.what;
        EXPECT_EQ(platform.KeysLeft(), 0u) << c.what;
        const bool made = std::filesystem::exists(platform.Root() / "PV" / "NEW") ||
                          std::filesystem::exists(platform.Root() / "PV" / "NEWDIR");
        // This holds in both directions: a refused or abandoned name must leave no directory
        // behind, and an accepted NEW or NEWDIR must really exist on the host. rfind with position
        // 0 tests for the prefix.
        EXPECT_EQ(made, c.status == 0 && c.name.rfind("NEW", 0) == 0) << c.what;
        // On the host the name is UTF-8, never the raw CP437 byte.
        EXPECT_EQ(std::filesystem::is_directory(platform.Root() / "PV" / "CAF\xc3\xa9"), c.name == "CAF\x82")
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(platform.Root() / "PV" / "CAF\x82")) << c.what;
    }
}

TEST(EnterDirectoryName, PromptsAsTheOperatorSeesThem) {
    TestPlatform platform;
    std::string name;
    std::int16_t ask = -1;
    EditStatus status = 0;
    Press(platform, {"N", "E", "W", Key::Enter});
    EXPECT_THROW(EnterDirectoryName(name, ask, status), test::KeysRanDry);
    EXPECT_TRUE(RowShows(platform, 25, " Make new directory Y/n? ")) << platform.Row(25);

    TestPlatform bad;
    // The flag is also an output and a usable name sets it to 0. It is set again before each call
    // because 0 would take the name at hand instead of asking.
    ask = -1;
    Press(bad, {"\\", Key::Enter});
    EXPECT_THROW(EnterDirectoryName(name, ask, status), test::KeysRanDry);
    EXPECT_TRUE(RowShows(bad, 25, " Bad Name Redo \\")) << bad.Row(25);

    TestPlatform first;
    ask = -1;
    // No keys are queued, so the very first read throws, with the opening prompt already drawn.
    EXPECT_THROW(EnterDirectoryName(name, ask, status), test::KeysRanDry);
    EXPECT_TRUE(RowShows(first, 25, " Enter Directory Name: ")) << first.Row(25);
}

TEST(EnterDirectoryName, AFailureToMakeItIsShownAndIsNoSuccess) {
    TestPlatform platform;
    platform.WriteFile("TAKEN", "a file of that name");
    // With the trap armed, a failure goes to the message handler and the call carries on; the last
    // part of this test leaves the arming out and gets the exception instead.
    Trap().ArmKitTrap();
    Trap().SetMessageHandler(ShowErrorMessage);
    std::string name = "KEEP";
    std::int16_t ask = -1;
    EditStatus status = 0;
    // TAKEN is a file, not a directory, so the question to make one still comes up, and the
    // attempt fails after the Y.
    Press(platform, {Key::AltC, "T", "A", "K", "E", "N", Key::Enter, "Y"});
    // The message waits for a key and none is left, so the call stops with the error text still on
    // row 25.
    EXPECT_THROW(EnterDirectoryName(name, ask, status), test::KeysRanDry);
    EXPECT_TRUE(RowShows(platform, 25, "Path/File access error")) << platform.Row(25);

    TestPlatform again;
    again.WriteFile("TAKEN", "a file of that name");
    Trap().ArmKitTrap();
    Trap().SetMessageHandler(ShowErrorMessage);
    ask = -1;
    // The extra Enter answers the error message, which lets the call return this time.
    Press(again, {Key::AltC, "T", "A", "K", "E", "N", Key::Enter, "Y", Key::Enter});
    EnterDirectoryName(name, ask, status);
    // A failed attempt ends like a refusal: status -1, the old name kept and the current directory
    // still the root.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(name, "KEEP");
    EXPECT_EQ(CurrentDirectory(""), "\\");
    EXPECT_TRUE(std::filesystem::is_regular_file(again.Root() / "TAKEN"));

    // Unarmed, the failure walks out to the caller's guard.
    TestPlatform unarmed;
    unarmed.WriteFile("TAKEN", "x");
    ask = -1;
    Press(unarmed, {Key::AltC, "T", "A", "K", "E", "N", Key::Enter, "Y"});
    EXPECT_THROW(EnterDirectoryName(name, ask, status), PlatformError);
}

}  // namespace
}  // namespace pv
