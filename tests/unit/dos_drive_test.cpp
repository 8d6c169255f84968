// DOS paths over host folders: drives and their current directories, name
// matching (exact, case, 8.3 alias), wildcards, entry attributes, the
// directory operations, and the DOS-style listing.
#include "platform/dos/dos_drive.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/platform_services.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_platform.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;
using test::TestPlatform;

// Runs the action and turns a raised PlatformError into its number, so a refusal can be compared
// with a Failure code in one expression. The result is 0 when nothing was raised, the same value
// that SearchResult::error holds after a good search. An exception of another type passes through
// and fails the test.
int FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PlatformError& failure) {
        return failure.Number();
    }
    return 0;
}

// Keeps the order of the entries, so a comparison with a list of names also checks the sorting. It
// does not look at the error of the result.
std::vector<std::string> DosNamesOf(const SearchResult& result) {
    std::vector<std::string> names;
    for (const auto& entry : result.entries) names.push_back(entry.dosName);
    return names;
}

// ---------------------------------------------------------------- drives and current directories

TEST(DosDrive, CurrentDirectoryOfEachDrive) {
    // Two separate host folders, so that an answer for drive Q cannot come from the folder behind
    // drive C.
    TempFolder c, q;
    c.Dir("PV/EP1");
    DosDrive drive(c.Path());
    // An empty drive text means the current drive, which is C after construction, and a drive
    // starts at its root.
    EXPECT_EQ(drive.CurrentDirectory(""), "\\");
    drive.ChangeDirectory("\\PV\\EP1");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\PV\\EP1");
    EXPECT_EQ(drive.CurrentDirectory("C:"), "\\PV\\EP1");
    EXPECT_EQ(drive.CurrentDirectory("c"), "\\PV\\EP1");

    drive.MapDrive('Q', q.Path());
    EXPECT_EQ(drive.CurrentDirectory("q"), "\\");  // a lower-case letter names drive Q
    EXPECT_EQ(drive.CurrentDirectory("B:"), "");    // no such drive
    // Mapping a drive to a folder that does not exist is accepted here. The lack shows when the
    // drive is asked for its directory, as an empty text and not as a raised failure.
    drive.MapDrive('B', q.Path() / "missing");
    EXPECT_EQ(drive.CurrentDirectory("B:"), "");    // a drive without its folder has no disc
    // A digit is not a drive letter, and gives the same empty text as a drive that is not mapped.
    EXPECT_EQ(drive.CurrentDirectory("1"), "");
}

TEST(DosDrive, ChangeDirectoryKeepsTheCurrentDrive) {
    TempFolder c, b;
    b.Dir("X");
    DosDrive drive(c.Path());
    drive.MapDrive('B', b.Path());
    // Each drive has a current directory of its own. A path with a drive prefix moves the
    // directory of the drive it names, and the current drive stays C until SetCurrentDrive is
    // called.
    drive.ChangeDirectory("B:\\X");
    EXPECT_EQ(drive.CurrentDrive(), 'C');
    EXPECT_EQ(drive.CurrentDirectory("B:"), "\\X");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\");
    // "B:NAME" is relative to the current directory of drive B.
    EXPECT_EQ(drive.HostPath("B:NAME.PV"), b.Path() / "X" / "NAME.PV");
    // Without a prefix the name lands in the root of C, the folder where that drive still stands.
    // The file need not exist: HostPath asks for an existing folder, not for an existing file.
    EXPECT_EQ(drive.HostPath("NAME.PV"), c.Path() / "NAME.PV");
}

