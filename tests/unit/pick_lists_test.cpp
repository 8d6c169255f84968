// The pick lists: the list itself, the short fixed list, the directory and
// the file choice, driven by scripted keys and read back from the screen
// cells and the current directory.
#include "veziv1/pick_lists.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "tests/support/test_platform.h"
#include "veziv1/screen.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// Runs a dialogue until it waits for a key nobody pressed, so that the
// test can read the screen as the operator sees it at that moment.
template <class Dialogue>
void RunUntilWaiting(Dialogue&& dialogue) {
    // The exception cuts the dialogue off in the middle, so its box is still on the screen when
    // the caller looks. A dialogue that returns by itself fails the expectation.
    EXPECT_THROW(dialogue(), test::KeysRanDry);
}

// Brings a text to the 12 columns of a list row, room for eight characters, a dot and three more.
// A longer text would be cut at 12.
std::string Name(const std::string& text) {
    std::string padded = text;
    padded.resize(12, ' ');
    return padded;
}

// The names in columns 35 to 46 of the list rows.
std::vector<std::string> ListRows(TestPlatform& platform, int top, int rows) {
    std::vector<std::string> shown;
    for (int row = top; row < top + rows; ++row) shown.push_back(platform.Text(row, 35, 12));
    return shown;
}

// Gives the screen row, counted from 1, whose cell in this column has the highlight colour; 0
// means that no row has it.
int HighlightedRow(TestPlatform& platform, int column) {
    int found = 0;
    for (int row = 1; row <= 25; ++row)
        if (platform.Attribute(row, column) == HighlightAttribute) {
            if (found != 0) return -1;  // more than one highlighted row is a fault too
            found = row;
        }
    return found;
}

std::vector<std::string> ThirtyFiles() {
    std::vector<std::string> entries;
    for (int i = 1; i <= 30; ++i) {
        // "FILE30.EDL" needs 10 characters and the closing zero, so 16 bytes hold each name; Name
        // then pads it to 12.
        char name[16];
        std::snprintf(name, sizeof name, "FILE%02d.EDL", i);
        entries.push_back(Name(name));
    }
    return entries;
}

// ---------------------------------------------------------------- PickList

TEST(PickList, KeysMoveHighlightAndWindowOverThirtyEntries) {
    // The window has 20 rows from screen row 3 to 22, so with 30 entries the highest possible
    // first entry is 30 - 20 + 1 = 11. The highlighted row follows as 3 + selection - firstShown.
    struct Case {
        const char* what;
        int start;
        std::vector<std::string> keys;
        int selection;  // after the keys
        int firstShown;          // the entry on row 3
        int highlightedRow;
    };
    // A page key moves the highlight by as much as the window really moves. In the long PgUp case
    // the selection is 29 with entry 11 on top; the window can go back just 10, so the selection
    // becomes 19 and stays on row 21. A start at 26 would leave empty rows below, so the window is
    // pulled back to 11 and entry 26 lands on row 18.
    const Case cases[] = {
        {"PgDn from entry 1 shows 11..30", 1, {Key::PgDn}, 11, 11, 3},
        {"PgDn on the last page moves nothing", 1, {Key::PgDn, Key::PgDn}, 11, 11, 3},
        {"End highlights entry 30 on row 22", 1, {Key::End}, 30, 11, 22},
        {"Home goes back to entry 1", 25, {Key::Home}, 1, 1, 3},
        {"PgUp on the first page moves nothing", 1, {Key::Down, Key::Down, Key::PgUp}, 3, 1, 5},
        {"PgUp with first not above rows goes to entry 1", 11, {Key::PgUp}, 1, 1, 3},
        {"PgUp from the last page back to the first", 30,
         {Key::Home, Key::PgDn, Key::End, Key::Up, Key::PgUp}, 19, 1, 21},
        {"Down inside the window", 1, {Key::Down, Key::Down}, 3, 1, 5},
        {"Down on row 22 scrolls by one", 1, std::vector<std::string>(20, Key::Down), 21, 2, 22},
        {"Down on the last entry stays", 30, {Key::Down}, 30, 11, 22},
        {"Up on entry 1 stays", 1, {Key::Up}, 1, 1, 3},
        {"Up above the window scrolls back by one", 11, {Key::Up}, 10, 10, 3},
        {"a start past the list shows its end", 26, {}, 26, 11, 18},
        {"selection 0 is entry 1", 0, {}, 1, 1, 3},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        const auto entries = ThirtyFiles();
        int selection = c.start;
        for (const auto& key : c.keys) platform.Press(key);
        // Enter ends the list without moving the highlight, so what is checked below is the state
        // the scripted keys left.
        platform.Press(Key::Enter);
        const int result = PickList(entries, 30, 20, 3, 35, BoxAttribute, HighlightAttribute, selection);
        EXPECT_EQ(result, 13) << c.what;
        EXPECT_EQ(selection, c.selection) << c.what;
        EXPECT_EQ(platform.Text(3, 35, 12), entries[static_cast<std::size_t>(c.firstShown) - 1]) << c.what;
        // Row 22 holds entry firstShown + 19, which is index firstShown + 18 in the vector: for 11
        // that is index 29, entry 30.
        EXPECT_EQ(platform.Text(22, 35, 12), entries[static_cast<std::size_t>(c.firstShown) + 18]) << c.what;
        EXPECT_EQ(HighlightedRow(platform, 35), c.highlightedRow) << c.what;
        // Looks at one row that must not be highlighted, row 3 or, when the highlight is there,
        // row 4.
        EXPECT_EQ(platform.Attribute(c.highlightedRow == 3 ? 4 : 3, 35), BoxAttribute) << c.what;
    }
}

