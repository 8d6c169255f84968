/*
 * Checks how PcKeyTable turns a curses key event into the text a PC program would read: one byte
 * for an ordinary key, a zero byte plus a scan code for an extended key, an empty string where the
 * PC has no such key. Small helpers build the inputs and expected texts, and KeyText joins the
 * two. Further tests add key codes at run time, derive a KeyFamily from two terminal description
 * strings, and show how that family changes both the table and the list of raw escape sequences.
 */
#include "platform/terminal/pc_keys.h"

#include <gtest/gtest.h>

#include <sstream>

#define NCURSES_NOMACROS
// Both macros have to stand before the curses header, which tests them while it is being read:
// this one opens the wide-character interface, the other keeps curses calls from being defined as
// macros.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace pv {
namespace {

// The count-and-character constructor is needed because a "\0" literal would convert to an empty
// string. Ext(59) is the two bytes 0 and 59; codes above 127, such as 133, keep their bit pattern
// in the cast.
std::string Ext(int scanCode) { return std::string(1, '\0') + static_cast<char>(scanCode); }
std::string Byte(int byte) { return std::string(1, static_cast<char>(byte)); }

// The leading flag separates two overlapping number ranges: KEY_UP is 259, which is also the
// number of a Unicode letter.
TerminalInput Code(int keyCode, bool esc = false) { return {true, keyCode, esc}; }
TerminalInput Char(int character, bool esc = false) { return {false, character, esc}; }

struct KeyCase {
    const char* name;
    TerminalInput input;
    std::string expected;
};

// Curses counts modified function keys in blocks of twelve: F13 up is Shift, F25 up Ctrl, F37 up
// Ctrl-Shift, F49 up Alt. Ctrl-F10 is therefore KEY_F(24 + 10), and its scan code is 94 + 9 = 103.
TEST(PcKeys, KeyTable) {
    const KeyCase cases[] = {
        {"F1", Code(KEY_F(1)), Ext(59)},
        {"F10", Code(KEY_F(10)), Ext(68)},
        {"F11", Code(KEY_F(11)), Ext(133)},
        {"F12", Code(KEY_F(12)), Ext(134)},
        {"Shift-F1", Code(KEY_F(13)), Ext(84)},
        {"Shift-F9", Code(KEY_F(21)), Ext(0x5C)},
        {"Shift-F10", Code(KEY_F(22)), Ext(93)},
        {"Ctrl-F1", Code(KEY_F(25)), Ext(94)},
        {"Ctrl-F10", Code(KEY_F(34)), Ext(103)},
        {"Alt-F1", Code(KEY_F(49)), Ext(104)},
        {"Alt-F10", Code(KEY_F(58)), Ext(113)},
        {"Ctrl-Shift-F1 has no PC code", Code(KEY_F(37)), ""},
        {"Up", Code(KEY_UP), Ext(72)},
        {"Down", Code(KEY_DOWN), Ext(80)},
        {"Left", Code(KEY_LEFT), Ext(75)},
        {"Right", Code(KEY_RIGHT), Ext(77)},
        {"Home", Code(KEY_HOME), Ext(71)},
        {"End", Code(KEY_END), Ext(79)},
        {"PgUp", Code(KEY_PPAGE), Ext(73)},
        {"PgDn", Code(KEY_NPAGE), Ext(81)},
        {"Ins", Code(KEY_IC), Ext(82)},
        {"Del", Code(KEY_DC), Ext(83)},
        {"Shift-Tab", Code(KEY_BTAB), Ext(15)},
        {"Shift-Left", Code(KEY_SLEFT), Ext(75)},
        {"keypad Enter", Code(KEY_ENTER), Byte(13)},
        {"Backspace key", Code(KEY_BACKSPACE), Byte(8)},
        {"resize is no key", Code(KEY_RESIZE), ""},
        {"mouse is no key", Code(KEY_MOUSE), ""},
        {"Enter CR", Char('\r'), Byte(13)},
        {"Enter LF", Char('\n'), Byte(13)},
        {"DEL as Backspace", Char(127), Byte(8)},
        {"Ctrl-H as Backspace", Char(8), Byte(8)},
        {"Tab", Char(9), Byte(9)},
        {"Esc alone", Char(27), Byte(27)},
        {"Ctrl-A", Char(1), Byte(1)},
        {"Ctrl-B", Char(2), Byte(2)},
        {"Ctrl-C", Char(3), Byte(3)},
        {"Ctrl-Z", Char(26), Byte(26)},
        {"Ctrl-@", Char(0), Ext(3)},
        {"letter as typed", Char('a'), "a"},
        {"capital", Char('Z'), "Z"},
        {"blank", Char(' '), " "},
        {"e acute", Char(0xE9), Byte(0x82)},
        {"u umlaut", Char(0xFC), Byte(0x81)},
        {"one half", Char(0xBD), Byte(0xAB)},
        {"box corner", Char(0x2554), Byte(201)},
        {"euro has no PC character", Char(0x20AC), ""},
        {"pasted arrow is not Esc", Char(0x2190), ""},
        {"pasted smiley is not Ctrl-A", Char(0x263A), ""},
        {"C1 control", Char(0x9B), ""},
    };
    const PcKeyTable table;
    // Comparing std::string objects counts the leading zero byte; a C string comparison would stop
    // there and take an extended key for an empty text.
    for (const auto& c : cases) EXPECT_EQ(table.KeyText(c.input), c.expected) << c.name;
}

TEST(PcKeys, EscPrefixGivesAltKeys) {
    const PcKeyTable table;
    // The PC's Alt+letter scan codes.
    std::istringstream letters("Q16 W17 E18 R19 T20 Y21 U22 I23 O24 P25 A30 S31 D32 F33 G34 H35 J36 K37 L38 "
                               "Z44 X45 C46 V47 B48 N49 M50");
    char letter = 0;
    int scanCode = 0;
    int count = 0;
    // Reading a char takes one character and leaves the digits for the int, so "Q16" splits into Q
    // and 16.
    while (letters >> letter >> scanCode) {
        EXPECT_EQ(table.KeyText(Char(letter, true)), Ext(scanCode)) << letter;
        EXPECT_EQ(table.KeyText(Char(letter + ('a' - 'A'), true)), Ext(scanCode)) << letter;
        ++count;
    }
    // A malformed pair would end the loop early without a failure, so the count proves that the
    // whole alphabet was read.
    EXPECT_EQ(count, 26);

    // Digits run from 120 for 1 to 128 for 9, with 0 last at 129. Esc before F1 must equal
    // KEY_F(49) in the table above. Keys without an Alt code here fall back to their plain text
    // instead of vanishing.
    const KeyCase cases[] = {
        {"Alt-1", Char('1', true), Ext(120)},
        {"Alt-9", Char('9', true), Ext(128)},
        {"Alt-0", Char('0', true), Ext(129)},
        {"Alt-F1 from Esc F1", Code(KEY_F(1), true), Ext(104)},
        {"Alt-F10 from Esc F10", Code(KEY_F(10), true), Ext(113)},
        {"Alt-Up: the plain key", Code(KEY_UP, true), Ext(72)},
        {"Alt-Enter: the plain key", Char('\r', true), Byte(13)},
        {"Alt-blank: the plain key", Char(' ', true), " "},
        {"Alt-e-acute: the plain key", Char(0xE9, true), Byte(0x82)},
    };
    for (const auto& c : cases) EXPECT_EQ(table.KeyText(c.input), c.expected) << c.name;
}

TEST(PcKeys, KeyCodesHandedOutAtRunTime) {
    PcKeyTable table;
    EXPECT_EQ(table.KeyText(Code(0x2000)), "");
    table.AddKeyCode(0x2000, 115);
    EXPECT_EQ(table.KeyText(Code(0x2000)), Ext(115));
    // An alias borrows the text of another key code, so it can yield a single byte, as for
    // KEY_ENTER, as well as a scan code.
    table.AddAlias(0x2001, KEY_BTAB);
    EXPECT_EQ(table.KeyText(Code(0x2001)), Ext(15));
    table.AddAlias(0x2002, KEY_ENTER);
    EXPECT_EQ(table.KeyText(Code(0x2002)), "\r");

    bool ctrlLeft = false;
    bool ctrlRight = false;
    for (const auto& key : ExtendedPcKeys()) {
        // The flags start false, so a missing entry fails just like one with a wrong scan code or
        // sequence.
        if (std::string(key.capability) == "kLFT5") ctrlLeft = key.scanCode == 115 && std::string(key.sequence) == "\x1b[1;5D";
        if (std::string(key.capability) == "kRIT5") ctrlRight = key.scanCode == 116 && std::string(key.sequence) == "\x1b[1;5C";
    }
    EXPECT_TRUE(ctrlLeft);
    EXPECT_TRUE(ctrlRight);
}

// What decides is the form of F13. "\x1b[1;2P" is F1 with a modifier parameter, hence Modifiers;
// "\x1b[25~" is a numbered key of its own, hence Vt220. A null pointer stands for a capability the
// description lacks: F11 alone gives Vt220, neither gives Modifiers.
TEST(PcKeys, TheFamilyComesFromTheDescriptionsF11AndF13) {
    struct Case {
        const char* terminal;
        const char* kf11;
        const char* kf13;
        KeyFamily family;
    };
    const Case cases[] = {
        {"xterm", "\x1b[23~", "\x1b[1;2P", KeyFamily::Modifiers},
        {"tmux-256color", "\x1b[23~", "\x1b[1;2P", KeyFamily::Modifiers},
        {"rxvt", "\x1b[23~", "\x1b[25~", KeyFamily::Vt220},
        {"linux", "\x1b[23~", "\x1b[25~", KeyFamily::Vt220},
        {"screen: no F13", "\x1b[23~", nullptr, KeyFamily::Vt220},
        {"vt100: neither", nullptr, nullptr, KeyFamily::Modifiers},
    };
    for (const auto& c : cases) EXPECT_EQ(FunctionKeyFamily(c.kf11, c.kf13), c.family) << c.terminal;
}

// Under Vt220 the keys from F11 on are read as shifted keys ten lower: KEY_F(18) is Shift-F8, 84 +
// 7 = 91. The run breaks at KEY_F(21), which gives 135, because 94 already belongs to Ctrl-F1.
TEST(PcKeys, FunctionKeysBeyondF10ByFamily) {
    struct Case {
        int keyCode;
        std::string modifiers;
        std::string vt220;
    };
    const Case cases[] = {
        {KEY_F(10), Ext(68), Ext(68)},
        {KEY_F(11), Ext(133), Ext(84)},   // F11, or Shift-F1 with the same bytes
        {KEY_F(12), Ext(134), Ext(85)},
        {KEY_F(13), Ext(84), Ext(86)},    // Shift-F1 / Shift-F3
        {KEY_F(18), Ext(89), Ext(91)},    // Shift-F6 / Shift-F8, Wipe on
        {KEY_F(19), Ext(90), Ext(92)},    // Shift-F7 / Shift-F9, the standard
        {KEY_F(20), Ext(91), Ext(93)},
        {KEY_F(21), Ext(92), Ext(135)},   // Shift-F9 / rxvt's Shift-F11
        {KEY_F(25), Ext(94), ""},         // Ctrl-F1 / nothing
    };
    const PcKeyTable modifiers(KeyFamily::Modifiers);
    const PcKeyTable vt220(KeyFamily::Vt220);
    for (const auto& c : cases) {
        EXPECT_EQ(modifiers.KeyText(Code(c.keyCode)), c.modifiers) << c.keyCode - KEY_F(0);
        EXPECT_EQ(vt220.KeyText(Code(c.keyCode)), c.vt220) << c.keyCode - KEY_F(0);
    }
}

TEST(PcKeys, KnownSequencesByFamily) {
    struct Case {
        KeyFamily family;
        std::string sequence;
        int keyCode;          // 0: none expected
        std::string keyText;  // when keyCode is 0: the text, "" for a sequence not registered
    };
    const Case cases[] = {
        {KeyFamily::Modifiers, "\x1b[1;2P", 0, Ext(84)},   // Shift-F1
        {KeyFamily::Vt220, "\x1b[1;2P", 0, Ext(84)},       // the same under screen
        {KeyFamily::Modifiers, "\x1b[20;2~", 0, Ext(92)},  // Shift-F9
        {KeyFamily::Modifiers, "\x1b[1;5S", 0, Ext(97)},   // Ctrl-F4
        {KeyFamily::Modifiers, "\x1b[15;5~", 0, Ext(98)},  // Ctrl-F5
        {KeyFamily::Modifiers, "\x1b[1;3P", 0, Ext(104)},  // Alt-F1
        {KeyFamily::Modifiers, "\x1b[24;3~", 0, Ext(140)}, // Alt-F12
        {KeyFamily::Modifiers, "\x1b[23;2~", 0, Ext(135)}, // Shift-F11
        {KeyFamily::Modifiers, "\x1b[[A", KEY_F(1), ""},   // the Linux console's F1
        {KeyFamily::Modifiers, "\x1bOA", KEY_UP, ""},
        {KeyFamily::Modifiers, "\x1b[23~", KEY_F(11), ""},
        {KeyFamily::Modifiers, "\x1b[32~", 0, ""},         // no such key
        {KeyFamily::Vt220, "\x1b[23~", KEY_F(11), ""},     // Shift-F1 there
        {KeyFamily::Vt220, "\x1b[32~", KEY_F(18), ""},     // Shift-F8
        {KeyFamily::Vt220, "\x1b[34~", KEY_F(20), ""},     // Shift-F10
        {KeyFamily::Vt220, "\x1b[24$", KEY_F(22), ""},
        {KeyFamily::Vt220, "\x1bOk", 0, "+"},
        {KeyFamily::Modifiers, "\x1bOm", 0, "-"},
        {KeyFamily::Modifiers, "\x1bOl", 0, "+"},
        {KeyFamily::Modifiers, "\x1bOx", KEY_UP, ""},
        {KeyFamily::Modifiers, "\x1bOn", KEY_DC, ""},
    };
    for (const auto& c : cases) {
        const KnownSequence* found = nullptr;
        for (const auto& known : KnownKeySequences(c.family))
            if (known.sequence == c.sequence) found = &known;
        // With neither a key code nor a text expected, the sequence must be absent from the
        // family's list, as "\x1b[32~" is under Modifiers.
        if (c.keyCode == 0 && c.keyText.empty()) {
            // Dropping the first byte, Esc, keeps a failure message from acting as a control
            // sequence on the terminal that prints it.
            EXPECT_EQ(found, nullptr) << c.sequence.substr(1);
            continue;
        }
        // ASSERT leaves the test here, before the null pointer would be dereferenced below.
        ASSERT_NE(found, nullptr) << c.sequence.substr(1);
        EXPECT_EQ(found->keyCode, c.keyCode) << c.sequence.substr(1);
        EXPECT_EQ(found->keyText, c.keyText) << c.sequence.substr(1);
    }
}

}  // namespace
}  // namespace pv
