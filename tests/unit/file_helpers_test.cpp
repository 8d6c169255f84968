// The file helpers: never raising, failures as results with HelperError.
#include "platform/dos/file_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/platform_services.h"
#include "tests/support/test_platform.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::TestPlatform;

// Entry 0 carries the search pattern, and entries 1 to lastIndex are the room for names. The
// blanks are needed: ReadFileNames writes into entries of twelve characters, the length of a full
// 8.3 name, and stops at a shorter one.
NameTable BlankTable(const std::string& pattern, int lastIndex) {
    NameTable table(lastIndex);
    table.entries[0] = pattern;
    for (int i = 1; i <= lastIndex; ++i) table.entries[i] = std::string(12, ' ');
    return table;
}

// Each host name is its entry's name behind "host:", so a test can tell after sorting whether the
// two still belong together. Entry 0 stays empty.
NameTable TableOf(const std::vector<std::string>& names) {
    NameTable table(static_cast<int>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        table.entries[i + 1] = names[i];
        table.hostNames[i + 1] = "host:" + names[i];
    }
    return table;
}

// ---------------------------------------------------------------- FileExists and the counts

TEST(FileExists, NamesAndPatterns) {
    TestPlatform platform;
    platform.WriteFile("template.pv", "x");
    platform.WriteFile(".hidden.pv", "x");
    platform.MakeDir("EP1");
    struct Case {
        std::string name;
        int result;
        bool failed;
    };
    // A 0 has two meanings, kept apart by failed: the search ran and found no file, or it could
    // not run. NONE.PV in an existing directory is the first, \NOWHERE\X.PV the second.
    const Case cases[] = {
        {"template.pv", -1, false},
        {"TEMPLATE.PV    ", -1, false},  // trailing blanks are not part of the name
        {"*.PV", -1, false},
        {".hidden.pv", -1, false},       // hidden files count as files
        {"EP1", 0, false},               // a sub-directory is no file
        {"NONE.PV", 0, false},           // no such file is not a failure
        {std::string(64, 'A'), 0, false},  // 64 characters are searched
        {"", 0, true},
        {std::string(65, 'A'), 0, true},
        {"\\NOWHERE\\X.PV", 0, true},
        {"A:*.*", 0, true},              // drive without a disc: no prompt, no raise
        {"   ", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(c.name), c.result) << "[" << c.name << "]";
        // Both values describe the latest helper call, so they are read before the next one. The
        // error number is non-zero exactly when HelperFailed gives -1.
        EXPECT_EQ(HelperFailed(), c.failed ? -1 : 0) << "[" << c.name << "]";
        EXPECT_EQ(HelperError() != 0, c.failed) << "[" << c.name << "]";
    }
}

// A link stands where a file would be written: named in full it counts as
// a file, whatever it points at, so that the questions that protect a file
// protect it too. Patterns and lists still see only what can be opened.
TEST(FileExists, ALinkNamedInFullIsAFile) {
    TestPlatform platform;
    platform.WriteFile("template.pv", "x");
    platform.MakeDir("EP1");
    // The three links point at nothing, at a directory and at a file, to show that the target does
    // not change the result for a full name.
    fs::create_symlink(platform.Root() / "missing.pv", platform.Root() / "DANGLE.PV");
    fs::create_symlink(platform.Root() / "EP1", platform.Root() / "TODIR.PV");
    fs::create_symlink(platform.Root() / "template.pv", platform.Root() / "TOFILE.PV");
    // Asserted, because FileExists would also give 0 for PIPE.PV if the pipe had not been made.
    ASSERT_EQ(::mkfifo((platform.Root() / "PIPE.PV").c_str(), 0600), 0);
    const std::pair<std::string, int> cases[] = {
        {"DANGLE.PV", -1}, {"dangle.pv   ", -1}, {"TODIR.PV", -1}, {"TOFILE.PV", -1},
        {"PIPE.PV", 0},    {"DANG*.PV", 0},     {"TODIR.*", 0},
    };
    for (const auto& [name, result] : cases) {
        EXPECT_EQ(FileExists(name), result) << name;
        EXPECT_EQ(HelperFailed(), 0) << name;
    }
    // DANGLE.PV is the only entry here that starts with D, and a link without a target is not
    // counted.
    EXPECT_EQ(CountFiles("D*.*"), 0);
}