TEST(PickList, EndsOnAnyOtherKeyWithItsCode) {
    struct Case {
        std::string key;
        int result;
    };
    // A one-byte key comes back as its character code, an extended key as its negated scan code.
    // The sign keeps them apart: Left is -75, while 75 would be the letter K.
    const Case cases[] = {
        {Key::Enter, 13}, {Key::Esc, 27}, {"a", 97}, {"+", 43}, {Key::F(9), -67}, {Key::F(10), -68},
        {Key::Left, -75}, {Key::Del, -83},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        const auto entries = ThirtyFiles();
        int selection = 4;
        // Down is handled inside the list and the second key ends it. The selection must be 5 even
        // after Esc or F10, so a caller that treats these as cancelling has to keep the old value
        // itself.
        platform.Press({Key::Down, c.key});
        EXPECT_EQ(PickList(entries, 30, 20, 3, 35, BoxAttribute, HighlightAttribute, selection), c.result);
        EXPECT_EQ(selection, 5);
    }
}

TEST(PickList, ScrolledRowsKeepNothingOfALongerEntry) {
    TestPlatform platform;
    // The entries are deliberately left unpadded. The second Down scrolls the two-row window, and
    // "AB" is drawn where the nine characters of "LONGENTRY" stood, so the rest of that row must
    // be blanked.
    const std::vector<std::string> entries{"LONGENTRY", "AB", "CD"};
    int selection = 1;
    platform.Press({Key::Down, Key::Down, Key::Enter});
    PickList(entries, 3, 2, 10, 20, BoxAttribute, HighlightAttribute, selection);
    EXPECT_EQ(platform.Text(10, 20, 9), "AB       ");
    EXPECT_EQ(platform.Text(11, 20, 9), "CD       ");
    // Column 28 is the ninth column of the list, beyond the two letters of "CD": the highlight bar
    // spans the width of the longest entry.
    EXPECT_EQ(platform.Attribute(11, 28), HighlightAttribute);
    EXPECT_EQ(platform.Attribute(10, 28), BoxAttribute);
}

// ---------------------------------------------------------------- PickName

// Lists of more entries than a 16-bit number counts: whichever key reaches
// the far end, Enter gives back the entry that is highlighted on the screen.
TEST(PickName, TheHighlightedEntryIsTheOneReturnedAtEverySize) {
    struct Way {
        const char* what;
        std::vector<std::string> keys;
    };
    // Each way ends on the last entry by another route. For the third, PgUp moves window and
    // selection back by 20 and PgDn brings both forward again.
    const Way ways[] = {
        {"End", {Key::End}},
        {"first-letter jump", {"z"}},
        {"PgDn onto the last page", {Key::End, Key::PgUp, Key::PgDn}},
    };
    // 32767 is the largest signed 16-bit number, 32768 the first one beyond it, and 65537 lies
    // beyond the unsigned range too, where a cut-down counter would read 1.
    for (const int size : {32767, 32768, 65537}) {
        // Entries A0000001 ... and the last one alone under Z.
        NameTable table(size);
        // Slot 0 holds the file pattern, and the entries proper run from 1 to size, so the
        // selection is used as an index without subtracting 1.
        table.entries[0] = "*.PV";
        for (int i = 1; i < size; ++i) {
            char name[16];
            // Seven digits with leading zeros keep the names in text order up to the largest size
            // and make each 11 characters long.
            std::snprintf(name, sizeof name, "A%07d.PV", i);
            table.entries[static_cast<std::size_t>(i)] = Name(name);
        }
        // As the single name under Z it is the one possible target of the letter jump, which also
        // has to accept the small z.
        table.entries[static_cast<std::size_t>(size)] = Name("ZLAST.PV");
        for (const auto& way : ways) {
            TestPlatform platform;
            for (const auto& key : way.keys) platform.Press(key);
            platform.Press(Key::Enter);
            int selection = 1;
            CancelFlag cancel = 0;
            PickName(table, 20, 3, selection, cancel);
            const std::string where = std::to_string(size) + " / " + way.what;
            EXPECT_EQ(cancel, 0) << where;
            EXPECT_EQ(selection, size) << where;
            // The last page is full, so the last entry sits on the bottom row, 3 + 20 - 1 = 22,
            // with its predecessor directly above.
            EXPECT_EQ(HighlightedRow(platform, 35), 22) << where;
            EXPECT_EQ(platform.Text(22, 35, 12), Name("ZLAST.PV")) << where;
            EXPECT_EQ(platform.Text(21, 35, 12), table.entries[static_cast<std::size_t>(size) - 1]) << where;
        }
    }
}

