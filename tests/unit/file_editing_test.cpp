// File deletion and the external editor: what is deleted or edited after
// the pick, the missing batch file, and the caller's screen and name.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>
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

// Starts each test in \PV\EP1 with both trap groups armed. The handler holds this, so a fixture
// must not be copied or moved. platform is declared first because the constructor body needs it,
// and so the other members are destroyed before it.
struct EditingFixture {
    TestPlatform platform;
    Witness witness;
    std::vector<int> messages;

    EditingFixture() {
        platform.MakeDir("PV/EP1");
        ChangeDirectory("\\PV\\EP1");
        Trap().ArmMainTrap();
        Trap().ArmKitTrap();
        // The number is recorded before the message is shown, and the message waits for a key, so
        // a test that expects a failure must queue one key more.
        Trap().SetMessageHandler([this](int number) {
            messages.push_back(number);
            ShowErrorMessage(number);
        });
        // Something of the caller's own on the screen, to be given back.
        PutCellText(12, 30, "CALLER SCREEN", 0x1E);
    }
    void WithEditor() { platform.WriteFile("vedoze/ed.bat", "@echo off"); }
    void Press(const std::vector<std::string>& keys) {
        for (const auto& key : keys) platform.Press(key);
    }
    std::filesystem::path InEpisode(const std::string& name) const { return platform.Root() / "PV" / "EP1" / name; }
};

// Gives the row counted from 1, as the screen does, and 0 when the text is nowhere. Screenful
// itself counts from 0, so row 25 is index 24.
int RowShowing(const Screenful& screen, const std::string& text) {
    for (std::size_t row = 0; row < screen.size(); ++row)
        if (screen[row].find(text) != std::string::npos) return static_cast<int>(row) + 1;
    return 0;
}

TEST(EditWithExternalEditor, WithoutTheBatchFileOnlyTheMessageIsShown) {
    for (const std::string& key : {Key::Esc, Key::F(10), Key::Enter}) {
        EditingFixture editing;
        // A file that fits the pattern is there, so a pick list would have had something to offer.
        editing.platform.WriteFile("PV/EP1/A.EDL", "");
        const Screenful before = CurrentScreen();
        std::string fileName = "KEEP.EDL";
        std::string directory;
        editing.Press({key});
        EditWithExternalEditor(fileName, directory, "*.edl");
        EXPECT_NE(editing.witness.AtKey(0)[24].find(" \\VEDOZE\\ED.BAT not found "), std::string::npos);
        // One key read means that the message took it and no list asked for another.
        EXPECT_EQ(editing.witness.KeysRead(), 1u);
        EXPECT_EQ(fileName, "KEEP.EDL");
        EXPECT_TRUE(editing.platform.Commands().empty());
        EXPECT_EQ(CurrentScreen(), before);
    }
}

TEST(EditWithExternalEditor, ANewFileNameIsTypedEditedAndLeftWithTheCaller) {
    EditingFixture editing;
    editing.WithEditor();
    editing.platform.WriteFile("PV/EP1/A.EDL", "");
    const Screenful before = CurrentScreen();
    std::string fileName;
    std::string directory;
    // With no name given the list starts on its new-file entry, so the first Enter takes that, and
    // the last one ends the typed name.
    editing.Press({Key::Enter, "N", "E", "W", ".", "E", "D", "L", Key::Enter});
    EditWithExternalEditor(fileName, directory, "*.edl");
    EXPECT_EQ(editing.platform.Commands(), std::vector<std::string>{"\\VEDOZE\\ED NEW.EDL"});
    EXPECT_EQ(TrimBlanks(fileName), "NEW.EDL");
    EXPECT_EQ(directory, "\\PV\\EP1") << "the pick list fills in the current directory";
    EXPECT_EQ(CurrentScreen(), before);
    EXPECT_EQ(editing.platform.KeysLeft(), 0u);
}

TEST(EditWithExternalEditor, ThePatternOffersItsFilesAfterTheNewFileEntry) {
    EditingFixture editing;
    editing.WithEditor();
    // The files are created out of order, while the list must show A.EDL above B.EDL.
    editing.platform.WriteFile("PV/EP1/B.EDL", "");
    editing.platform.WriteFile("PV/EP1/A.EDL", "");
    editing.platform.WriteFile("PV/EP1/C.TXT", "");
    std::string fileName = "B.EDL";
    std::string directory;
    editing.Press({Key::Enter});
    EditWithExternalEditor(fileName, directory, "*.edl");
    const Screenful& list = editing.witness.AtKey(0);
    const int newFile = RowShowing(list, " New File");
    // Ends the test when the entry is absent: with 0 the next lines would look for A.EDL in row 1.
    ASSERT_NE(newFile, 0);
    EXPECT_EQ(RowShowing(list, "A.EDL"), newFile + 1);
    EXPECT_EQ(RowShowing(list, "B.EDL"), newFile + 2);
    EXPECT_EQ(RowShowing(list, "C.TXT"), 0);
    // The list started on the caller's name, and the choice comes back in it.
    EXPECT_EQ(editing.platform.Commands(), std::vector<std::string>{"\\VEDOZE\\ED B.EDL       "});
    EXPECT_EQ(fileName, "B.EDL       ");
    // Asserted because the next line indexes the first command. The seven blanks that pad the name
    // to twelve characters stay inside its single argument.
    ASSERT_EQ(editing.platform.CommandParts().size(), 1u);
    EXPECT_EQ(editing.platform.CommandParts()[0].arguments, std::vector<std::string>{"B.EDL       "});
}