TEST(FileHelpers, DriveWithoutDiscGivesZeroAndFailed) {
    TestPlatform platform;
    // The drive is mapped but its host folder does not exist, which stands for a drive without a
    // disc.
    Drive().MapDrive('A', platform.Root() / "no-floppy-here");
    EXPECT_EQ(FileExists("A:X.PV"), 0);
    EXPECT_EQ(HelperFailed(), -1);
    EXPECT_EQ(CountFiles("A:*.*"), 0);
    EXPECT_EQ(HelperFailed(), -1);
    EXPECT_EQ(CountDirectories("A:*.*"), 0);
    EXPECT_EQ(HelperFailed(), -1);
    NameTable table = BlankTable("A:*.*", 3);
    ReadFileNames(table);
    EXPECT_EQ(HelperFailed(), -1);
    EXPECT_EQ(table.entries[1], std::string(12, ' '));
    ChangeDirectoryQuiet("A:\\");
    EXPECT_EQ(HelperFailed(), -1);
    // A success afterwards clears the failure.
    EXPECT_EQ(CountFiles("*.*"), 0);
    EXPECT_EQ(HelperFailed(), 0);
}

TEST(FileHelpers, WithoutAnyDriveInstalledNothingIsRaised) {
    // No TestPlatform is built in this test, so the helpers meet a missing drive and must turn
    // that into a failed result instead of an exception.
    EXPECT_EQ(FileExists("X.PV"), 0);
    EXPECT_EQ(HelperFailed(), -1);
    NameTable table = BlankTable("*.*", 2);
    ReadDirectoryNames(table);
    EXPECT_EQ(HelperFailed(), -1);
    ChangeDirectoryQuiet("\\PV");
    EXPECT_EQ(HelperFailed(), -1);
}

TEST(FileHelpers, CountsByEntryClass) {
    TestPlatform platform;
    platform.MakeDir("PV/ONE");
    platform.MakeDir("PV/two");
    platform.MakeDir("PV/.hidden");
    platform.MakeDir("PV/LOCKED");
    fs::permissions(platform.Root() / "PV" / "LOCKED", fs::perms::owner_read | fs::perms::owner_exec);
    platform.WriteFile("PV/A.PV", "x");
    platform.WriteFile("PV/.B.PV", "x");
    ChangeDirectory("\\PV");
    // ".", "..", the hidden and the read-only directory are no plain sub-directories.
    EXPECT_EQ(CountDirectories("*.*"), 2);
    EXPECT_EQ(HelperFailed(), 0);
    // Both A.PV and .B.PV count: hidden files are included, though hidden directories are not.
    EXPECT_EQ(CountFiles("*.*"), 2);
    EXPECT_EQ(CountFiles("*.EDL"), 0);
    EXPECT_EQ(HelperFailed(), 0);  // no match is not a failure
    EXPECT_EQ(CountDirectories("*.PV"), 0);
    EXPECT_EQ(HelperFailed(), 0);
    fs::permissions(platform.Root() / "PV" / "LOCKED", fs::perms::owner_all);
}

// ---------------------------------------------------------------- reading names

