// From what the terminal library reports for one key press to the PC key text
// the program works with: 1 byte for an ordinary key, NUL + scan code for an
// extended key (function keys, cursor keys, Alt and Ctrl combinations).
// Pure: the terminal backend feeds it, the tests feed it a table.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pv {

// One result of the terminal library's wide key read.
struct TerminalInput {
    bool isKeyCode = false;  // a key code of the library (function and cursor keys), else a character
    int value = 0;           // the key code, or the character as a Unicode code point
    bool escPrefix = false;  // an Esc came directly before it: the terminal's way of sending Alt+key
};

// What the library's function key numbers beyond F10 mean, by what the
// terminal description says the terminal sends.
enum class KeyFamily {
    // xterm and its kin (GNOME Terminal, Konsole, tmux): F11 and F12 are keys
    // of their own, F13 to F24 the shifted F1 to F12 ("\e[1;2P"), then Ctrl
    // (F25-F36) and Alt (F49-F60).
    Modifiers,
    // rxvt, the Linux console, screen: the VT220 numbering, in which the
    // shifted F1 to F10 are F11 to F20 ("\e[23~" to "\e[34~"), so F11 and F12
    // send the same bytes as Shift+F1 and Shift+F2.
    Vt220,
};

// The family of a terminal from its description's F11 and F13 sequences
// (null where it has none).
KeyFamily FunctionKeyFamily(const char* kf11, const char* kf13);

class PcKeyTable {
public:
    // The key codes the library always has (F1 to F60, cursor keys, Ins, Del ...).
    explicit PcKeyTable(KeyFamily family = KeyFamily::Modifiers);

    // A key code the library hands out only at run time: the extended
    // capabilities of the terminal description (Ctrl+Left ...) and
    // sequences the backend registers itself.
    void AddKeyCode(int keyCode, std::uint8_t scanCode);
    // The same for a key that gives a PC key text of its own (the keypad's +).
    void AddKeyText(int keyCode, std::string keyText);
    // A run-time key code that means the same key as a fixed one (the Linux
    // console's description names "\e[Z" kcbt2, not Shift+Tab).
    void AddAlias(int keyCode, int sameAsKeyCode);

    // The PC key text, or "" for input that is no PC key (a resize, an
    // unknown key code, a character code page 437 lacks).
    std::string KeyText(const TerminalInput& input) const;

private:
    std::unordered_map<int, std::string> texts_;
    std::unordered_map<int, int> aliases_;
};

// A key without a fixed library key code, known to the terminal description
// (when it has it) as an extended capability. xterm and tmux send the given
// sequence for it; the backend registers that where the description lacks it.
struct ExtendedPcKey {
    const char* capability;  // e.g. "kLFT5"
    const char* sequence;    // what xterm-style terminals send
    std::uint8_t scanCode;
};
const std::vector<ExtendedPcKey>& ExtendedPcKeys();

// Sequences that the common terminals send; some terminal descriptions lack
// them (screen-256color has no shifted function keys, none names the
// keypad's +), so the backend registers those its terminal does not already
// know. Each means either a fixed library key code or a PC key text of its own.
struct KnownSequence {
    KnownSequence(std::string bytes, int code) : sequence(std::move(bytes)), keyCode(code) {}
    KnownSequence(std::string bytes, std::string text) : sequence(std::move(bytes)), keyText(std::move(text)) {}
    std::string sequence;
    int keyCode = 0;      // when non-zero: the key the library has a code for
    std::string keyText;  // else: what the key gives
};
const std::vector<KnownSequence>& KnownKeySequences(KeyFamily family);

}  // namespace pv