TEST(DosDrive, RelativeRootedAndDottedPaths) {
    TempFolder c;
    c.Dir("PV/EP1");
    c.Dir("PV/EP2");
    DosDrive drive(c.Path());
    // Both steps are relative: PV is looked up from the root, then EP1 from \PV. The second would
    // fail if the first had not been kept.
    drive.ChangeDirectory("PV");
    drive.ChangeDirectory("EP1");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\PV\\EP1");
    // From \PV\EP1 the ".." leads to \PV, and EP2 is looked up there.
    drive.ChangeDirectory("..\\EP2");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\PV\\EP2");
    // Traced from \PV\EP2: "." stays, ".." gives \PV, EP1 gives \PV\EP1, and the separator at the
    // end adds nothing.
    drive.ChangeDirectory("./../EP1/");  // "/" separates too
    EXPECT_EQ(drive.CurrentDirectory(""), "\\PV\\EP1");
    drive.ChangeDirectory("\\..\\..\\..");  // ".." at the root stays at the root
    EXPECT_EQ(drive.CurrentDirectory(""), "\\");
    drive.ChangeDirectory("\\PV\\EP1    ");  // trailing blanks are not part of a name
    EXPECT_EQ(drive.CurrentDirectory(""), "\\PV\\EP1");
    // The host form of the same directory, built on the mapped folder with the host's own
    // separators.
    EXPECT_EQ(drive.HostCurrentDirectory(), c.Path() / "PV" / "EP1");
}

TEST(DosDrive, FailuresOfThePathOperations) {
    TempFolder c;
    c.Dir("PV");
    c.File("PV/FILE.TXT");
    DosDrive drive(c.Path());
    EXPECT_EQ(FailureOf([&] { drive.ChangeDirectory("\\NOWHERE"); }), Failure::PathNotFound);
    // The name exists but is a file, which counts as a missing path just as an absent name does.
    EXPECT_EQ(FailureOf([&] { drive.ChangeDirectory("\\PV\\FILE.TXT"); }), Failure::PathNotFound);
    // An empty path is refused and does not mean "stay here". HostPath, further down, reports a
    // blank name as BadFileName instead, so the two kinds of empty input have different numbers.
    EXPECT_EQ(FailureOf([&] { drive.ChangeDirectory(""); }), Failure::PathNotFound);
    // Drive A was never mapped. A drive without a folder behind it is reported as not ready,
    // before the rest of the path can matter.
    EXPECT_EQ(FailureOf([&] { drive.ChangeDirectory("A:\\"); }), Failure::DiskNotReady);
    // HostPath accepts a new file name, but the folder in front of it must exist, otherwise a file
    // could not be created there.
    EXPECT_EQ(FailureOf([&] { drive.HostPath("\\NOWHERE\\X.PV"); }), Failure::PathNotFound);
    EXPECT_EQ(FailureOf([&] { drive.HostPath("A:X.PV"); }), Failure::DiskNotReady);
    EXPECT_EQ(FailureOf([&] { drive.HostPath("   "); }), Failure::BadFileName);
    // Here the folder is found and the file is not, so the number differs from the one for a
    // missing folder. ExistingHostPath is the stricter of the two lookups.
    EXPECT_EQ(FailureOf([&] { drive.ExistingHostPath("\\PV\\NONE.TXT"); }), Failure::FileNotFound);
    EXPECT_EQ(FailureOf([&] { drive.SetCurrentDrive('A'); }), Failure::DiskNotReady);
    // The failed calls above included directory and drive changes. Both settings must still have
    // their first values, so a failed change may not store anything on its way.
    EXPECT_EQ(drive.CurrentDirectory(""), "\\");  // nothing changed by the failures
    EXPECT_EQ(drive.CurrentDrive(), 'C');
}

TEST(DosDrive, MakeDirectory) {
    TempFolder c;
    c.Dir("PV");
    DosDrive drive(c.Path());
    // The last part is the new directory, and the path before it must lead to an existing one.
    drive.MakeDirectory("\\PV\\EP1");
    EXPECT_TRUE(fs::is_directory(c.Path() / "PV" / "EP1"));
    // There already, in any case: refused, and no twin is made.
    EXPECT_EQ(FailureOf([&] { drive.MakeDirectory("\\pv\\ep1"); }), Failure::PathFileAccessError);
    // On a host that tells case apart, ep1 could be created beside EP1, and a DOS path could then
    // no longer say which of the two it means.
    EXPECT_FALSE(fs::exists(c.Path() / "PV" / "ep1"));
    // Missing parents are not created along the way: with no NONE folder the call fails as a
    // whole.
    EXPECT_EQ(FailureOf([&] { drive.MakeDirectory("\\NONE\\EP1"); }), Failure::PathNotFound);
    EXPECT_EQ(FailureOf([&] { drive.MakeDirectory("A:\\EP1"); }), Failure::DiskNotReady);
}