// ---------------------------------------------------------------- PickFromList

TEST(PickFromList, StandardsBoxAndTitle) {
    TestPlatform platform;
    // Four entries of four characters fill rows 11 to 14 and columns 38 to 41. The frame leaves a
    // blank column on either side, which puts its edges in columns 36 and 43.
    const std::vector<std::string> standards{" 25 ", " 30 ", " 24 ", "Drop"};
    std::string title = "Select Standard";
    int selection = 2;
    platform.Press({Key::Down, Key::Esc});
    PickFromList(standards, 4, 4, title, selection);
    EXPECT_EQ(selection, 3);  // Esc keeps the highlighted standard
    // The numbers are code page 437 double-line characters: 201, 187, 200 and 188 are the corners,
    // 186 the upright edge.
    EXPECT_EQ(GetCell(10, 36).character, 201);
    EXPECT_EQ(GetCell(10, 43).character, 187);
    EXPECT_EQ(GetCell(15, 36).character, 200);
    EXPECT_EQ(GetCell(15, 43).character, 188);
    EXPECT_EQ(GetCell(12, 36).character, 186);
    EXPECT_EQ(platform.Attribute(10, 36), BoxAttribute);
    EXPECT_EQ(platform.Text(11, 38, 4), " 25 ");
    EXPECT_EQ(platform.Text(14, 38, 4), "Drop");
    // The third entry stands on row 11 + 3 - 1 = 13.
    EXPECT_EQ(platform.Attribute(13, 38), HighlightAttribute);
    EXPECT_NE(platform.Row(25).find(" Select Standard "), std::string::npos);
}

TEST(PickFromList, PlusAndMinusStepTheSelection) {
    struct Case {
        int start;
        std::vector<std::string> keys;
        int selection;
    };
    // Plus and minus step by one and stop at the ends. In the last case plus goes from 2 to 3 and
    // Up back to 2, so both kinds of key act on the same selection.
    const Case cases[] = {
        {1, {"+", Key::Enter}, 2},
        {4, {"+", Key::Enter}, 4},               // already on the last row
        {1, {"-", Key::Enter}, 1},               // 0 is shown as entry 1
        {3, {"-", "-", Key::F(9)}, 1},
        {0, {Key::End, "x", Key::F(10)}, 4},     // other keys do nothing
        {2, {"+", Key::Up, Key::Enter}, 2},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        const std::vector<std::string> standards{" 25 ", " 30 ", " 24 ", "Drop"};
        std::string title = "Select Standard";
        int selection = c.start;
        for (const auto& key : c.keys) platform.Press(key);
        PickFromList(standards, 4, 4, title, selection);
        EXPECT_EQ(selection, c.selection) << c.start;
        // No key may be left over: a dialogue that ended too early, for instance at "x", would
        // leave the rest of the script unread.
        EXPECT_EQ(platform.KeysLeft(), 0u);
    }
}

// ---------------------------------------------------------------- SelectDirectory

TEST(SelectDirectory, BoxGeometryFollowsTheNumberOfRows) {
    struct Case {
        int directories;  // plus " Mk New Dir"
        int top, rows;
    };
    // With 3 directories there are 4 rows and the top is 13 - 4 / 2 = 11; a single row gives 12.5,
    // rounded to the even 12. With 25 directories the 26 entries are held to 20 rows, so the box
    // is the same as for 19.
    const Case cases[] = {{0, 12, 1}, {3, 11, 4}, {19, 3, 20}, {25, 3, 20}};
    for (const auto& c : cases) {
        TestPlatform platform;
        for (int i = 0; i < c.directories; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "D%02d", i);
            platform.MakeDir(name);
        }
        std::string title = "Select Project Directory";
        std::string name;
        // Zero here and in the call asks for neither ".." nor " Current Dir", which leaves " Mk
        // New Dir" as the one added entry.
        std::int16_t parent = 0;
        CancelFlag cancel = 0;
        RunUntilWaiting([&] { SelectDirectory(title, name, parent, 0, cancel); });
        const int top = c.top;
        // The rows run from top to top + rows - 1, so this is the row of the lower border.
        const int bottom = c.top + c.rows;
        EXPECT_EQ(GetCell(top - 1, 34).character, 201) << c.directories;
        EXPECT_EQ(GetCell(top - 1, 47).character, 187) << c.directories;
        EXPECT_EQ(GetCell(bottom, 34).character, 200) << c.directories;
        EXPECT_EQ(GetCell(bottom, 47).character, 188) << c.directories;
        EXPECT_EQ(GetCell(top - 2, 34).character, ' ') << c.directories;
        EXPECT_EQ(GetCell(bottom + 1, 34).character, ' ') << c.directories;
        EXPECT_EQ(platform.Text(top, 35, 12), " Mk New Dir ") << c.directories;
        EXPECT_EQ(platform.Attribute(top, 35), HighlightAttribute);
        if (c.rows > 1) {
            EXPECT_EQ(platform.Text(top + 1, 35, 12), Name("D00"));
            // One of the 20 rows goes to " Mk New Dir", leaving 19 for directories, D00 to D18. In
            // the four-row box the last one is D02.
            EXPECT_EQ(platform.Text(bottom - 1, 35, 12), Name(c.rows == 20 ? "D18" : "D02"));
        }
        EXPECT_EQ(platform.Text(1, 40, 1), "\\");
        EXPECT_NE(platform.Row(25).find(" Select Project Directory "), std::string::npos);
    }
}

