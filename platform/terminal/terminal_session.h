// Private to the terminal files: the one curses session behind a
// TerminalConsole. Its work is spread by concern: terminal.cpp opens and
// ends it, terminal_presenter.cpp draws the model (and probes what the
// terminal can show), terminal_input.cpp reads and decodes keys,
// terminal_restore.cpp holds the signal handlers, the emergency way out and
// the hand-over to child programs.
#pragma once

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signal_owner.h"
#include "platform/terminal/pc_keys.h"
#include "platform/terminal/screen_buffer.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_restore.h"

// The function-like macros of curses (erase, move, timeout ...) would clash
// with ordinary names; ncurses has every one of them as a real function too.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace pv {

namespace tty {

inline constexpr int Rows = ScreenBuffer::Rows;
inline constexpr int Columns = ScreenBuffer::Columns;
inline constexpr int CellCount = Rows * Columns;
// Long enough for an Esc and the rest of a sequence to arrive together, short
// enough that Esc alone is felt at once.
inline constexpr int EscDelayMs = 25;

// A string capability of the terminal description; null where it has none.
const char* StringCapability(const char* name);
// A terminfo string without its padding ("$<5>"), which only tputs understands.
std::string WithoutPadding(const char* capability);

}  // namespace tty

class TerminalConsole::Session {
public:
    Session(FILE* in, FILE* out, bool ownFiles, const std::string& terminalType);
    ~Session();

    void Present(const ScreenBuffer& screen);
    std::string ReadKey(int timeoutMs);
    bool WaitForKeyOr(int otherFd, int timeoutMs);
    void HandOver();
    void TakeBack();
    bool Monochrome() const { return !colour_; }

private:
    enum class Shape { Unknown, Underline, Block };
    enum class Wake { Terminal, Other, TimedOut, Signal };

    // Signals and the way out (terminal_restore.cpp).
    void InstallSignalHandlers();
    void TakeStops();  // once curses has its own stop handler
    void RestoreSignalHandlers();
    void PrepareEmergencyReset();
    void TakeSignals();
    void ShowScreenToChild();

    // Presenting (terminal_presenter.cpp).
    void ProbeCursor();
    void SetUpColours();
    void SetUpGlyphs();
    void AskForRoom();
    // The cursor colour and xterm's Alt prefix: the program's own while it
    // has the terminal, the terminal's own while a child has it and after.
    void UseOwnSettings(bool ours);
    bool CheckSize();
    bool TooSmall() const { return lines_ < tty::Rows || columns_ < tty::Columns; }
    void Absorb(const ScreenBuffer& screen);
    void Draw();
    void DrawCell(int index);
    void ShowNotice();
    void SetCursorVisible(bool visible);
    void EmitShape();
    void WriteRaw(std::string_view bytes);

    // Keys (terminal_input.cpp).
    void SetUpKeys();
    std::string ReadKeyWithin(int timeoutMs);
    std::optional<TerminalInput> ReadRaw();
    void SkipUnknownSequence(int introducer);
    bool Gather();
    void DropWaitingKeys();
    Wake Wait(int otherFd, int timeoutMs);

    FILE* in_;
    FILE* out_;
    bool ownFiles_;
    int inFd_;
    int outFd_;
    SCREEN* screen_ = nullptr;

    bool colour_ = false;
    bool utf8_ = false;
    bool cursorShapes_ = false;
    bool cursorColour_ = false;  // the description says how to set the cursor colour and how to reset it
    std::string colourOurs_;     // what sets the program's light grey
    std::string colourBack_;     // what gives the terminal its own colour back
    bool metaPrefix_ = false;    // an xterm, asked to send Alt as an Esc prefix
    std::array<short, 64> pairs_{};       // [background * 8 + foreground] -> curses pair
    std::array<wchar_t, 256> glyphs_{};   // CP437 byte -> what to show (UTF-8 terminals)
    std::array<chtype, 256> narrowGlyphs_{};  // the same for a terminal without UTF-8
    PcKeyTable keys_;

    // What the terminal shows: the model as last presented.
    std::array<Cell, tty::CellCount> shadow_{};
    std::array<bool, tty::CellCount> dirty_{};
    int cursorRow_ = 1;
    int cursorColumn_ = 1;
    bool cursorVisible_ = true;
    bool cursorUnderline_ = true;
    bool presented_ = false;
    std::uint64_t generation_ = 0;

    bool needFull_ = true;
    bool showingNotice_ = false;
    int lines_ = 0;
    int columns_ = 0;
    int cursorState_ = -1;  // what curs_set was last given
    Shape sentShape_ = Shape::Unknown;
    bool handedOver_ = false;

    std::deque<std::string> pending_;
    std::optional<TerminalInput> heldRaw_;
    std::chrono::steady_clock::time_point lastEmptyGlance_{};

    std::optional<ChildHasTerminal> childSignals_;  // while a child program has the terminal
};

}  // namespace pv