// ---------------------------------------------------------------- names

TEST(DosDrive, NamesMatchExactlyThenWithoutCase) {
    // A.PV and a.pv together need a host file system that tells case apart. On one that does not,
    // the second call would write to the first file and the checks below would fail.
    TempFolder c;
    c.File("template.pv", "lower");
    c.File("A.PV", "upper");
    c.File("a.pv", "lower");
    c.Dir("Vedoze");
    DosDrive drive(c.Path());
    // No host file is spelled TEMPLATE.PV, so the match without case finds template.pv, and the
    // path returned has the host's spelling.
    EXPECT_EQ(drive.ExistingHostPath("TEMPLATE.PV"), c.Path() / "template.pv");
    // Both spellings exist, so the exact match has to be tried first. If case were ignored at
    // once, one of these two files could not be reached.
    EXPECT_EQ(drive.ExistingHostPath("a.pv"), c.Path() / "a.pv");
    EXPECT_EQ(drive.ExistingHostPath("A.PV"), c.Path() / "A.PV");
    // The folder part takes the spelling found on the host, Vedoze, while the new last part stays
    // as typed.
    EXPECT_EQ(drive.HostPath("\\VEDOZE\\NEW.TXT"), c.Path() / "Vedoze" / "NEW.TXT");
}

TEST(DosNameFor, ShortNamesUpperCasedLongNamesAliased) {
    // An alias depends on its neighbours, so the function gets the names of the whole folder. The
    // expected numbers below hold for this set of names, and adding or removing one can shift
    // them.
    const std::vector<std::string> siblings{"template.pv", "Long Name.edl", "Long Names.edl", "archive.tar.gz",
                                            ".bashrc",     "page.html",     "A.PV",           "a.pv",
                                            "caf\xc3\xa9.txt", "LONGNA~3.EDL", "EP1",
                                            "\xc3\xa9t\xc3\xa9 long.pv", "bad\xff.pv", "\xe6\x97\xa5.pv",
                                            "sn\xe2\x98\x83w.txt"};
    // An alias is at most eight characters: the start of the base without blanks, "~" and a
    // number, then the extension cut to three. "archive.tar.gz" splits at its last dot, so
    // "archive.tar" gives ARCHIV and the result is ARCHIV~1.GZ. "page.html" has a short base but a
    // long extension, which is enough to need an alias. For the snowman name the three bytes of
    // one character become three "_", so SN___W already fills the six places before "~1".
    const std::pair<std::string, std::string> cases[] = {
        {"template.pv", "TEMPLATE.PV"},
        {"EP1", "EP1"},
        {"Long Name.edl", "LONGNA~1.EDL"},
        {"Long Names.edl", "LONGNA~2.EDL"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {".bashrc", "BASHRC~1"},
        {"page.html", "PAGE~1.HTM"},
        {"A.PV", "A.PV"},  // the first of two that differ only in case keeps the name
        {"a.pv", "A~1.PV"},
        // A UTF-8 name shows in CP437 where every character has a CP437 form.
        {"caf\xc3\xa9.txt", "CAF\x82.TXT"},
        {"\xc3\xa9t\xc3\xa9 long.pv", "\x82T\x82LON~1.PV"},
        // Not UTF-8, or a character CP437 lacks: an alias, its bytes from 128 on as "_".
        {"bad\xff.pv", "BAD_~1.PV"},
        {"\xe6\x97\xa5.pv", "___~1.PV"},
        {"sn\xe2\x98\x83w.txt", "SN___W~1.TXT"},
        {"LONGNA~3.EDL", "LONGNA~3.EDL"},
    };
    // The host name is printed on a mismatch, since the failing line is the same for each row.
    for (const auto& [host, dos] : cases) EXPECT_EQ(DosNameFor(host, siblings), dos) << host;

    // An alias never takes a name a real file has.
    EXPECT_EQ(DosNameFor("Long Name Three.edl", {"Long Name.edl", "Long Names.edl", "Long Name Three.edl",
                                                 "LONGNA~3.EDL"}),
              "LONGNA~1.EDL");
    // The numbers follow the sorted names. "Long Name.edl" and "Long Names.edl" sort before this
    // name and take 1 and 2, a real file holds 3, so 4 is the next free one. In the call above,
    // "Long Name Three.edl" gets 1 although it is listed third, because a blank sorts before a
    // dot.
    EXPECT_EQ(DosNameFor("long name3.edl", {"Long Name.edl", "Long Names.edl", "LONGNA~3.EDL", "long name3.edl"}),
              "LONGNA~4.EDL");
    // Twelve names, from verylongname100 to verylongname111, that agree in their first six letters
    // and so compete for the same alias.
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i) many.push_back("verylongname" + std::to_string(100 + i));
    // The ninth name still fits: VERYLO, "~" and one digit make eight characters. The tenth needs
    // two digits, so one letter of the prefix is dropped to stay at eight.
    EXPECT_EQ(DosNameFor(many[8], many), "VERYLO~9");
    EXPECT_EQ(DosNameFor(many[9], many), "VERYL~10");  // the prefix gives way to the number
}