TEST(SelectDirectory, AddedEntriesComeFirstThenSortedDirectories) {
    struct Case {
        std::string where;  // host folder made current first ("" = root)
        std::vector<std::string> expected;
        std::int16_t parentAfter;
    };
    // The root has no parent, so ".." is left out there and the flag passed as -1 comes back as 0.
    // In PV both the entry and the flag stay.
    const Case cases[] = {
        {"", {" Current Dir", " Mk New Dir ", "ALPHA", "EP1", "ZED"}, 0},
        {"PV", {" Current Dir", "..", " Mk New Dir ", "ALPHA", "EP1", "ZED"}, -1},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        const std::string base = c.where.empty() ? "" : c.where + "/";
        // The hidden folder and the plain file are decoys: neither appears in the expected lists.
        for (const char* name : {"ZED", "ALPHA", "EP1", ".hidden"}) platform.MakeDir(base + name);
        platform.WriteFile(base + "FILE.TXT", "x");
        // The dialogue's side takes DOS paths with backslashes, whereas MakeDir and WriteFile take
        // host paths with slashes.
        if (!c.where.empty()) ChangeDirectory("\\" + c.where);
        std::string title;
        std::string name;
        std::int16_t parent = -1;
        CancelFlag cancel = 0;
        RunUntilWaiting([&] { SelectDirectory(title, name, parent, -1, cancel); });
        std::vector<std::string> expected;
        for (const auto& e : c.expected) expected.push_back(Name(e));
        const int rows = static_cast<int>(expected.size());
        // Five rows give 13 - 2.5 = 10.5, rounded to the even 10; six rows give exactly 10.
        const int top = RoundHalfEven(13.0 - rows / 2.0);
        EXPECT_EQ(ListRows(platform, top, rows), expected) << c.where;
        // A border directly under the last expected row shows that no further entry follows.
        EXPECT_EQ(platform.Text(top + rows, 35, 12), std::string(12, '\xCD')) << "box bottom";
        EXPECT_EQ(parent, c.parentAfter);
        // An empty title is replaced by the default, and the default is written back into the
        // caller's string.
        EXPECT_EQ(title, "Select Directory");
    }
}

// One scripted visit to the dialogue: the name and keys going in, and the state that must hold
// afterwards.
struct Walk {
    std::string given;
    std::vector<std::string> keys;
    CancelFlag cancel;
    std::string name;       // the directory name afterwards
    std::string directory;  // the current directory afterwards
};

// Plays each walk on a fresh platform, so a directory change or a new folder in one cannot affect
// the next. The folders must lie under PV, because the walk starts there.
void RunWalks(const std::vector<Walk>& walks, const std::vector<std::string>& folders, std::int16_t offerCurrent) {
    for (const auto& w : walks) {
        TestPlatform platform;
        for (const auto& folder : folders) platform.MakeDir(folder);
        ChangeDirectory("\\PV");
        std::string title = "T";
        std::string name = w.given;
        std::int16_t parent = -1;
        // No walk expects 5, so a dialogue that leaves the flag untouched is noticed.
        CancelFlag cancel = 5;
        for (const auto& key : w.keys) platform.Press(key);
        SelectDirectory(title, name, parent, offerCurrent, cancel);
        std::string keys;
        for (const auto& key : w.keys) keys += key + " ";
        EXPECT_EQ(cancel, w.cancel) << w.given << " / " << keys;
        EXPECT_EQ(name, w.name) << w.given << " / " << keys;
        EXPECT_EQ(CurrentDirectory(""), w.directory) << w.given << " / " << keys;
        EXPECT_EQ(platform.KeysLeft(), 0u);
    }
}