TEST(ReadFileNames, NamesPaddedToTwelveWithTheirHostNames) {
    TestPlatform platform;
    platform.WriteFile("b.pv", "x");
    platform.WriteFile("A.PV", "x");
    platform.WriteFile("Long Name.pv", "x");
    platform.MakeDir("DIR.PV");
    NameTable table = BlankTable("*.pv", 3);
    table.entries[2] += "tail";  // only the first 12 characters are written
    ReadFileNames(table);
    EXPECT_EQ(HelperFailed(), 0);
    // The names come in the byte order of the host names, where capitals precede small letters:
    // A.PV, Long Name.pv, b.pv. Sorted by the names shown, B.PV would be second.
    EXPECT_EQ(table.entries[1], "A.PV        ");
    // The alias drops the blank, keeps six characters and adds ~1. LONGNA~1.PV has eleven
    // characters, so one blank pads it to twelve, and "tail" stays behind that.
    EXPECT_EQ(table.entries[2], "LONGNA~1.PV tail");
    EXPECT_EQ(table.entries[3], "B.PV        ");
    EXPECT_EQ(table.hostNames[2], "Long Name.pv");
    EXPECT_EQ(table.hostNames[3], "b.pv");
    // The name shown opens the real file.
    EXPECT_EQ(Drive().ExistingHostPath(table.entries[2].substr(0, 12)), platform.Root() / "Long Name.pv");
}

TEST(ReadFileNames, StopsAtAnEntryOfElevenCharacters) {
    TestPlatform platform;
    for (const char* name : {"A.PV", "B.PV", "C.PV", "D.PV"}) platform.WriteFile(name, "x");
    NameTable table = BlankTable("*.PV", 4);
    // One character too short for a name, so reading ends there as a failure. The two names
    // already written stay, and entry 4 is not reached although it has room.
    table.entries[3] = std::string(11, ' ');
    ReadFileNames(table);
    EXPECT_EQ(HelperFailed(), -1);
    EXPECT_EQ(table.entries[1], "A.PV        ");
    EXPECT_EQ(table.entries[2], "B.PV        ");
    EXPECT_EQ(table.entries[3], std::string(11, ' '));
    EXPECT_EQ(table.entries[4], std::string(12, ' '));
}

TEST(ReadFileNames, NeverWritesPastTheTableAndFailsOnNoMatch) {
    TestPlatform platform;
    for (const char* name : {"A.PV", "B.PV", "C.PV"}) platform.WriteFile(name, "x");
    NameTable small = BlankTable("*.PV", 2);
    ReadFileNames(small);
    // Three files meet room for two names: the rest is dropped without a failure. The size is 3
    // because entry 0 is counted too.
    EXPECT_EQ(small.entries.size(), 3u);
    EXPECT_EQ(small.entries[2], "B.PV        ");
    EXPECT_EQ(HelperFailed(), 0);

    NameTable none = BlankTable("*.EDL", 2);
    ReadFileNames(none);
    // Reading names treats no match as a failure, while CountFiles gives 0 and succeeds; callers
    // cannot handle the two alike.
    EXPECT_EQ(HelperFailed(), -1);
    EXPECT_EQ(none.entries[1], std::string(12, ' '));

    NameTable badPattern = BlankTable("", 1);
    ReadFileNames(badPattern);
    EXPECT_EQ(HelperFailed(), -1);
}

TEST(ReadDirectoryNames, PlainSubDirectoriesOnly) {
    TestPlatform platform;
    platform.MakeDir("PV/EP1");
    platform.MakeDir("PV/.git");
    platform.MakeDir("PV/My Episode");
    platform.WriteFile("PV/FILE", "x");
    ChangeDirectory("\\PV");
    NameTable table = BlankTable("*.*", 3);
    // The hidden .git and the plain FILE are passed over, so two names fill entries 1 and 2, and
    // entry 3 keeps its blanks.
    ReadDirectoryNames(table);
    EXPECT_EQ(HelperFailed(), 0);
    EXPECT_EQ(table.entries[1], "EP1         ");
    EXPECT_EQ(table.entries[2], "MYEPIS~1    ");
    EXPECT_EQ(table.hostNames[2], "My Episode");
    EXPECT_EQ(table.entries[3], std::string(12, ' '));
    // The alias shown is a directory the program can enter.
    ChangeDirectoryQuiet(table.entries[2]);
    EXPECT_EQ(HelperFailed(), 0);
    EXPECT_EQ(Drive().HostCurrentDirectory(), platform.Root() / "PV" / "My Episode");

    // The pattern has no path, so it is searched in My Episode, which was just entered.
    NameTable empty = BlankTable("*.*", 2);
    ReadDirectoryNames(empty);  // only "." and ".." here
    EXPECT_EQ(HelperFailed(), -1);
}