TEST(DosDrive, LongNamesOpenThroughTheirAlias) {
    TempFolder c;
    c.File("Long Name.edl", "edl");
    c.Dir("My Project/episode one");
    DosDrive drive(c.Path());
    // The alias is never stored on the host. It is worked out from the folder's names, and the
    // path returned is that of the real file.
    EXPECT_EQ(drive.ExistingHostPath("LONGNA~1.EDL"), c.Path() / "Long Name.edl");
    // An alias is matched without case too, and the blanks that pad a name from a fixed-width
    // field are dropped first.
    EXPECT_EQ(drive.ExistingHostPath("longna~1.edl   "), c.Path() / "Long Name.edl");
    // A directory whose name cannot stand in a DOS path is kept as its alias,
    // so the current-directory text resolves again.
    drive.ChangeDirectory("\\MYPROJ~1\\EPISOD~1");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\MYPROJ~1\\EPISOD~1");
    EXPECT_EQ(drive.HostCurrentDirectory(), c.Path() / "My Project" / "episode one");
    // Back to the root, so that the next step starts from a text that ends in a backslash.
    drive.ChangeDirectory("\\");
    // At the root the current directory is "\", so the joined text is "\My Project". The long name
    // itself is accepted as input, but what is kept is its alias, the same text that a change by
    // alias would leave.
    drive.ChangeDirectory(drive.CurrentDirectory("") + "My Project");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\MYPROJ~1");
}

// ---------------------------------------------------------------- search

TEST(DosDrive, SearchGivesDotEntriesOnlyInSubDirectories) {
    TempFolder c;
    c.Dir("PV/EP1");
    c.File("PV/EP1/SHOW.EDL");
    DosDrive drive(c.Path());
    // The root has no "." and "..", and a directory is found by the pattern like a file.
    EXPECT_EQ(DosNamesOf(drive.Search("*.*")), (std::vector<std::string>{"PV"}));
    drive.ChangeDirectory("\\PV\\EP1");
    EXPECT_EQ(DosNamesOf(drive.Search("*.*")), (std::vector<std::string>{".", "..", "SHOW.EDL"}));
    // "*." asks for names without an extension. The two dot entries have none, while SHOW.EDL has
    // one and drops out.
    EXPECT_EQ(DosNamesOf(drive.Search("*.")), (std::vector<std::string>{".", ".."}));
    // A pattern may bring its own folder. The dot entries then depend on the folder searched and
    // not on the current directory, as the root search on the next line shows.
    EXPECT_EQ(DosNamesOf(drive.Search("\\PV\\*.*")), (std::vector<std::string>{".", "..", "EP1"}));
    EXPECT_EQ(DosNamesOf(drive.Search("\\*.*")), (std::vector<std::string>{"PV"}));
}

