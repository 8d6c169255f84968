// The DOS text and path helpers: ASCII-only casing, trimming, drive
// prefixes, the folder and last part of a path, base and extension, wildcards.
#include "platform/dos/dos_text.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(DosText, CasingTouchesOnlyAsciiLetters) {
    // 0x82 and 0x90 are CP437's e and E acute: no host locale may case them.
    EXPECT_EQ(UpperAscii(std::string("caf\x82 x.pv_1\xE9")), "CAF\x82 X.PV_1\xE9");
    // Digits, punctuation and the code 0x90 pass through as they are, and only the letters A to Z
    // change.
    EXPECT_EQ(LowerAscii(std::string("COM1: \x90X")), "com1: \x90x");
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // "[" and "{" differ by the same bit as an upper and a lower case letter, so a comparison that
    // just masks this bit would wrongly call them equal. AB and ABC guard against comparing only
    // the common length.
    const Case cases[] = {
        {"x.pv", "X.PV", true}, {"EP1", "ep1", true},  {"\x82", "\x90", false},
        {"AB", "ABC", false},   {"[", "{", false},     {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(DosText, TrailingBlanksGoAndNothingElse) {
    EXPECT_EQ(TrimTrailingBlanks("SHOW.PV     "), "SHOW.PV");
    EXPECT_EQ(TrimTrailingBlanks("  A B  "), "  A B");
    // The length is given because the text holds a zero byte. The blank after it goes and the zero
    // byte stays, so the trimming stops at the first character that is not a blank.
    EXPECT_EQ(TrimTrailingBlanks(std::string("A\0 ", 3)), std::string("A\0", 2));
    EXPECT_EQ(TrimTrailingBlanks("   "), "");
    EXPECT_EQ(TrimTrailingBlanks(""), "");
}

TEST(DosText, DrivePrefixIsOneAsciiLetterAndAColon) {
    struct Case {
        const char* path;
        bool prefix;
        bool only;
    };
    // The second flag needs the first one and nothing after the colon. A digit, a CP437 letter or
    // two letters before the colon make no prefix.
    const Case cases[] = {
        {"A:", true, true},   {"z:NAME", true, false}, {"B:\\*.*", true, false}, {"1:", false, false},
        {"\x82:", false, false}, {":", false, false},  {"AB:", false, false},    {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasDrivePrefix(c.path), c.prefix) << c.path;
        EXPECT_EQ(IsDriveOnly(c.path), c.only) << c.path;
    }
}

TEST(DosText, FolderPartAlwaysNamesAFolderAndLastPartTheRest) {
    struct Case {
        const char* path;
        const char* folder;
        const char* last;
    };
    // A folder loses the separator at its end, except for a root, where the separator is the
    // folder: "\PV\" gives "\PV", but "B:\*.*" gives "B:\". With nothing after the last separator
    // or the drive prefix, the last part is empty.
    const Case cases[] = {
        // Without a folder: the current directory of the drive, so that a
        // name put after it with "\" stays there and does not go to the root.
        {"X.PV", ".", "X.PV"},
        {"A:X.PV", "A:.", "X.PV"},
        {"A:", "A:.", ""},
        {"\\*.*", "\\", "*.*"},
        {"B:\\*.*", "B:\\", "*.*"},
        {"\\PV\\EP1\\*.EDL", "\\PV\\EP1", "*.EDL"},
        {"..\\EP2\\B.PV", "..\\EP2", "B.PV"},
        {"PV/EP1", "PV", "EP1"},
        {"\\PV\\", "\\PV", ""},
        {"1:X", ".", "1:X"},  // no drive: a name with a colon, refused later
    };
    // Both halves are checked from the same path, since callers use them together and a character
    // must not be lost or counted twice.
    for (const auto& c : cases) {
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
        EXPECT_EQ(LastPart(c.path), c.last) << c.path;
    }
}

TEST(DosText, NamesSplitAtTheLastDotWildcardsAreStarAndQuery) {
    struct Case {
        const char* name;
        const char* base;
        const char* extension;
    };
    // "." and ".." are whole names and are not split at their dots. For ".profile" the base is
    // empty, and "ABC." gives the same parts as ABC.
    const Case cases[] = {
        {"SHOW.EDL", "SHOW", "EDL"}, {"archive.tar.gz", "archive.tar", "gz"}, {"README", "README", ""},
        {".", ".", ""},              {"..", "..", ""},                        {".profile", "", "profile"},
        {"ABC.", "ABC", ""},
    };
    for (const auto& c : cases) {
        const auto [base, extension] = SplitName(c.name);
        EXPECT_EQ(base, c.base) << c.name;
        EXPECT_EQ(extension, c.extension) << c.name;
    }
    // The check looks for the two wildcard characters in the text and needs no file to exist.
    EXPECT_TRUE(HasWildcard("*.PV"));
    EXPECT_TRUE(HasWildcard("EP?"));
    EXPECT_FALSE(HasWildcard("\\PV\\X.PV"));
}

TEST(MatchesPattern, DosWildcards) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    // Base and extension are matched separately. "*" and "*." therefore ask for an empty extension
    // and pass README but not A.TXT, while "*.*" passes README as well, because a star also
    // matches nothing. "?" stands for exactly one character: "A?.C" takes AB.C, but neither A.C
    // nor ABC.C.
    const Case cases[] = {
        {"TEMPLATE.PV", "*.PV", true},  {"show.edl", "*.EDL", true},    {"SHOW.EDL", "*.pv", false},
        {"README", "*.*", true},        {"A.B", "*.*", true},           {"README", "*.", true},
        {"A.TXT", "*.", false},         {"AB.C", "A?.C", true},         {"A.C", "A?.C", false},
        {"ABC.C", "A?.C", false},       {"EP1", "EP?", true},           {"EP12", "EP?", false},
        {"X.PV", "X.PV", true},         {"x.pv", "X.PV", true},         {"X.PVX", "*.PV", false},
        {"TEST.TMP", "T*.T?P", true},   {"archive.tar.gz", "*.gz", true}, {"README", "*", true},
        {"A.TXT", "*", false},
    };
    // Name and pattern are both printed, as many rows share one of the two.
    for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
}

}  // namespace
}  // namespace pv