// In \PV the list reads: " Current Dir", "..", " Mk New Dir", MASTER, MIX, NEWS.
TEST(SelectDirectory, LetterJumpsWalkThroughTheEntriesOfOneLetter) {
    // A repeated letter steps on through its group and wraps round: M three times goes MASTER,
    // MIX, MASTER. A letter with no entry at or after it leaves the highlight alone the first
    // time, but the second Z moves on from MIX to NEWS.
    const std::vector<std::string> folders{"PV/MASTER", "PV/MIX", "PV/NEWS"};
    RunWalks(
        {
            {"", {"M", Key::Enter}, 0, "MASTER", "\\PV\\MASTER"},
            {"", {"M", "M", Key::Enter}, 0, "MIX", "\\PV\\MIX"},
            {"", {"M", "M", "M", Key::Enter}, 0, "MASTER", "\\PV\\MASTER"},
            {"", {"m", "m", Key::F(9)}, 0, "MIX", "\\PV\\MIX"},
            {"", {"N", Key::Enter}, 0, "NEWS", "\\PV\\NEWS"},
            {"", {"A", Key::Enter}, 0, "MASTER", "\\PV\\MASTER"},  // the first entry at or after A
            {"MIX", {"Z", Key::Enter}, 0, "MIX", "\\PV\\MIX"},     // no entry at or after Z
            {"MIX", {"Z", "Z", Key::Enter}, 0, "NEWS", "\\PV\\NEWS"},
            {"MIX", {"N", "N", Key::Enter}, 0, "NEWS", "\\PV\\NEWS"},  // NEWS is the last entry
            {"MASTER", {"+", Key::Enter}, 0, "MIX", "\\PV\\MIX"},
            {"NEWS", {"+", Key::Enter}, 0, "NEWS", "\\PV\\NEWS"},
            {"MIX", {"-", "-", Key::Enter, Key::Esc}, -1, "", "\\PV"},  // " Mk New Dir", then Esc
        },
        folders, -1);
}

TEST(SelectDirectory, ChoiceChangesDirectoryAndCancelChangesNothing) {
    // The given name sets the starting entry, with case and surrounding blanks ignored; a name not
    // in the list starts at the first entry. The result is the listed name without its leading
    // blank, and choosing ".." moves up to the root.
    const std::vector<std::string> folders{"PV/EP1", "PV/EP2", "PV/EP3"};
    RunWalks(
        {
            {"EP2", {Key::Enter}, 0, "EP2", "\\PV\\EP2"},
            {"ep3", {Key::Enter}, 0, "EP3", "\\PV\\EP3"},
            {"  EP1 ", {Key::Enter}, 0, "EP1", "\\PV\\EP1"},
            {"", {Key::Enter}, 0, "Current Dir", "\\PV"},
            {"XYZ", {Key::Enter}, 0, "Current Dir", "\\PV"},
            {"", {Key::Down, Key::Enter}, 0, "..", "\\"},
            {"EP2", {Key::Down, Key::Esc}, -1, "EP2", "\\PV"},
            {"EP2", {Key::F(10)}, -1, "EP2", "\\PV"},
            {"EP1", {Key::Down, Key::F(9)}, 0, "EP2", "\\PV\\EP2"},
            {"EP1", {Key::F(1), Key::Right, "x", Key::Enter}, 0, "EP1", "\\PV\\EP1"},
        },
        folders, -1);
}

TEST(SelectDirectory, MakeNewDirectoryEntry) {
    // A new name is confirmed with Y before it is made. The existing EP1 is entered without that
    // question, which the check for leftover keys proves. Enter on an empty name gives a flag of
    // 2, distinct from the -1 of Esc or a refusal.
    const std::vector<std::string> folders{"PV/EP1"};
    // The list in \PV without a current-directory entry: "..", " Mk New Dir", EP1.
    RunWalks(
        {
            {"", {Key::Down, Key::Enter, "N", "E", "W", Key::Enter, "Y"}, 0, "NEW", "\\PV\\NEW"},
            {"", {Key::Down, Key::Enter, "E", "P", "1", Key::Enter}, 0, "EP1", "\\PV\\EP1"},
            // A refusal counts as cancelled: nothing is made, nothing changes.
            {"EP1", {Key::Up, Key::Enter, "N", "E", "W", Key::Enter, "N"}, -1, "", "\\PV"},
            {"EP1", {Key::Up, Key::Enter, Key::Esc}, -1, "", "\\PV"},
            {"EP1", {Key::Up, Key::Enter, Key::Enter}, 2, "", "\\PV"},
        },
        folders, 0);
    // The refusal is played again outside RunWalks because the host folder has to be inspected
    // while its platform still exists.
    TestPlatform platform;
    platform.MakeDir("PV");
    ChangeDirectory("\\PV");
    std::string title = "T";
    std::string name;
    std::int16_t parent = -1;
    CancelFlag cancel = 0;
    platform.Press({Key::Down, Key::Enter, "N", "E", "W", Key::Enter, "N"});
    SelectDirectory(title, name, parent, 0, cancel);
    EXPECT_FALSE(std::filesystem::exists(platform.Root() / "PV" / "NEW"));
}