TEST(ReadFileNames, UnreadableFolderGivesNoNames) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TestPlatform platform;
    platform.WriteFile("SECRET/A.PV", "x");
    // Execute permission alone lets a path go through the folder but not list it, so the search
    // fails though A.PV exists.
    fs::permissions(platform.Root() / "SECRET", fs::perms::owner_exec);
    NameTable table = BlankTable("\\SECRET\\*.*", 2);
    ReadFileNames(table);
    EXPECT_EQ(HelperFailed(), -1);
    EXPECT_EQ(table.entries[1], std::string(12, ' '));
    EXPECT_EQ(CountFiles("\\SECRET\\*.*"), 0);
    fs::permissions(platform.Root() / "SECRET", fs::perms::owner_all);
}

// ---------------------------------------------------------------- SortNames

TEST(SortNames, ByteOrderAscendingAndReverse) {
    NameTable table = TableOf({"ABC", "a", "Z", "AB", "\x80X", "EP1"});
    // The third argument is a count, here from entry 1, so entry 0 takes no part and stays first
    // in both directions. Bytes compare as unsigned, which puts \x80X after a.
    SortNames(table, 1, 6, false);
    const std::vector<std::string> ascending{"", "AB", "ABC", "EP1", "Z", "a", "\x80X"};
    EXPECT_EQ(table.entries, ascending);
    EXPECT_EQ(table.hostNames[2], "host:ABC");  // the host names move with their entries
    SortNames(table, 1, 6, true);
    const std::vector<std::string> descending{"", "\x80X", "a", "Z", "EP1", "ABC", "AB"};
    EXPECT_EQ(table.entries, descending);
    EXPECT_EQ(table.hostNames[1], "host:\x80X");
}

TEST(SortNames, RangesAndSmallCounts) {
    NameTable table = TableOf({"D", "C", "B", "A"});
    SortNames(table, 2, 0, false);
    SortNames(table, 2, 1, false);
    EXPECT_EQ(table.entries, (std::vector<std::string>{"", "D", "C", "B", "A"}));
    SortNames(table, 2, 2, false);  // entries 2 and 3 only
    EXPECT_EQ(table.entries, (std::vector<std::string>{"", "D", "B", "C", "A"}));
    SortNames(table, 1, 99, false);  // a count past the table sorts what is there
    EXPECT_EQ(table.entries, (std::vector<std::string>{"", "A", "B", "C", "D"}));
}

TEST(SortNames, AgreesWithAReferenceSortOnManyTables) {
    // The fixed seed gives the same tables in each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; ++round) {
        // Sizes run from 0 to 39 and name lengths from 0 to 3, which lets empty tables and empty
        // names occur.
        const int size = static_cast<int>(random() % 40);
        std::vector<std::string> names;
        for (int i = 0; i < size; ++i) {
            std::string name;
            const int length = static_cast<int>(random() % 4);
            for (int k = 0; k < length; ++k) name += "aAbB\xe9 "[random() % 6];  // duplicates on purpose
            names.push_back(name);
        }
        NameTable table = TableOf(names);
        const bool descending = round % 2 == 1;
        SortNames(table, 1, size, descending);
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            // The casts matter where char is signed: \xe9 would be negative there and sort before
            // A instead of after b.
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
        });
        if (descending) std::reverse(expected.begin(), expected.end());
        expected.insert(expected.begin(), "");
        ASSERT_EQ(table.entries, expected) << "round " << round;
        // Duplicates carry equal host names, so this holds in whatever order the sort leaves them.
        for (int i = 1; i <= size; ++i) ASSERT_EQ(table.hostNames[i], "host:" + table.entries[i]);
    }
}

// ---------------------------------------------------------------- FindInNames

