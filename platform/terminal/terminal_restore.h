// Private to the terminal files: the state the way out needs. A signal can
// end the program at any moment, also in the middle of a curses update, and
// endwin is not async-signal-safe; so everything the emergency path needs is
// prepared while the session starts and kept here, where the handlers find it.
#pragma once

#include <termios.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <string_view>

namespace pv::tty {

// Bytes prepared for the emergency path.
struct Prepared {
    std::array<char, 512> bytes{};
    std::size_t length = 0;
    void Set(std::string_view text);
    std::string_view View() const { return {bytes.data(), length}; }
};

struct Emergency {
    volatile std::sig_atomic_t active = 0;        // a session is open: the terminal is to be given back
    volatile std::sig_atomic_t handedOver = 0;    // a child program has the terminal
    volatile std::sig_atomic_t shapeChanged = 0;  // the cursor shape was set: put the default back
    volatile std::sig_atomic_t colourChanged = 0; // the cursor colour was set: put the terminal's own back
    volatile std::sig_atomic_t copyShown = 0;     // a plain copy of the screen stands on the normal screen
    volatile std::sig_atomic_t sizeAsked = 0;     // the window was asked to grow: give the old size back
    volatile std::sig_atomic_t metaChanged = 0;   // xterm was asked to send Alt as an Esc prefix: its own setting back
    volatile std::sig_atomic_t child = 0;         // the child program that has the terminal, 0 for none
    int fd = -1;
    bool haveModes = false;
    termios shellModes{};
    Prepared reset;        // attributes, cursor, keypad mode, the alternate screen left
    Prepared clearNormal;  // clears the normal screen
    Prepared colourBack;   // the terminal's own cursor colour
    Prepared sizeBack;     // the window size the program started with
    int askedRows = 0;     // the size the window was asked for: only a window
    int askedColumns = 0;  // that still has it gets its old size back
};

extern Emergency emergency;

inline constexpr std::string_view DefaultCursorShape = "\x1b[0 q";
// xterm sends Alt+letter as a character of its own ("ò" for Alt+R) unless
// asked for the Esc prefix (metaSendsEscape); the user's own setting is
// saved first and put back, whatever it was.
inline constexpr std::string_view MetaSendsEscape = "\x1b[?1036s\x1b[?1036h";
inline constexpr std::string_view MetaBack = "\x1b[?1036r";

// Every byte, retrying after a signal; gives up quietly on a dead terminal.
// Async-signal-safe.
void WriteAll(int fd, std::string_view bytes);

// The terminal hung up or its input ended: nothing can be shown or read any
// more, and waiting on would spin on a descriptor that is always "readable".
[[noreturn]] void TerminalGone();

// Ctrl+C where no screen can be shown (the window is too small): the way
// out of a window that cannot grow. The terminal is given back and the
// program ends as an interrupt ends it (status 130 in the shell).
[[noreturn]] void EndByInterrupt();

// Gives the window the size it had at start, if it was asked to grow and
// still has the asked size (a window the user has resized since is left
// alone). Async-signal-safe.
void GiveBackWindowSize();

}  // namespace pv::tty