TEST(EditWithExternalEditor, CancellingThePickRunsNothing) {
    EditingFixture editing;
    editing.WithEditor();
    editing.platform.WriteFile("PV/EP1/A.EDL", "");
    const Screenful before = CurrentScreen();
    std::string fileName = "A.EDL";
    std::string directory;
    editing.Press({Key::Esc});
    EditWithExternalEditor(fileName, directory, "*.*");
    EXPECT_TRUE(editing.platform.Commands().empty());
    EXPECT_EQ(fileName, "A.EDL");
    EXPECT_EQ(CurrentScreen(), before);
}

TEST(EditWithExternalEditor, AFailingEditorIsReportedAndTheScreenStillComesBack) {
    EditingFixture editing;
    editing.WithEditor();
    editing.platform.WriteFile("PV/EP1/A.EDL", "");
    const Screenful before = CurrentScreen();
    std::string fileName;
    std::string directory;
    // Set up before the call, so that the pick succeeds and the command itself fails.
    editing.witness.FailNextCommand(Failure::OutOfMemory);
    editing.Press({Key::Down, Key::Enter, Key::Enter});  // A.EDL, then the message's key
    EditWithExternalEditor(fileName, directory, "");
    EXPECT_EQ(editing.messages, std::vector<int>{Failure::OutOfMemory});
    // Keys count from 0: Down and Enter in the list are 0 and 1, so 2 is the key the message waits
    // for.
    EXPECT_NE(editing.witness.AtKey(2)[24].find("out of memory ... Hit any Key"), std::string::npos);
    EXPECT_EQ(CurrentScreen(), before);
}

TEST(DeleteChosenFile, DeletesThePickAtOnceAndNothingWhenCancelled) {
    struct Case {
        std::vector<std::string> keys;
        bool aKept, bKept;
    };
    // The list opens on A.PV, with no new-file entry before it, so Enter alone deletes A.PV and
    // Down is needed to reach B.PV.
    const Case cases[] = {
        {{Key::Enter}, false, true},
        {{Key::Down, Key::Enter}, true, false},
        {{Key::F(9)}, false, true},  // F9 takes the highlighted entry like Enter
        {{Key::Esc}, true, true},
        {{Key::F(10)}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.size());
        EditingFixture editing;
        editing.platform.WriteFile("PV/EP1/A.PV", "a");
        editing.platform.WriteFile("PV/EP1/B.PV", "b");
        const Screenful before = CurrentScreen();
        editing.Press(c.keys);
        // Takes just the part of the pattern from the dot on, unlike EditWithExternalEditor, which
        // gets "*.edl".
        DeleteChosenFile(".*");
        EXPECT_EQ(std::filesystem::exists(editing.InEpisode("A.PV")), c.aKept);
        EXPECT_EQ(std::filesystem::exists(editing.InEpisode("B.PV")), c.bKept);
        EXPECT_EQ(editing.platform.KeysLeft(), 0u) << "no question follows the pick";
        EXPECT_EQ(CurrentScreen(), before);
        EXPECT_TRUE(editing.messages.empty());
    }
}

TEST(DeleteChosenFile, DeletesOnlyTheOneFileEvenWhenItsHostNameLooksLikeAPattern) {
    EditingFixture editing;
    // On the host this is an ordinary name. Were it read as a DOS pattern during the deletion, it
    // would match KEEP.PV as well.
    editing.platform.WriteFile("PV/EP1/*.pv", "star");
    editing.platform.WriteFile("PV/EP1/KEEP.PV", "keep");
    // The list shows the odd name by its short form; pick that entry.
    const std::string shown = DosNameFor("*.pv", {"*.pv", "KEEP.PV"});
    // The list is in ascending order of the names shown, so the short name stands below KEEP.PV,
    // and needs Down, just when it compares greater.
    if (shown > std::string("KEEP.PV")) editing.platform.Press(Key::Down);
    editing.Press({Key::Enter});
    DeleteChosenFile(".pv");
    EXPECT_FALSE(std::filesystem::exists(editing.InEpisode("*.pv")));
    EXPECT_EQ(editing.platform.ReadFile("PV/EP1/KEEP.PV"), "keep");
}

}  // namespace
}  // namespace pv