TEST(SelectDirectory, RestoresTheScreenAndTheCursor) {
    TestPlatform platform;
    platform.MakeDir("EP1");
    // The two entries, " Mk New Dir" and EP1, take rows 12 and 13 from column 35, so this text
    // lies right under the list and is overwritten while the box is up.
    PutCellText(12, 35, "underneath", 0x1E);
    // Taken before the dialogue runs, to compare with the same cell once the title bar has been
    // removed.
    const std::uint8_t titleAttribute = platform.Attribute(1, 1);
    SetCursor(7, 9);
    std::string title = "T";
    std::string name;
    std::int16_t parent = 0;
    CancelFlag cancel = 0;
    platform.Press(Key::Esc);
    SelectDirectory(title, name, parent, 0, cancel);
    EXPECT_EQ(platform.Text(12, 35, 10), "underneath");
    EXPECT_EQ(platform.Attribute(12, 35), 0x1E);
    EXPECT_EQ(platform.Attribute(1, 1), titleAttribute);  // the title bar is gone again
    EXPECT_EQ(CursorRow(), 7);
    EXPECT_EQ(CursorColumn(), 9);
}

// ---------------------------------------------------------------- SelectFileName

TEST(SelectFileName, NoMatchingFileShowsThePattern) {
    struct Case {
        std::string where;
        std::string extension;
        std::string message;
    };
    // An empty extension stands for the pattern *.*. A.PV does not match .edl, and in PV the
    // folder EP1 does not count as a file, so each case finds nothing.
    const Case cases[] = {
        {"PV\\EP1", ".edl", " No Suitable Files Found :\\PV\\EP1\\*.edl "},
        {"", ".edl", " No Suitable Files Found :\\*.edl "},  // one backslash at the root
        {"PV", "", " No Suitable Files Found :\\PV\\*.* "},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        platform.MakeDir("PV/EP1");
        platform.WriteFile("PV/EP1/A.PV", "x");
        if (!c.where.empty()) ChangeDirectory("\\" + c.where);
        std::string directory;
        std::string title;
        std::string name = "KEEP";
        CancelFlag cancel = 0;
        // The message waits for a key, which is why the screen can be read at this point.
        RunUntilWaiting([&] { SelectFileName(directory, title, name, c.extension, NoNewEntry, -1, cancel); });
        EXPECT_NE(platform.Row(25).find(c.message), std::string::npos) << platform.Row(25);
        // An empty directory string means the current directory, and its full path is written
        // back.
        EXPECT_EQ(directory, "\\" + c.where);
    }
    // Keep screen: the caller's screen and cursor come back; else the screen is cleared.
    for (std::int16_t keep : {std::int16_t{-1}, std::int16_t{0}}) {
        TestPlatform platform;
        PutCellText(5, 5, "caller", 0x1E);
        SetCursor(6, 7);
        std::string directory;
        std::string title;
        std::string name = "KEEP";
        CancelFlag cancel = 0;
        // One key dismisses the message, and the call then counts as cancelled with the name left
        // as it was.
        platform.Press(Key::F(1));
        SelectFileName(directory, title, name, ".edl", NoNewEntry, keep, cancel);
        EXPECT_EQ(cancel, -1);
        EXPECT_EQ(name, "KEEP");
        // Any non-zero value of keep restores the caller's text; with 0 the same cells are blank
        // afterwards.
        EXPECT_EQ(platform.Text(5, 5, 6), keep ? "caller" : "      ");
        if (keep) {
            EXPECT_EQ(CursorRow(), 6);
            EXPECT_EQ(CursorColumn(), 7);
        } else {
            EXPECT_EQ(platform.Row(25), std::string(80, ' '));
        }
    }
}

TEST(SelectFileName, ADriveWithoutDiscReportsNoFiles) {
    TestPlatform platform;
    // The drive letter leads to a host folder that does not exist, which must end in the usual
    // message instead of an error.
    Drive().MapDrive('A', platform.Root() / "no-such-folder");
    std::string directory = "A:\\";
    std::string title;
    std::string name;
    CancelFlag cancel = 0;
    RunUntilWaiting([&] { SelectFileName(directory, title, name, "", NoNewEntry, 0, cancel); });
    // The directory already ends in a backslash, so none is added before the pattern.
    EXPECT_NE(platform.Row(25).find(" No Suitable Files Found :A:\\*.* "), std::string::npos);
}

