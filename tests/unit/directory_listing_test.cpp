// The directory listing behind the DOS utility menu and the name entry, and
// its title bar.
#include <gtest/gtest.h>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "veziv1/dos_utilities.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

using test::TestPlatform;

// The whole title text as centred on row 1, and nothing else on the row.
void ExpectTitle(TestPlatform& platform, const std::string& title) {
    // Halves round to the even column. A title of 25 characters gives 27.5 and starts in column
    // 28, while one of 27 gives 26.5 and starts in column 26.
    const int column = RoundHalfEven((80.0 - static_cast<double>(title.size())) / 2.0);
    EXPECT_EQ(platform.Text(1, column, static_cast<int>(title.size())), title);
    // Both sides are trimmed because a title can begin or end with a blank, as the mask "*. "
    // does, and the row itself is padded with blanks.
    EXPECT_EQ(TrimBlanks(platform.Row(1)), TrimBlanks(title));
}

// Row 1 is left out because the title repeats the mask, and row 25 because it belongs to the
// prompt bar, so a match can come from the listing area.
bool ListingShows(TestPlatform& platform, const std::string& text) {
    for (int row = 2; row <= 24; ++row)
        if (platform.Row(row).find(text) != std::string::npos) return true;
    return false;
}

// Sets up a current directory with a sub-directory, two files with extensions and one without, so
// that each kind of mask has something to take and something to leave. Errors are collected in
// messages without waiting for a key, which lets a test assert that none occurred.
struct Listing : ::testing::Test {
    TestPlatform platform;
    std::vector<int> messages;
    void SetUp() override {
        platform.MakeDir("PV/EP1/SUB");
        platform.WriteFile("PV/EP1/A.EDL", "x");
        platform.WriteFile("PV/EP1/B.PV", "x");
        platform.WriteFile("PV/EP1/README", "x");
        platform.WriteFile("ROOT.TXT", "x");
        ChangeDirectory("\\PV\\EP1");
        Trap().ArmKitTrap();
        Trap().SetMessageHandler([this](int number) { messages.push_back(number); });
    }
};