TEST(FindInNames, Cases) {
    NameTable table(4);
    table.entries = {"*.*", "PV1         ", "EP1         ", "show.edl    ", "AB"};
    struct Case {
        int first, count;
        std::string text;
        int position;
    };
    // The range has count + 1 entries, unlike that of SortNames: from 1, a count of 1 covers
    // entries 1 and 2 and misses show.edl in 3, while a count of 2 reaches it. The result is the
    // distance from first, so 2 means entry 1 + 2 = 3. No match is -1, since 0 is a valid find.
    const Case cases[] = {
        {1, 3, "ep?", 1},           // "?" stands for any character
        {1, 3, "EP1", 1},
        {1, 3, "SHOW", 2},          // the entry's letters are compared upper-cased
        {1, 3, "1  ", 0},           // anywhere in the entry
        {0, 4, "AB", 4},            // position counted from first
        {1, 3, "ABC", -1},
        {1, 3, std::string(13, 'A'), -1},  // longer than every entry
        {2, 2, "", 0},              // empty text: the first entry examined
        {1, 1, "SHOW", -1},         // entries first .. first + count only
        {1, 2, "SHOW", 2},
        {3, 10, "AB", 1},           // a count past the table stops at its end
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindInNames(table, c.first, c.count, c.text), c.position) << c.text << " from " << c.first;
}

// ---------------------------------------------------------------- IsValidPathName

TEST(IsValidPathName, TheSevenRules) {
    // A drive is one letter and needs a name after it. A dot may stand once, in the last part and
    // not at its start; a backslash may lead but not end the path or be doubled. The limit of 64
    // is for the whole path, so a single part of 64 characters passes.
    const std::pair<std::string, int> cases[] = {
        {"C:\\PV\\EP1", -1},       {"EP1", -1},          {"SHOW.EDL", -1},     {"Z:NAME", -1},
        {"z:name.pv", -1},         {"\\PV", -1},         {"\\PV\\EP1\\A.PV", -1}, {"\x80\xe9.PV", -1},
        {std::string(64, 'A'), -1}, {"A:\\X", -1},
        {"", 0},                   {std::string(65, 'A'), 0}, {"C:", 0},      {"\\PV\\", 0},
        {".PV", 0},                {"A.B\\C", 0},        {"A.B.C", 0},         {"A\\\\B", 0},
        {"A B", 0},                {"1:X", 0},           {"AB:X", 0},          {"\\.X", 0},
        {"C:.X", 0},               {"A\tB", 0},          {"A\x7f", -1},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidPathName(name), valid) << "[" << name << "]";
    for (char bad : std::string("\"/[]*?|<>+=;,")) {
        // Letters alone are valid, so the character between them is the sole reason for the 0.
        const std::string name = std::string("A") + bad + "B";
        EXPECT_EQ(IsValidPathName(name), 0) << name;
    }
}

// ---------------------------------------------------------------- ChangeDirectoryQuiet

TEST(ChangeDirectoryQuiet, ChangesOrRecordsTheFailure) {
    TestPlatform platform;
    platform.MakeDir("PV/EP1");
    ChangeDirectoryQuiet("\\PV\\EP1   ");
    EXPECT_EQ(HelperFailed(), 0);
    EXPECT_EQ(CurrentDirectory(""), "\\PV\\EP1");
    ChangeDirectoryQuiet("NOWHERE");
    EXPECT_EQ(HelperFailed(), -1);
    EXPECT_EQ(CurrentDirectory(""), "\\PV\\EP1");
    ChangeDirectoryQuiet("");
    EXPECT_EQ(HelperFailed(), -1);
    // With the backslash this makes 65 characters, one more than IsValidPathName still accepts.
    ChangeDirectoryQuiet("\\" + std::string(64, 'A'));
    EXPECT_EQ(HelperFailed(), -1);
    // Goes up from \PV\EP1, which shows that the failed changes before it left the current
    // directory alone; the success also clears the recorded failure.
    ChangeDirectoryQuiet("..");
    EXPECT_EQ(HelperFailed(), 0);
    EXPECT_EQ(CurrentDirectory(""), "\\PV");
}

}  // namespace
}  // namespace pv
