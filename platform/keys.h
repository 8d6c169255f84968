// Every key the program knows, by name, in the three forms it meets them:
// the PC scan code of an extended key (the second byte of its key text, NUL
// first), the KeyCode of a key press (an ordinary key's character code, an
// extended key's scan code times 256), and the exit value of a list or an
// input field (an ordinary key's character code, minus an extended key's
// scan code).
#pragma once

#include <array>
#include <cstdint>

namespace pv {

// One key press: the character code of an ordinary key, or the scan code
// times 256 of an extended key.
using KeyCode = std::uint16_t;

namespace Scan {
using Code = std::uint8_t;

inline constexpr Code F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67, F10 = 68;
inline constexpr Code ShiftF1 = 84, ShiftF2 = 85, ShiftF3 = 86, ShiftF4 = 87, ShiftF5 = 88, ShiftF6 = 89,
                      ShiftF7 = 90, ShiftF8 = 91, ShiftF9 = 92, ShiftF10 = 93;
// Ctrl+F1 to Ctrl+F10 and Alt+F1 to Alt+F10 follow on from these.
inline constexpr Code CtrlF1 = 94, AltF1 = 104;
// The enhanced keyboard's F11 and F12, in their plain, Shift, Ctrl and Alt forms.
inline constexpr Code F11 = 133, F12 = 134, ShiftF11 = 135, ShiftF12 = 136, CtrlF11 = 137, CtrlF12 = 138,
                      AltF11 = 139, AltF12 = 140;

inline constexpr Code Home = 71, Up = 72, PgUp = 73, Left = 75, Centre = 76, Right = 77, End = 79, Down = 80,
                      PgDn = 81, Ins = 82, Del = 83;
inline constexpr Code CtrlLeft = 115, CtrlRight = 116, CtrlEnd = 117, CtrlPgDn = 118, CtrlHome = 119,
                      CtrlPgUp = 132;
inline constexpr Code ShiftTab = 15;
// Ctrl+@ types NUL, which the PC reports as an extended key.
inline constexpr Code CtrlAt = 3;

// The letter keys A to Z: Alt+letter reports the letter's scan code.
inline constexpr std::array<Code, 26> Letters = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A - M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N - Z
};
inline constexpr Code AltC = Letters['C' - 'A'], AltR = Letters['R' - 'A'];
// Alt+1 to Alt+9 follow on from Alt1; then Alt+0, Alt+- and Alt+=.
inline constexpr Code Alt1 = 120, Alt0 = 129, AltMinus = 130, AltEquals = 131;
}  // namespace Scan

// The KeyCode of an extended key.
constexpr KeyCode ExtendedKey(Scan::Code scan) { return static_cast<KeyCode>(scan * 256); }

// What a list or an input field gives back when an extended key ends it.
constexpr int ListExit(Scan::Code scan) { return -static_cast<int>(scan); }

namespace Keys {
// Ordinary keys: their character codes.
inline constexpr KeyCode Backspace = 8, Tab = 9, Enter = 13, Esc = 27, Space = 32;

inline constexpr KeyCode F1 = ExtendedKey(Scan::F1), F2 = ExtendedKey(Scan::F2), F3 = ExtendedKey(Scan::F3),
                         F4 = ExtendedKey(Scan::F4), F5 = ExtendedKey(Scan::F5), F6 = ExtendedKey(Scan::F6),
                         F7 = ExtendedKey(Scan::F7), F8 = ExtendedKey(Scan::F8), F9 = ExtendedKey(Scan::F9),
                         F10 = ExtendedKey(Scan::F10);
inline constexpr KeyCode ShiftF1 = ExtendedKey(Scan::ShiftF1), ShiftF2 = ExtendedKey(Scan::ShiftF2),
                         ShiftF3 = ExtendedKey(Scan::ShiftF3), ShiftF4 = ExtendedKey(Scan::ShiftF4),
                         ShiftF5 = ExtendedKey(Scan::ShiftF5), ShiftF6 = ExtendedKey(Scan::ShiftF6),
                         ShiftF7 = ExtendedKey(Scan::ShiftF7), ShiftF8 = ExtendedKey(Scan::ShiftF8),
                         ShiftF9 = ExtendedKey(Scan::ShiftF9), ShiftF10 = ExtendedKey(Scan::ShiftF10);
inline constexpr KeyCode AltF1 = ExtendedKey(Scan::AltF1);
inline constexpr KeyCode Home = ExtendedKey(Scan::Home), Up = ExtendedKey(Scan::Up), PgUp = ExtendedKey(Scan::PgUp),
                         Left = ExtendedKey(Scan::Left), Right = ExtendedKey(Scan::Right),
                         End = ExtendedKey(Scan::End), Down = ExtendedKey(Scan::Down), PgDn = ExtendedKey(Scan::PgDn),
                         Ins = ExtendedKey(Scan::Ins), Del = ExtendedKey(Scan::Del);
}  // namespace Keys

}  // namespace pv