// An empty extension lists the same as ".*", and ". " takes just the entries without an extension,
// including the sub-directory. The mask matches without regard to case, but the title keeps the
// case it was given.
TEST_F(Listing, ListsTheMatchingEntriesUnderTheTitle) {
    struct Case {
        std::string extension;
        std::string title;
        std::vector<std::string> shown, notShown;
    };
    const Case cases[] = {
        {".*", "DIRECTORY OF: \\PV\\EP1\\*.*", {"A       .EDL", "B       .PV", "SUB         <DIR>", "README"}, {}},
        {"", "DIRECTORY OF: \\PV\\EP1\\*.*", {"A       .EDL", "README"}, {}},
        {".edl", "DIRECTORY OF: \\PV\\EP1\\*.edl", {"A       .EDL"}, {"B       .PV", "SUB", "README"}},
        {". ", "DIRECTORY OF: \\PV\\EP1\\*. ", {"SUB         <DIR>", "README"}, {".EDL", ".PV"}},
    };
    for (const auto& c : cases) {
        // All cases share one screen, so a name left over from the case before could make a check
        // on the shown or missing names wrong.
        ClearScreen();
        ShowDirectoryListing(c.extension);
        ExpectTitle(platform, c.title);
        EXPECT_EQ(platform.Text(2, 1, 9), "C:\\PV\\EP1") << c.extension;
        for (const auto& text : c.shown) EXPECT_TRUE(ListingShows(platform, text)) << c.extension << ": " << text;
        for (const auto& text : c.notShown) EXPECT_FALSE(ListingShows(platform, text)) << c.extension << ": " << text;
        // The cursor rests, hidden, on the row of the free bytes.
        EXPECT_NE(platform.Row(CursorRow()).find("Bytes free"), std::string::npos) << c.extension;
        EXPECT_EQ(CursorColumn(), 1);
        EXPECT_FALSE(platform.Screen().CursorVisible());
        EXPECT_NE(platform.Row(25).find(" Hit any Key "), std::string::npos);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(Listing, ALongListingScrollsUnderTheTitleAndAboveTheBars) {
    // The names run from F100 to F219, all equally long, and need more rows than lie between the
    // title and the bars.
    for (int i = 0; i < 120; ++i) platform.WriteFile("PV/EP1/F" + std::to_string(100 + i) + ".TXT", "x");
    ShowDirectoryListing(".*");
    ExpectTitle(platform, "DIRECTORY OF: \\PV\\EP1\\*.*");
    EXPECT_EQ(platform.Row(24), FunctionKeyRow);
    EXPECT_EQ(platform.Row(25).substr(0, 5), " HELP");
    EXPECT_NE(platform.Row(21).find("Bytes free"), std::string::npos);  // its line break scrolled once more
}

TEST_F(Listing, NoMatchingFileShowsOnlyTheBarsAndNoError) {
    // Old text is planted in the listing area so that the blank rows below prove it was cleared,
    // not merely that nothing was printed.
    PutCellText(10, 1, "old text", 0x17);
    ShowDirectoryListing(".txt");
    ExpectTitle(platform, "DIRECTORY OF: \\PV\\EP1\\*.txt");
    for (int row = 2; row <= 23; ++row) EXPECT_EQ(platform.Row(row), std::string(80, ' ')) << row;
    EXPECT_EQ(platform.Text(24, 1, 6), "[ F1 ]");
    EXPECT_EQ(platform.Text(25, 34, 13), " Hit any Key ");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(CursorRow(), 24);
    EXPECT_FALSE(platform.Screen().CursorVisible());
}

TEST_F(Listing, NoEntryWithoutExtensionGoesToTheErrorTrap) {
    // Only a root can be without any entry that has no extension: a
    // sub-directory always has "." and "..".
    platform.WriteFile("floppy/X.TXT", "x");
    // The folder becomes the root of drive D, so X.TXT is its only entry. The drive has to be
    // mapped before it can be made the current one.
    Drive().MapDrive('D', platform.Root() / "floppy");
    Drive().SetCurrentDrive('D');
    ShowDirectoryListing(". ");
    EXPECT_EQ(messages, std::vector<int>{Failure::FileNotFound});
    // The listing goes on after the message: its title is there.
    ExpectTitle(platform, "DIRECTORY OF: \\*. ");
    EXPECT_EQ(platform.Text(2, 1, 3), "D:\\");

    // With the trap reset there is no handler to take the error, so the same call now throws to
    // its caller.
    Trap().Reset();
    EXPECT_THROW(ShowDirectoryListing(". "), PlatformError);
}

// The root path already ends in a backslash, so joining it to the mask must not add a second one.
// File names are padded to eight characters before the extension, which gives "ROOT", four blanks
// and ".TXT".
TEST_F(Listing, AtTheRootTheTitleHasOneBackslash) {
    ChangeDirectory("\\");
    ShowDirectoryListing(".*");
    ExpectTitle(platform, "DIRECTORY OF: \\*.*");
    EXPECT_TRUE(ListingShows(platform, "ROOT    .TXT"));
    EXPECT_TRUE(ListingShows(platform, "PV          <DIR>"));
}

// A mask with a drive or a path of its own is shown as it stands, and a bare one gets the current
// directory in front. An empty mask leaves the directory alone, without a closing backslash.
TEST_F(Listing, TitleNamesTheCurrentDirectoryUnlessTheMaskHasItsOwn) {
    struct Case {
        std::string prefix, mask, title, prefixAfter;
    };
    const Case cases[] = {
        {"", "*.EDL", " Directory of :- \\PV\\EP1\\*.EDL", " Directory of :- "},
        {"DIRECTORY OF: ", "*.*", "DIRECTORY OF: \\PV\\EP1\\*.*", "DIRECTORY OF: "},
        {"X ", "A:*.*", "X A:*.*", "X "},
        {"X ", "\\VEDOZE\\*.*", "X \\VEDOZE\\*.*", "X "},
        {"X ", "", "X \\PV\\EP1", "X "},
    };
    for (const auto& c : cases) {
        // The title is built without changing the caller's prefix, so the same string can be
        // passed again. The cases also share one screen, so a shorter title must wipe out the
        // longer one before it.
        std::string prefix = c.prefix;
        ShowDirectoryTitle(prefix, c.mask);
        ExpectTitle(platform, c.title);
        EXPECT_EQ(prefix, c.prefixAfter);
    }
}

}  // namespace
}  // namespace pv
