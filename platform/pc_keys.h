// From what the terminal library reports for one key press to the PC key text
// the program works with: 1 byte for an ordinary key, NUL + scan code for an
// extended key (function keys, cursor keys, Alt and Ctrl combinations).
// Pure: the terminal backend feeds it, the tests feed it a table.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pv {

// One result of the terminal library's wide key read.
struct TerminalInput {
    bool isKeyCode = false;  // a key code of the library (function and cursor keys), else a character
    int value = 0;           // the key code, or the character as a Unicode code point
    bool escPrefix = false;  // an Esc came directly before it: the terminal's way of sending Alt+key
};

class PcKeyTable {
public:
    // The key codes the library always has (F1 to F60, cursor keys, Ins, Del ...).
    PcKeyTable();

    // A key code the library hands out only at run time: the extended
    // capabilities of the terminal description (Ctrl+Left ...) and
    // sequences the backend registers itself.
    void AddKeyCode(int keyCode, std::uint8_t scanCode);
    // A run-time key code that means the same key as a fixed one (the Linux
    // console's description names "\e[Z" kcbt2, not Shift+Tab).
    void AddAlias(int keyCode, int sameAsKeyCode);

    // The PC key text, or "" for input that is no PC key (a resize, an
    // unknown key code, a character code page 437 lacks).
    std::string KeyText(const TerminalInput& input) const;

private:
    std::unordered_map<int, std::uint8_t> scanCodes_;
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

// Sequences that xterm, tmux and the Linux console send for keys with a fixed
// library key code; some terminal descriptions lack them (screen-256color has
// no shifted function keys), so the backend registers those its terminal
// does not already know.
struct KnownSequence {
    std::string sequence;
    int keyCode;
};
const std::vector<KnownSequence>& KnownKeySequences();

}  // namespace pv
