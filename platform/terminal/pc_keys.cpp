#include "platform/terminal/pc_keys.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/terminal/cp437.h"
#include "platform/keys.h"

// Only the key code constants are wanted; the macros that stand in for
// functions (erase, move ...) would clash with ordinary names.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace pv {

namespace {

std::string Extended(std::uint8_t scanCode) { return std::string(1, '\0') + static_cast<char>(scanCode); }
std::string Ordinary(std::uint8_t byte) { return std::string(1, static_cast<char>(byte)); }

// Alt+key as the PC reports it; 0 where the PC has no Alt form of the key.
std::uint8_t AltScanCode(int character) {
    if (character >= 'a' && character <= 'z') return Scan::Letters[static_cast<std::size_t>(character - 'a')];
    if (character >= 'A' && character <= 'Z') return Scan::Letters[static_cast<std::size_t>(character - 'A')];
    if (character >= '1' && character <= '9') return static_cast<std::uint8_t>(Scan::Alt1 + (character - '1'));
    if (character == '0') return Scan::Alt0;
    if (character == '-') return Scan::AltMinus;
    if (character == '=') return Scan::AltEquals;
    return 0;
}

}  // namespace

KeyFamily FunctionKeyFamily(const char* kf11, const char* kf13) {
    const std::string_view shifted = kf13 ? kf13 : "";
    if (!shifted.empty()) return shifted.find(';') != std::string_view::npos ? KeyFamily::Modifiers : KeyFamily::Vt220;
    // No F13 at all (screen): the VT220 numbering if F11 is the VT220's.
    return kf11 && std::string_view(kf11) == "\x1b[23~" ? KeyFamily::Vt220 : KeyFamily::Modifiers;
}

PcKeyTable::PcKeyTable(KeyFamily family) {
    const auto set = [this](int keyCode, std::uint8_t scanCode) { texts_[keyCode] = Extended(scanCode); };
    for (int n = 0; n < 10; ++n) set(KEY_F(1 + n), static_cast<std::uint8_t>(Scan::F1 + n));
    if (family == KeyFamily::Vt220) {
        // F21 and F22 are rxvt's Shift+F11 and Shift+F12 ("\e[23$").
        for (int n = 0; n < 10; ++n) set(KEY_F(11 + n), static_cast<std::uint8_t>(Scan::ShiftF1 + n));
        set(KEY_F(21), Scan::ShiftF11);
        set(KEY_F(22), Scan::ShiftF12);
    } else {
        // Curses counts the shifted, Ctrl and Alt forms on as F13-F24, F25-F36
        // and F49-F60 (Ctrl+Shift, F37-F48, has no PC code).
        for (int n = 0; n < 10; ++n) {
            set(KEY_F(13 + n), static_cast<std::uint8_t>(Scan::ShiftF1 + n));
            set(KEY_F(25 + n), static_cast<std::uint8_t>(Scan::CtrlF1 + n));
            set(KEY_F(49 + n), static_cast<std::uint8_t>(Scan::AltF1 + n));
        }
        // F11 and F12 came with the enhanced keyboard and got codes of their own.
        set(KEY_F(11), Scan::F11);
        set(KEY_F(12), Scan::F12);
        set(KEY_F(23), Scan::ShiftF11);
        set(KEY_F(24), Scan::ShiftF12);
        set(KEY_F(35), Scan::CtrlF11);
        set(KEY_F(36), Scan::CtrlF12);
        set(KEY_F(59), Scan::AltF11);
        set(KEY_F(60), Scan::AltF12);
    }

    set(KEY_UP, Scan::Up);
    set(KEY_DOWN, Scan::Down);
    set(KEY_LEFT, Scan::Left);
    set(KEY_RIGHT, Scan::Right);
    set(KEY_HOME, Scan::Home);
    set(KEY_END, Scan::End);
    set(KEY_PPAGE, Scan::PgUp);
    set(KEY_NPAGE, Scan::PgDn);
    set(KEY_IC, Scan::Ins);
    set(KEY_DC, Scan::Del);
    set(KEY_BTAB, Scan::ShiftTab);
    // The keypad and the VT220 editing keys sit where the PC has the same keys.
    set(KEY_A1, Scan::Home);
    set(KEY_A3, Scan::PgUp);
    set(KEY_B2, Scan::Centre);
    set(KEY_C1, Scan::End);
    set(KEY_C3, Scan::PgDn);
    set(KEY_FIND, Scan::Home);
    set(KEY_SELECT, Scan::End);
    // The PC gives Shift+cursor key the plain key's scan code.
    set(KEY_SR, Scan::Up);
    set(KEY_SF, Scan::Down);
    set(KEY_SLEFT, Scan::Left);
    set(KEY_SRIGHT, Scan::Right);
    set(KEY_SHOME, Scan::Home);
    set(KEY_SEND, Scan::End);
    set(KEY_SPREVIOUS, Scan::PgUp);
    set(KEY_SNEXT, Scan::PgDn);
    set(KEY_SIC, Scan::Ins);
    set(KEY_SDC, Scan::Del);
    texts_[KEY_ENTER] = Ordinary(Keys::Enter);
    texts_[KEY_BACKSPACE] = Ordinary(Keys::Backspace);
}

