#include "platform/pc_keys.h"

#include <array>

#include "platform/cp437.h"

// Only the key code constants are wanted; the macros that stand in for
// functions (erase, move ...) would clash with ordinary names.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace pv {

namespace {

constexpr char Esc = 27;

// PC scan codes of the letters, a to z, for Alt+letter.
constexpr std::array<std::uint8_t, 26> LetterScanCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a - m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n - z
};

std::string Extended(std::uint8_t scanCode) { return std::string(1, '\0') + static_cast<char>(scanCode); }
std::string Ordinary(std::uint8_t byte) { return std::string(1, static_cast<char>(byte)); }

// Alt+key as the PC reports it; 0 where the PC has no Alt form of the key.
std::uint8_t AltScanCode(int character) {
    if (character >= 'a' && character <= 'z') return LetterScanCodes[character - 'a'];
    if (character >= 'A' && character <= 'Z') return LetterScanCodes[character - 'A'];
    if (character >= '1' && character <= '9') return static_cast<std::uint8_t>(120 + (character - '1'));
    if (character == '0') return 129;
    if (character == '-') return 130;
    if (character == '=') return 131;
    return 0;
}

}  // namespace

PcKeyTable::PcKeyTable() {
    // Function keys: curses counts the shifted, Ctrl and Alt forms on as
    // F13-F24, F25-F36 and F49-F60 (Ctrl+Shift, F37-F48, has no PC code).
    for (int n = 0; n < 10; ++n) {
        scanCodes_[KEY_F(1 + n)] = static_cast<std::uint8_t>(59 + n);
        scanCodes_[KEY_F(13 + n)] = static_cast<std::uint8_t>(84 + n);
        scanCodes_[KEY_F(25 + n)] = static_cast<std::uint8_t>(94 + n);
        scanCodes_[KEY_F(49 + n)] = static_cast<std::uint8_t>(104 + n);
    }
    // F11 and F12 came with the enhanced keyboard and got codes of their own.
    scanCodes_[KEY_F(11)] = 133;
    scanCodes_[KEY_F(12)] = 134;
    scanCodes_[KEY_F(23)] = 135;
    scanCodes_[KEY_F(24)] = 136;
    scanCodes_[KEY_F(35)] = 137;
    scanCodes_[KEY_F(36)] = 138;
    scanCodes_[KEY_F(59)] = 139;
    scanCodes_[KEY_F(60)] = 140;

    scanCodes_[KEY_UP] = 72;
    scanCodes_[KEY_DOWN] = 80;
    scanCodes_[KEY_LEFT] = 75;
    scanCodes_[KEY_RIGHT] = 77;
    scanCodes_[KEY_HOME] = 71;
    scanCodes_[KEY_END] = 79;
    scanCodes_[KEY_PPAGE] = 73;
    scanCodes_[KEY_NPAGE] = 81;
    scanCodes_[KEY_IC] = 82;
    scanCodes_[KEY_DC] = 83;
    scanCodes_[KEY_BTAB] = 15;
    // The keypad and the VT220 editing keys sit where the PC has the same keys.
    scanCodes_[KEY_A1] = 71;
    scanCodes_[KEY_A3] = 73;
    scanCodes_[KEY_B2] = 76;
    scanCodes_[KEY_C1] = 79;
    scanCodes_[KEY_C3] = 81;
    scanCodes_[KEY_FIND] = 71;
    scanCodes_[KEY_SELECT] = 79;
    // The PC gives Shift+cursor key the plain key's scan code.
    scanCodes_[KEY_SR] = 72;
    scanCodes_[KEY_SF] = 80;
    scanCodes_[KEY_SLEFT] = 75;
    scanCodes_[KEY_SRIGHT] = 77;
    scanCodes_[KEY_SHOME] = 71;
    scanCodes_[KEY_SEND] = 79;
    scanCodes_[KEY_SPREVIOUS] = 73;
    scanCodes_[KEY_SNEXT] = 81;
    scanCodes_[KEY_SIC] = 82;
    scanCodes_[KEY_SDC] = 83;
}

void PcKeyTable::AddKeyCode(int keyCode, std::uint8_t scanCode) { scanCodes_[keyCode] = scanCode; }

void PcKeyTable::AddAlias(int keyCode, int sameAsKeyCode) {
    if (keyCode != sameAsKeyCode) aliases_[keyCode] = sameAsKeyCode;
}