TEST(DosDrive, SearchEntriesAndTheirAttributes) {
    TempFolder c;
    c.File("b.pv");
    c.File("A.PV");
    c.File(".hidden.pv");
    c.File("Long Name.pv");
    const fs::path locked = c.File("LOCKED.PV");
    // No write bit is left for owner, group or others, which is what the readOnly attribute is
    // expected to report.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    c.Dir("EP1");
    // A named pipe matches the pattern by name but is neither a file nor a directory. The test
    // stops here if the host cannot make one, because the count below would then prove nothing
    // about it.
    ASSERT_EQ(::mkfifo((c.Path() / "pipe.pv").c_str(), 0600), 0);
    DosDrive drive(c.Path());

    const SearchResult result = drive.Search("*.PV");
    ASSERT_EQ(result.error, 0);
    // Keyed by host name, so these checks do not depend on the order of the result. Reading a
    // missing key would insert an empty entry, which is why the size is checked before the
    // lookups. The five are b.pv, A.PV, .hidden.pv, "Long Name.pv" and LOCKED.PV, as the name EP1
    // does not match the pattern.
    std::map<std::string, DirEntry> byName;
    for (const auto& entry : result.entries) byName[entry.hostName] = entry;
    // The pipe is no file a program could read: it is left out.
    EXPECT_EQ(byName.size(), 5u);
    EXPECT_FALSE(byName.count("pipe.pv"));
    EXPECT_EQ(byName["b.pv"].dosName, "B.PV");
    EXPECT_EQ(byName["Long Name.pv"].dosName, "LONGNA~1.PV");
    // The leading dot of a host name becomes the DOS hidden attribute. Search still returns such
    // an entry, and it is the caller that decides whether to skip it.
    EXPECT_TRUE(byName[".hidden.pv"].hidden);
    EXPECT_FALSE(byName["b.pv"].hidden);
    EXPECT_TRUE(byName["LOCKED.PV"].readOnly);
    EXPECT_FALSE(byName["A.PV"].readOnly);

    // A pattern without wildcards finds a single entry, and it is compared with the alias too,
    // without case.
    const SearchResult one = drive.Search("longna~1.pv");
    ASSERT_EQ(one.entries.size(), 1u);
    EXPECT_EQ(one.entries[0].hostName, "Long Name.pv");
    // A plain directory name finds the directory itself and does not list what is in it.
    const SearchResult dir = drive.Search("ep1");
    ASSERT_EQ(dir.entries.size(), 1u);
    EXPECT_TRUE(dir.entries[0].directory);
    EXPECT_TRUE(drive.Search("NONE.PV").entries.empty());
    EXPECT_EQ(drive.Search("NONE.PV").error, 0);  // no match is not an error
}