void PcKeyTable::AddKeyCode(int keyCode, std::uint8_t scanCode) { texts_[keyCode] = Extended(scanCode); }

void PcKeyTable::AddKeyText(int keyCode, std::string keyText) { texts_[keyCode] = std::move(keyText); }

void PcKeyTable::AddAlias(int keyCode, int sameAsKeyCode) {
    if (keyCode != sameAsKeyCode) aliases_[keyCode] = sameAsKeyCode;
}

std::string PcKeyTable::KeyText(const TerminalInput& input) const {
    int v = input.value;
    if (input.isKeyCode) {
        if (const auto alias = aliases_.find(v); alias != aliases_.end()) v = alias->second;
        // Terminals whose Meta key sends Esc do so before a function key too.
        if (input.escPrefix && v >= KEY_F(1) && v <= KEY_F(10))
            return Extended(static_cast<std::uint8_t>(Scan::AltF1 + (v - KEY_F(1))));
        const auto it = texts_.find(v);
        return it == texts_.end() ? std::string() : it->second;
    }
    if (v < 0) return {};
    if (input.escPrefix) {
        if (const std::uint8_t scan = AltScanCode(v)) return Extended(scan);
        // No Alt form on the PC (Alt+Enter, Alt+Space ...): the plain key.
    }
    if (v == '\r' || v == '\n') return Ordinary(Keys::Enter);
    if (v == 127 || v == Keys::Backspace) return Ordinary(Keys::Backspace);
    // Ctrl+@ (Ctrl+Space on most terminals) types NUL; the PC reports it as
    // NUL + 3, and a lone NUL byte would read as "no key".
    if (v == 0) return Extended(Scan::CtrlAt);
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
        {"kLFT5", "\x1b[1;5D", Scan::CtrlLeft},  {"kRIT5", "\x1b[1;5C", Scan::CtrlRight},
        {"kHOM5", "\x1b[1;5H", Scan::CtrlHome},  {"kEND5", "\x1b[1;5F", Scan::CtrlEnd},
        {"kPRV5", "\x1b[5;5~", Scan::CtrlPgUp},  {"kNXT5", "\x1b[6;5~", Scan::CtrlPgDn},
    };
    return keys;
}