std::string PcKeyTable::KeyText(const TerminalInput& input) const {
    int v = input.value;
    if (input.isKeyCode) {
        if (const auto alias = aliases_.find(v); alias != aliases_.end()) v = alias->second;
        // Terminals whose Meta key sends Esc do so before a function key too.
        if (input.escPrefix && v >= KEY_F(1) && v <= KEY_F(10))
            return Extended(static_cast<std::uint8_t>(104 + (v - KEY_F(1))));
        if (v == KEY_ENTER) return Ordinary(13);
        if (v == KEY_BACKSPACE) return Ordinary(8);
        const auto it = scanCodes_.find(v);
        return it == scanCodes_.end() ? std::string() : Extended(it->second);
    }
    if (v < 0) return {};
    if (input.escPrefix) {
        if (const std::uint8_t scan = AltScanCode(v)) return Extended(scan);
        // No Alt form on the PC (Alt+Enter, Alt+Space ...): the plain key.
    }
    if (v == '\r' || v == '\n') return Ordinary(13);
    if (v == 127 || v == 8) return Ordinary(8);
    // Ctrl+@ (Ctrl+Space on most terminals) types NUL; the PC reports it as
    // NUL + 3, and a lone NUL byte would read as "no key".
    if (v == 0) return Extended(3);
    if (v < 0x80) return Ordinary(static_cast<std::uint8_t>(v));
    // A typed or pasted non-ASCII character becomes its PC character, but
    // only one of the upper half: the glyphs of the control bytes (an arrow
    // pasted from a web page is byte 27) must not arrive as Esc or Ctrl+C.
    const auto byte = Cp437FromUnicode(static_cast<char32_t>(v));
    if (byte && *byte >= 0x80) return Ordinary(*byte);
    return {};
}

const std::vector<ExtendedPcKey>& ExtendedPcKeys() {
    static const std::vector<ExtendedPcKey> keys = {
        {"kLFT5", "\x1b[1;5D", 115},  // Ctrl+Left
        {"kRIT5", "\x1b[1;5C", 116},  // Ctrl+Right
        {"kHOM5", "\x1b[1;5H", 119},  // Ctrl+Home
        {"kEND5", "\x1b[1;5F", 117},  // Ctrl+End
        {"kPRV5", "\x1b[5;5~", 132},  // Ctrl+PgUp
        {"kNXT5", "\x1b[6;5~", 118},  // Ctrl+PgDn
    };
    return keys;
}

const std::vector<KnownSequence>& KnownKeySequences() {
    static const std::vector<KnownSequence> sequences = [] {
        std::vector<KnownSequence> list = {
            {"\x1bOP", KEY_F(1)},    {"\x1bOQ", KEY_F(2)},    {"\x1bOR", KEY_F(3)},    {"\x1bOS", KEY_F(4)},
            {"\x1b[11~", KEY_F(1)},  {"\x1b[12~", KEY_F(2)},  {"\x1b[13~", KEY_F(3)},  {"\x1b[14~", KEY_F(4)},
            {"\x1b[15~", KEY_F(5)},  {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)},  {"\x1b[19~", KEY_F(8)},
            {"\x1b[20~", KEY_F(9)},  {"\x1b[21~", KEY_F(10)}, {"\x1b[23~", KEY_F(11)}, {"\x1b[24~", KEY_F(12)},
            // The Linux console's F1 to F5.
            {"\x1b[[A", KEY_F(1)},   {"\x1b[[B", KEY_F(2)},   {"\x1b[[C", KEY_F(3)},   {"\x1b[[D", KEY_F(4)},
            {"\x1b[[E", KEY_F(5)},
            // Cursor keys in both cursor-key modes.
            {"\x1b[A", KEY_UP},      {"\x1b[B", KEY_DOWN},    {"\x1b[C", KEY_RIGHT},   {"\x1b[D", KEY_LEFT},
            {"\x1bOA", KEY_UP},      {"\x1bOB", KEY_DOWN},    {"\x1bOC", KEY_RIGHT},   {"\x1bOD", KEY_LEFT},
            {"\x1b[1;2A", KEY_SR},   {"\x1b[1;2B", KEY_SF},   {"\x1b[1;2C", KEY_SRIGHT}, {"\x1b[1;2D", KEY_SLEFT},
            {"\x1b[H", KEY_HOME},    {"\x1bOH", KEY_HOME},    {"\x1b[1~", KEY_HOME},   {"\x1b[7~", KEY_HOME},
            {"\x1b[F", KEY_END},     {"\x1bOF", KEY_END},     {"\x1b[4~", KEY_END},    {"\x1b[8~", KEY_END},
            {"\x1b[2~", KEY_IC},     {"\x1b[3~", KEY_DC},     {"\x1b[5~", KEY_PPAGE},  {"\x1b[6~", KEY_NPAGE},
            {"\x1b[Z", KEY_BTAB},    {"\x1bOM", KEY_ENTER},
        };
        // Shift (modifier 2), Ctrl (5) and Alt (3) forms of F1 to F12, as
        // xterm and tmux send them: "\e[1;2P" for Shift+F1, "\e[15;5~" for Ctrl+F5.
        static const std::array<const char*, 12> bases = {"1;%P", "1;%Q", "1;%R", "1;%S", "15;%~", "17;%~",
                                                          "18;%~", "19;%~", "20;%~", "21;%~", "23;%~", "24;%~"};
        static const std::array<std::pair<char, int>, 3> modifiers = {{{'2', 12}, {'5', 24}, {'3', 48}}};
        for (const auto& [digit, offset] : modifiers) {
            for (std::size_t n = 0; n < bases.size(); ++n) {
                std::string text = "\x1b[";
                for (const char* p = bases[n]; *p; ++p) text += (*p == '%') ? digit : *p;
                list.push_back({text, KEY_F(static_cast<int>(n) + 1 + offset)});
            }
        }
        return list;
    }();
    return sequences;
}

}  // namespace pv