// The kind of an entry comes from the directory read; links are followed to
// what they point to, and only a search with every attribute looks up a
// file's write permission.
TEST(DosDrive, SearchKindsFromTheDirectoryReadAndLinksFollowed) {
    TempFolder c;
    c.File("PLAIN.PV");
    const fs::path locked = c.File("LOCKED.PV");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    c.Dir("DIR.PV");
    fs::create_symlink(c.Path() / "PLAIN.PV", c.Path() / "TOFILE.PV");
    fs::create_directory_symlink(c.Path() / "DIR.PV", c.Path() / "TODIR.PV");
    // The target GONE is never created, so following this link leads nowhere.
    fs::create_symlink(c.Path() / "GONE", c.Path() / "BROKEN.PV");
    ASSERT_EQ(::mkfifo((c.Path() / "PIPE.PV").c_str(), 0600), 0);
    DosDrive drive(c.Path());

    // One expected row per entry that must come back, with the read-only flag for each of the two
    // search details.
    struct Case {
        const char* name;
        bool directory;
        bool readOnlyWithAll;   // with every attribute
        bool readOnlyWithKinds;
    };
    // The rows stand in the order of the result, sorted by name, although the files were created
    // in another order. LOCKED.PV is the row where the two details differ: with Kinds its flag
    // stays false, as the permission is not looked up.
    const Case cases[] = {
        {"DIR.PV", true, false, false},    {"LOCKED.PV", false, true, false}, {"PLAIN.PV", false, false, false},
        {"TODIR.PV", true, false, false},  {"TOFILE.PV", false, false, false},
    };
    for (const SearchDetail detail : {SearchDetail::AllAttributes, SearchDetail::Kinds}) {
        const SearchResult result = drive.Search("*.PV", detail);
        ASSERT_EQ(result.error, 0);
        // The broken link and the pipe are nothing a program could open.
        ASSERT_EQ(result.entries.size(), std::size(cases));
        // The result is indexed by the position in the table. The size check just above has to
        // stop the test first, or a short result would be read past its end.
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& entry = result.entries[i];
            const auto& want = cases[i];
            EXPECT_EQ(entry.hostName, want.name);
            EXPECT_EQ(entry.directory, want.directory) << want.name;
            // The detail may change this flag but not the entries, their order or their kind.
            EXPECT_EQ(entry.readOnly,
                      detail == SearchDetail::AllAttributes ? want.readOnlyWithAll : want.readOnlyWithKinds)
                << want.name;
        }
    }
}

// A DOS name of codes 128 and up (CP437) is the UTF-8 name of the same
// characters on the host, made, found and shown back as typed.
TEST(DosDrive, NamesOfCodes128AndUpAreUtf8OnTheHost) {
    TempFolder c;
    DosDrive drive(c.Path());
    drive.MakeDirectory("\\CAF\x82");  // CAFé
    ASSERT_TRUE(fs::is_directory(c.Path() / "CAF\xc3\xa9"));
    // The typed byte must not reach the host unchanged: 0x82 alone is not valid UTF-8.
    EXPECT_FALSE(fs::exists(c.Path() / "CAF\x82"));
    // The ASCII letters match without case, and the code 0x82 must be the same on both sides.
    drive.ChangeDirectory("caf\x82");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\CAF\x82");
    EXPECT_EQ(drive.HostCurrentDirectory(), c.Path() / "CAF\xc3\xa9");
    // HostPath translates the new last part as well: CP437 code 0x8A becomes the two UTF-8 bytes
    // C3 A8. The relative name lands in the directory entered above.
    EXPECT_EQ(drive.HostPath("CR\x8aME.PV"), c.Path() / "CAF\xc3\xa9" / "CR\xc3\xa8ME.PV");
    // The check for an existing directory works on translated names, so the other case is found
    // here too and no second folder appears.
    EXPECT_EQ(FailureOf([&] { drive.MakeDirectory("\\caf\x82"); }), Failure::PathFileAccessError);

    // On the host the ASCII letters are lower case. The DOS name shown below has them in upper
    // case, while the accented letter keeps its code.
    c.File("CAF\xc3\xa9/cr\xc3\xa8me.pv");
    EXPECT_EQ(drive.ExistingHostPath("\\CAF\x82\\CR\x8aME.PV"), c.Path() / "CAF\xc3\xa9" / "cr\xc3\xa8me.pv");
    EXPECT_EQ(DosNamesOf(drive.Search("*.PV")), (std::vector<std::string>{"CR\x8aME.PV"}));
    // The pattern is in CP437 like the names it is compared with, so one accented letter counts as
    // one character and not as two UTF-8 bytes.
    EXPECT_EQ(DosNamesOf(drive.Search("CR\x8a*.*")), (std::vector<std::string>{"CR\x8aME.PV"}));

    // A folder whose name has no CP437 form, or holds a character that may not
    // stand in a path, is kept as its alias in the current directory.
    drive.ChangeDirectory("\\");
    c.Dir("bad\xff");
    // The colon would read as a drive prefix in a DOS path, so it becomes "_" in the alias A_B~1.
    c.Dir("a:b");
    drive.ChangeDirectory("BAD_~1");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\BAD_~1");
    drive.ChangeDirectory("\\A_B~1");
    EXPECT_EQ(drive.CurrentDirectory(""), "\\A_B~1");
    // The alias in the current directory still leads to the host folder with its real name.
    EXPECT_EQ(drive.HostCurrentDirectory(), c.Path() / "a:b");
}