const std::vector<KnownSequence>& KnownKeySequences(KeyFamily family) {
    const auto make = [](KeyFamily of) {
        std::vector<KnownSequence> list = {
            {"\x1bOP", KEY_F(1)},    {"\x1bOQ", KEY_F(2)},    {"\x1bOR", KEY_F(3)},    {"\x1bOS", KEY_F(4)},
            {"\x1b[11~", KEY_F(1)},  {"\x1b[12~", KEY_F(2)},  {"\x1b[13~", KEY_F(3)},  {"\x1b[14~", KEY_F(4)},
            {"\x1b[15~", KEY_F(5)},  {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)},  {"\x1b[19~", KEY_F(8)},
            {"\x1b[20~", KEY_F(9)},  {"\x1b[21~", KEY_F(10)},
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
            {"\x1b[Z", KEY_BTAB},
            // The keypad in application mode (rxvt whatever Num Lock says):
            // its movement keys act as the grey keys, as on a PC ...
            {"\x1bOx", KEY_UP},      {"\x1bOr", KEY_DOWN},    {"\x1bOt", KEY_LEFT},    {"\x1bOv", KEY_RIGHT},
            {"\x1bOw", KEY_HOME},    {"\x1bOq", KEY_END},     {"\x1bOy", KEY_PPAGE},   {"\x1bOs", KEY_NPAGE},
            {"\x1bOp", KEY_IC},      {"\x1bOn", KEY_DC},      {"\x1bOu", KEY_B2},      {"\x1bOE", KEY_B2},
            {"\x1b[E", KEY_B2},      {"\x1bOM", KEY_ENTER},
            // ... and + - * / give their characters. A PC keypad has no comma:
            // what sends the VT220 keypad's comma ("\eOl") is its + key.
            {"\x1bOk", "+"},      {"\x1bOl", "+"},      {"\x1bOm", "-"},      {"\x1bOj", "*"},
            {"\x1bOo", "/"},
        };
        // Shift (modifier 2), Ctrl (5) and Alt (3) forms of F1 to F12, as
        // xterm and tmux send them: "\e[1;2P" for Shift+F1, "\e[15;5~" for
        // Ctrl+F5. They mean the same in every family.
        static const std::array<const char*, 12> bases = {"1;%P", "1;%Q", "1;%R", "1;%S", "15;%~", "17;%~",
                                                          "18;%~", "19;%~", "20;%~", "21;%~", "23;%~", "24;%~"};
        static const std::array<std::pair<char, int>, 3> modifiers = {
            {{'2', Scan::ShiftF1}, {'5', Scan::CtrlF1}, {'3', Scan::AltF1}}};
        static const std::array<std::uint8_t, 3> elevenTwelve = {Scan::ShiftF11, Scan::CtrlF11, Scan::AltF11};
        for (std::size_t m = 0; m < modifiers.size(); ++m) {
            const auto& [digit, first] = modifiers[m];
            for (std::size_t n = 0; n < bases.size(); ++n) {
                std::string text = "\x1b[";
                for (const char* p = bases[n]; *p; ++p) text += (*p == '%') ? digit : *p;
                const int scanCode = n < 10 ? first + static_cast<int>(n) : elevenTwelve[m] + static_cast<int>(n - 10);
                list.push_back({text, Extended(static_cast<std::uint8_t>(scanCode))});
            }
        }
        if (of == KeyFamily::Vt220) {
            // Shift+F1 to Shift+F10 in the VT220 numbering (where F11 and F12
            // send the first two), and rxvt's Shift+F11 and Shift+F12.
            static const std::array<const char*, 10> shifted = {"23", "24", "25", "26", "28",
                                                                "29", "31", "32", "33", "34"};
            for (std::size_t n = 0; n < shifted.size(); ++n)
                list.push_back({std::string("\x1b[") + shifted[n] + "~", KEY_F(11 + static_cast<int>(n))});
            list.push_back({"\x1b[23$", KEY_F(21)});
            list.push_back({"\x1b[24$", KEY_F(22)});
        } else {
            list.push_back({"\x1b[23~", KEY_F(11)});
            list.push_back({"\x1b[24~", KEY_F(12)});
        }
        return list;
    };
    static const std::vector<KnownSequence> modifiers = make(KeyFamily::Modifiers);
    static const std::vector<KnownSequence> vt220 = make(KeyFamily::Vt220);
    return family == KeyFamily::Vt220 ? vt220 : modifiers;
}

}  // namespace pv