TEST(SelectFileName, ListsSortedNamesWithTheNewEntryAndTheLabel) {
    struct Case {
        std::int16_t kind;
        std::string extension;
        std::vector<std::string> expected;
        std::string label;
        int labelColumn;
    };
    // The label has 12 columns, two of them for the bracket characters, so a longer path keeps its
    // last 10 characters: "\PV\EP1\*.pv" has 12 and loses "\P", "\PV\EP1\*.*" has 11 and loses
    // just the backslash. The added entry stands before the sorted names, and EP1.PV precedes
    // EP10.PV because a dot sorts before a digit.
    const Case cases[] = {
        {NoNewEntry, ".pv", {"EP1.PV", "EP10.PV", "ZZ.PV"}, "\xB5" "V\\EP1\\*.pv" "\xC6", 35},
        {NewFileEntry, ".pv", {" New File", "EP1.PV", "EP10.PV", "ZZ.PV"}, "\xB5" "V\\EP1\\*.pv" "\xC6", 35},
        {PatternEntry, ".pv", {"*.pv", "EP1.PV", "EP10.PV", "ZZ.PV"}, "\xB5" "V\\EP1\\*.pv" "\xC6", 35},
        {NoNewEntry, "", {"EP1.PV", "EP10.PV", "NOTE.TXT", "ZZ.PV"}, "\xB5" "PV\\EP1\\*.*" "\xC6", 35},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        // The small-letter name must be listed in capitals, and NOTE.TXT must appear just for the
        // empty extension.
        for (const char* name : {"ZZ.PV", "EP1.PV", "ep10.pv", "NOTE.TXT"})
            platform.WriteFile(std::string("PV/EP1/") + name, "x");
        // A directory whose name fits the pattern, to show that it is not offered as a file.
        platform.MakeDir("PV/EP1/SUB.PV");
        ChangeDirectory("\\PV\\EP1");
        std::string directory;
        std::string title;
        std::string name;
        CancelFlag cancel = 0;
        // No key is scripted, so the list stops at its first wait, with the border label still in
        // place.
        RunUntilWaiting([&] { SelectFileName(directory, title, name, c.extension, c.kind, 0, cancel); });
        std::vector<std::string> expected;
        for (const auto& e : c.expected) expected.push_back(Name(e));
        const int rows = static_cast<int>(expected.size());
        const int top = RoundHalfEven(13.0 - rows / 2.0);
        EXPECT_EQ(ListRows(platform, top, rows), expected) << c.kind << c.extension;
        EXPECT_EQ(platform.Text(top - 1, c.labelColumn, static_cast<int>(c.label.size())), c.label);
        EXPECT_EQ(GetCell(top - 1, 34).character, 201);
        EXPECT_EQ(platform.Text(1, 36, 7), "\\PV\\EP1");
        EXPECT_NE(platform.Row(25).find(" Select file name "), std::string::npos);
        EXPECT_EQ(title, "Select file name");
    }
}

TEST(SelectFileName, ShortPatternLabelIsCentredOnTheBorder) {
    TestPlatform platform;
    platform.WriteFile("A.PV", "x");
    std::string directory = "\\";
    std::string title = "T";
    std::string name;
    CancelFlag cancel = 0;
    RunUntilWaiting([&] { SelectFileName(directory, title, name, ".pv", NoNewEntry, 0, cancel); });
    // One entry: the box top on row 11; "\*.pv" is five characters.
    EXPECT_EQ(platform.Text(11, 34, 14), "\xC9\xCD\xCD\xCD\xB5\\*.pv\xC6\xCD\xCD\xBB");
}

TEST(SelectFileName, ChoiceComesBackAsStored) {
    struct Case {
        std::string given;
        std::int16_t kind;
        std::vector<std::string> keys;
        CancelFlag cancel;
        std::string name;
    };
    // A picked name comes back padded to 12 characters, a typed one as typed, and cancelling keeps
    // the given text. "ep2" finds EP2.PV without its extension. Of the two letter keys the first
    // lands on EP1.PV and the second steps on to EP2.PV.
    const Case cases[] = {
        {"", NoNewEntry, {Key::Enter}, 0, Name("EP1.PV")},
        {"ep2", NoNewEntry, {Key::Enter}, 0, Name("EP2.PV")},
        {"EP2.PV      ", NoNewEntry, {Key::Down, Key::F(9)}, 0, Name("EP3.PV")},
        {"", NoNewEntry, {"e", "e", Key::Enter}, 0, Name("EP2.PV")},
        {"EP2", NoNewEntry, {Key::Esc}, -1, "EP2"},
        {"EP2", NoNewEntry, {Key::Down, Key::F(10)}, -1, "EP2"},
        {"", PatternEntry, {Key::Enter}, 0, Name("*.pv")},
        {"EP3", NewFileEntry, {Key::Enter}, 0, Name("EP3.PV")},
        // " New File": the name is typed, starting from the given one.
        {"", NewFileEntry, {Key::Home, Key::Enter, "N", "E", "W", Key::Enter}, 0, "NEW"},
        {"OLD", NewFileEntry, {Key::Home, Key::Enter, Key::Enter}, 0, "OLD"},
        {"OLD", NewFileEntry, {Key::Home, Key::Enter, Key::Esc}, -1, "OLD"},
    };
    for (const auto& c : cases) {
        TestPlatform platform;
        for (const char* name : {"EP1.PV", "EP2.PV", "EP3.PV"}) platform.WriteFile(name, "x");
        std::string directory;
        std::string title = "T";
        std::string name = c.given;
        CancelFlag cancel = 5;
        for (const auto& key : c.keys) platform.Press(key);
        SelectFileName(directory, title, name, ".pv", c.kind, 0, cancel);
        EXPECT_EQ(cancel, c.cancel) << c.given << " " << c.kind;
        EXPECT_EQ(name, c.name) << c.given << " " << c.kind;
        EXPECT_EQ(platform.KeysLeft(), 0u);
        // Row 12 lies inside the list for three entries as well as four, so blanks here show that
        // the box has been removed.
        EXPECT_EQ(platform.Row(12), std::string(80, ' '));  // cleared at the end
    }
}