TEST(DosDrive, SearchFailuresAreResultsNotRaised) {
    TempFolder c;
    DosDrive drive(c.Path());
    // Search hands its failures back in the error field, with the numbers that the other
    // operations raise. A caller has to look at the field, since an empty list alone also stands
    // for a search without a match.
    EXPECT_EQ(drive.Search("A:*.*").error, Failure::DiskNotReady);
    EXPECT_EQ(drive.Search("\\NONE\\*.*").error, Failure::PathNotFound);
    EXPECT_EQ(drive.Search("").error, Failure::BadFileName);
}

TEST(DosDrive, DeleteFiles) {
    TempFolder c;
    c.File("ONE.PV");
    c.File("two.pv");
    c.File(".keep.pv");
    c.File("KEEP.EDL");
    DosDrive drive(c.Path());
    // The pattern's trailing blanks are dropped, and two.pv matches although its case differs.
    drive.DeleteFiles("*.PV   ");
    EXPECT_FALSE(fs::exists(c.Path() / "ONE.PV"));
    EXPECT_FALSE(fs::exists(c.Path() / "two.pv"));
    EXPECT_TRUE(fs::exists(c.Path() / ".keep.pv"));  // a wildcard does not reach hidden files
    EXPECT_TRUE(fs::exists(c.Path() / "KEEP.EDL"));
    // The hidden file is still there and matches by name, but it does not count as a match, so
    // this second call finds nothing to delete and raises.
    EXPECT_EQ(FailureOf([&] { drive.DeleteFiles("*.PV"); }), Failure::FileNotFound);
    EXPECT_EQ(FailureOf([&] { drive.DeleteFiles("A:*.*"); }), Failure::DiskNotReady);

    const fs::path locked = c.File("LOCKED.TXT");
    c.File("FREE.TXT");
    // The owner's write permission is removed after the file is made, so that the file can be
    // filled first.
    fs::permissions(locked, fs::perms::owner_read);
    EXPECT_EQ(FailureOf([&] { drive.DeleteFiles("*.TXT"); }), Failure::PathFileAccessError);
    EXPECT_TRUE(fs::exists(locked));  // read-only: refused
    // The call raised, yet the other matching file is gone: a failure does not mean that nothing
    // was deleted.
    EXPECT_FALSE(fs::exists(c.Path() / "FREE.TXT"));
}

TEST(DosDrive, FreeBytes) {
    TempFolder c;
    DosDrive drive(c.Path());
    // The amount belongs to the host's disk and changes, so the test can ask for no more than a
    // positive number.
    EXPECT_GT(drive.FreeBytes(""), 0u);
    EXPECT_EQ(FailureOf([&] { drive.FreeBytes("A:"); }), Failure::DiskNotReady);
}

TEST(DosDrive, FromEnvironmentMapsTheDriveFolders) {
    TempFolder root, a;
    // The settings live only inside the lambda and end before the checks. The drive must therefore
    // take its folders while FromEnvironment runs and not read the environment again later.
    const DosDrive drive = [&] {
        const ScopedEnv rootSetting("PVZADE_ROOT", root.Path().c_str());
        const ScopedEnv driveSetting("PVZADE_DRIVE_A", a.Path().c_str());
        return DosDrive::FromEnvironment();
    }();
    // The root setting becomes drive C, and a drive setting goes to the letter at the end of its
    // name.
    EXPECT_EQ(drive.DriveFolder('C'), root.Path());
    EXPECT_EQ(drive.DriveFolder('a'), a.Path());
    // A letter without a mapping gives an empty optional, not a failure.
    EXPECT_FALSE(drive.DriveFolder('B').has_value());
}

// ---------------------------------------------------------------- ListFiles

TEST(ListFiles, EntriesFourToARowThenFreeBytes) {
    TestPlatform platform;
    platform.MakeDir("PV/EP1/SUB");
    for (const char* name : {"A.PV", "B.PV", "template.pv", "SHOW.EDL"}) platform.WriteFile(std::string("PV/EP1/") + name, "x");
    platform.WriteFile("PV/EP1/.hidden", "x");
    ChangeDirectory("\\PV\\EP1");
    // The listing starts at the cursor, so the heading is expected on row 2 and the entries from
    // row 3.
    SetCursor(2, 1);
    ListFiles("*.*");
    EXPECT_EQ(platform.Text(2, 1, 10), "C:\\PV\\EP1 ");
    // An entry takes 18 columns: eight for the base, four for the dot and extension, six for
    // "<DIR> " or blanks. Four entries fill 72 of the 80 columns.
    const std::string row3 = platform.Row(3);
    EXPECT_EQ(row3.substr(0, 18), ".           <DIR> ");
    EXPECT_EQ(row3.substr(18, 18), "..          <DIR> ");
    EXPECT_EQ(row3.substr(36, 18), "A       .PV       ");
    EXPECT_EQ(row3.substr(54, 18), "B       .PV       ");
    // Seven entries are listed, so after the first four there are three left for this row, and the
    // dot entries come first in the sort.
    const std::string row4 = platform.Row(4);
    EXPECT_EQ(row4.substr(0, 18), "SHOW    .EDL      ");
    EXPECT_EQ(row4.substr(18, 18), "SUB         <DIR> ");
    EXPECT_EQ(row4.substr(36, 18), "TEMPLATE.PV       ");  // the hidden file is not listed
    // The fourth place stays blank: three entries end at column 54, which leaves 26.
    EXPECT_EQ(row4.substr(54), std::string(26, ' '));
    const std::string row5 = platform.Row(5);
    // The free space may move a little while the test runs: compare the shape.
    EXPECT_EQ(row5.front(), ' ');
    EXPECT_NE(row5.find(" Bytes free"), std::string::npos) << row5;
    // The first character that is neither a blank nor a digit must be the B of "Bytes free", so
    // nothing but a number stands before it.
    EXPECT_EQ(row5.find_first_not_of(" 0123456789"), row5.find("Bytes free"));
    // Heading, two rows of entries and the free space use rows 2 to 5, and the cursor is left at
    // the start of what follows.
    EXPECT_EQ(CursorRow(), 6);
}

TEST(ListFiles, EmptyPatternPartMeansAllAndNoMatchRaises53AfterTheFirstLine) {
    TestPlatform platform;
    platform.WriteFile("X.PV", "x");
    SetCursor(1, 1);
    // An empty pattern lists the whole current directory, here the root, so no dot entries come
    // before X.PV.
    ListFiles("");
    EXPECT_EQ(platform.Text(1, 1, 4), "C:\\ ");
    EXPECT_EQ(platform.Text(2, 1, 18), "X       .PV       ");

    // The first listing has to go, or its heading could be taken for the one that the failing call
    // writes.
    ClearScreen();
    int failure = 0;
    try {
        ListFiles("*.EDL");
    } catch (const PlatformError& error) {
        failure = error.Number();
    }
    EXPECT_EQ(failure, Failure::FileNotFound);
    // The heading was written before the search came out empty, and the cursor has moved to the
    // row below it. A caller that handles the failure finds that line on the screen.
    EXPECT_EQ(platform.Text(1, 1, 4), "C:\\ ");
    EXPECT_EQ(CursorRow(), 2);
}

TEST(ListFiles, DriveWithoutDiscRaisesBeforeWriting) {
    TestPlatform platform;
    SetCursor(1, 1);
    int failure = 0;
    try {
        ListFiles("A:*.*");
    } catch (const PlatformError& error) {
        failure = error.Number();
    }
    EXPECT_EQ(failure, Failure::DiskNotReady);
    // Unlike a search without a match, a drive that is not ready is noticed before the heading, so
    // the screen stays as it was.
    EXPECT_EQ(platform.Row(1), std::string(80, ' '));
}

}  // namespace
}  // namespace pv