TEST(SelectFileName, ALongHostNameIsPickedAndOpened) {
    TestPlatform platform;
    // The name is far too long for 12 columns, so the list has to offer a short alias for it.
    platform.WriteFile("PV/Episode one final cut.edl", "TITLE: one\r\n");
    platform.WriteFile("PV/B.EDL", "other\r\n");
    ChangeDirectory("\\PV");
    std::string directory;
    std::string title;
    std::string name;
    CancelFlag cancel = 0;
    // B.EDL sorts before the alias, so End reaches the long-named file.
    platform.Press({Key::End, Key::Enter});
    SelectFileName(directory, title, name, ".edl", NoNewEntry, 0, cancel);
    ASSERT_EQ(cancel, 0);
    ASSERT_EQ(name.size(), 12u);
    // The beginning and the tilde are checked, not the number after it, so the test does not
    // depend on how aliases are counted.
    EXPECT_EQ(name.substr(0, 6), "EPISOD");
    EXPECT_NE(name.find('~'), std::string::npos);
    // The alias goes straight into the open call, which must lead back to the long host name; the
    // line read proves that it is the right file.
    const int file = OpenTextFile(name, FileMode::Input);
    EXPECT_EQ(ReadTextLine(file), "TITLE: one");
    CloseFile(file);
}

// A directory and a file made by names typed with characters of codes 128
// and up are listed as typed, picked, and opened; host names that are not
// UTF-8 or hold a character CP437 lacks are picked and opened by alias.
TEST(SelectFileName, NamesOfCodes128AndUpArePickedAndOpened) {
    TestPlatform platform;
    MakeDirectory("\\CAF\x82");  // CAFé
    std::string title;
    // Given in small letters with the accented byte unchanged, the name must still select the
    // directory, so Enter alone is enough.
    std::string directoryName = "caf\x82";
    std::int16_t parent = 0;
    CancelFlag cancel = 0;
    platform.Press(Key::Enter);
    SelectDirectory(title, directoryName, parent, 0, cancel);
    ASSERT_EQ(cancel, 0);
    EXPECT_EQ(directoryName, "CAF\x82");
    EXPECT_EQ(CurrentDirectory(""), "\\CAF\x82");

    const int made = OpenTextFile("CR\x8aME.PV", FileMode::Output);  // CRèME.PV
    WriteTextLine(made, "one");
    CloseFile(made);
    // On the host the names are UTF-8: byte 0x82 of code page 437 becomes C3 A9, and 0x8A becomes
    // C3 A8. The written line ends in CR LF.
    EXPECT_EQ(platform.ReadFile("CAF\xc3\xa9/CR\xc3\xa8ME.PV"), "one\r\n");
    // A lone FF byte is not valid UTF-8, so this name has no characters to convert.
    platform.WriteFile("CAF\xc3\xa9/\xff.PV", "two\r\n");
    platform.WriteFile("CAF\xc3\xa9/\xe2\x98\x83.PV", "three\r\n");  // a snowman

    struct Case {
        std::vector<std::string> keys;
        std::string name;
        std::string line;
    };
    // The aliases have one underscore for each host byte that could not be shown: three for the
    // snowman, one for FF. Capital C sorts before the underscore, and the underscore before the
    // tilde, which puts "___~1.PV" second and "_~1.PV" last.
    const Case cases[] = {
        {{"c", Key::Enter}, "CR\x8aME.PV", "one"},
        {{Key::Down, Key::Enter}, "___~1.PV", "three"},
        {{Key::End, Key::Enter}, "_~1.PV", "two"},
    };
    {
        std::string directory;
        std::string name;
        RunUntilWaiting([&] { SelectFileName(directory, title, name, ".pv", NoNewEntry, 0, cancel); });
        // Three entries put the top at 13 - 1.5 = 11.5, rounded to the even 12.
        EXPECT_EQ(ListRows(platform, 12, 3),
                  (std::vector<std::string>{Name("CR\x8aME.PV"), Name("___~1.PV"), Name("_~1.PV")}));
    }
    for (const auto& c : cases) {
        for (const auto& key : c.keys) platform.Press(key);
        std::string directory;
        std::string name;
        // The flag is shared by the rounds, so it is cleared to keep an earlier result from
        // deciding this one.
        cancel = 0;
        SelectFileName(directory, title, name, ".pv", NoNewEntry, 0, cancel);
        ASSERT_EQ(cancel, 0) << c.line;
        EXPECT_EQ(name, Name(c.name));
        // The name still has its padding blanks, so opening must work with them, for the aliases
        // as well as for the accented name.
        const int file = OpenTextFile(name, FileMode::Input);
        EXPECT_EQ(ReadTextLine(file), c.line);
        CloseFile(file);
    }
}

}  // namespace
}  // namespace pv
