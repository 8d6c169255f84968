#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/cp437.h"
#include "platform/pc_keys.h"

// The function-like macros of curses (erase, move, timeout ...) would clash
// with ordinary names; ncurses has every one of them as a real function too.
#define NCURSES_NOMACROS
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace pv {

namespace {

constexpr int Rows = ScreenBuffer::Rows;
constexpr int Columns = ScreenBuffer::Columns;
constexpr int CellCount = Rows * Columns;
// Long enough for an Esc and the rest of a sequence to arrive together, short
// enough that Esc alone is felt at once.
constexpr int EscDelayMs = 25;

// ---------------------------------------------------------------- the way out
//
// A signal can end the program at any moment, also in the middle of a curses
// update. endwin is not async-signal-safe, so everything the emergency path
// needs is prepared at start-up: the terminal modes to put back and the
// sequences that undo what curses switched on (attributes, hidden cursor,
// keypad mode, the alternate screen). The handler only ends a child that has
// the terminal, writes and tcsetattrs.

// Bytes prepared for the emergency path.
struct Prepared {
    std::array<char, 512> bytes{};
    std::size_t length = 0;
    void Set(std::string_view text) {
        length = std::min(text.size(), bytes.size());
        std::memcpy(bytes.data(), text.data(), length);
    }
};

struct Emergency {
    volatile std::sig_atomic_t active = 0;        // a session is open: the terminal is to be given back
    volatile std::sig_atomic_t handedOver = 0;    // a child program has the terminal
    volatile std::sig_atomic_t shapeChanged = 0;  // the cursor shape was set: put the default back
    volatile std::sig_atomic_t colourChanged = 0; // the cursor colour was set: put the terminal's own back
    volatile std::sig_atomic_t copyShown = 0;     // a plain copy of the screen stands on the normal screen
    volatile std::sig_atomic_t sizeAsked = 0;     // the window was asked to grow: give the old size back
    volatile std::sig_atomic_t resumed = 0;       // SIGCONT came: the screen needs repainting
    volatile std::sig_atomic_t resized = 0;       // SIGWINCH came: the window has a new size
    volatile std::sig_atomic_t child = 0;         // the child program that has the terminal, 0 for none
    int fd = -1;
    bool haveModes = false;
    termios shellModes{};
    Prepared reset;        // attributes, cursor, keypad mode, the alternate screen left
    Prepared clearNormal;  // clears the normal screen
    Prepared colourBack;   // the terminal's own cursor colour
    Prepared sizeBack;     // the window size the program started with
};

Emergency emergency;

constexpr std::string_view DefaultCursorShape = "\x1b[0 q";
// The cursor in the colour the PC drew it in on its light grey text, seen
// on the blue and black of every screen whatever the terminal's own
// colours are (a black cursor, the default foreground of a light terminal,
// is lost on them).
constexpr std::string_view CursorColour = "\x1b]12;rgb:aa/aa/aa\x07";

void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

void Sleep10Ms() {
    timespec pause{0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

// Async-signal-safe. A child left running would go on drawing on, and
// reading from, a terminal the shell has taken back; it is ended as a
// hang-up ends it (SIGHUP, which interactive shells also obey), and killed
// if it is still there a second later. An interactive shell may have made
// its own job the terminal's foreground: that group goes too.
void EndForegroundChild() {
    const pid_t child = emergency.child;
    if (child <= 0) return;
    emergency.child = 0;
    const pid_t own = ::getpgrp();
    const pid_t foreground = ::tcgetpgrp(emergency.fd);
    const bool otherGroup = foreground > 0 && foreground != own;
    for (const int signal : {SIGHUP, SIGCONT}) {
        ::kill(child, signal);
        if (otherGroup) ::kill(-foreground, signal);
    }
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        const pid_t done = ::waitpid(child, nullptr, WNOHANG);
        ended = done == child || (done < 0 && errno == ECHILD);
        if (!ended) Sleep10Ms();
    }
    if (!ended) ::kill(child, SIGKILL);
    if (otherGroup) {
        ::kill(-foreground, SIGKILL);
        // Every signal is blocked in the handler, SIGTTOU too: allowed.
        ::tcsetpgrp(emergency.fd, own);
    }
}

void WritePrepared(const Prepared& prepared) { WriteAll(emergency.fd, prepared.bytes.data(), prepared.length); }

// Async-signal-safe; does its work once, whichever way out comes first.
void RestoreInEmergency() {
    if (!emergency.active) return;
    emergency.active = 0;
    EndForegroundChild();
    // Also after a child: it may have left its own modes and screen behind.
    WritePrepared(emergency.reset);
    if (emergency.copyShown) WritePrepared(emergency.clearNormal);
    if (emergency.shapeChanged) WriteAll(emergency.fd, DefaultCursorShape.data(), DefaultCursorShape.size());
    if (emergency.colourChanged) WritePrepared(emergency.colourBack);
    if (emergency.sizeAsked) WritePrepared(emergency.sizeBack);
    if (emergency.haveModes) ::tcsetattr(emergency.fd, TCSANOW, &emergency.shellModes);
}

void OnFatalSignal(int signal) {
    const int savedErrno = errno;
    // While a child program has the terminal, Ctrl+C and Ctrl+\ are meant
    // for the child (which the terminal signals as well); the program waits
    // on, as the shell's system() does.
    if (emergency.handedOver && (signal == SIGINT || signal == SIGQUIT)) {
        errno = savedErrno;
        return;
    }
    RestoreInEmergency();
    // The default action, as if the program had never caught it: the signal
    // stays blocked until the handler returns, then it ends the program.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = savedErrno;
}

void OnContinue(int) { emergency.resumed = 1; }
void OnWindowChange(int) { emergency.resized = 1; }

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void OnTerminate() {
    RestoreInEmergency();
    if (previousTerminate) previousTerminate();
    std::abort();
}

// The terminal hung up or its input ended: nothing can be shown or read any
// more, and waiting on would spin on a descriptor that is always "readable".
[[noreturn]] void TerminalGone() {
    RestoreInEmergency();
    ::signal(SIGHUP, SIG_DFL);
    ::raise(SIGHUP);
    std::_Exit(128 + SIGHUP);
}

// The crashes too: a fault must not leave the terminal raw and silent.
constexpr std::array<int, 9> FatalSignals = {SIGTERM, SIGHUP, SIGINT,  SIGQUIT, SIGABRT,
                                             SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The handler must run also when the fault was a stack overflow.
alignas(16) std::array<char, 64 * 1024> signalStack;

// ---------------------------------------------------------------- small helpers

// A terminfo string without its padding ("$<5>"), which only tputs understands.
std::string WithoutPadding(const char* capability) {
    std::string out;
    for (const char* p = capability; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

const char* StringCapability(const char* name) {
    char* value = ::tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
    return value;
}

// xterm and the terminals that follow it (under TERM=xterm-256color mostly),
// and rxvt: they take the window-size request and the cursor colour. The
// multiplexers decide their panes' size themselves.
bool XtermOrRxvt(std::string_view term) {
    for (const std::string_view family : {"xterm", "rxvt", "alacritty", "foot", "kitty", "wezterm", "st-", "vte",
                                          "gnome", "konsole", "iterm"}) {
        if (term.starts_with(family)) return true;
    }
    return term == "st";
}

// DECSCUSR ("\e[4 q") is understood by xterm and its descendants and by tmux;
// the Linux console and plain VT terminals would show it or ignore it.
bool LikelyHasCursorShapes(std::string_view term) {
    if (StringCapability("Ss")) return true;
    if (term.starts_with("linux") || term.starts_with("vt") || term.starts_with("cons") || term == "dumb")
        return false;
    for (const std::string_view family : {"xterm", "tmux", "screen", "rxvt", "alacritty", "foot", "kitty",
                                          "wezterm", "st-", "vte", "gnome", "konsole", "iterm"}) {
        if (term.starts_with(family)) return true;
    }
    return term == "st";
}

// PC colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey) -> curses colour.
constexpr std::array<short, 8> CursesColours = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// How light each PC colour looks (by its luminance), for a display without colours.
constexpr std::array<int, 8> Lightness = {0, 1, 4, 6, 2, 3, 5, 7};

using Clock = std::chrono::steady_clock;

struct Deadline {
    explicit Deadline(int timeoutMs)
        : forever(timeoutMs < 0), end(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}
    // Milliseconds left for poll(): -1 for no limit, rounded up so a wait
    // never ends a little early and goes round once more for nothing.
    int Remaining() const {
        if (forever) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    bool forever;
    Clock::time_point end;
};

}  // namespace

// ---------------------------------------------------------------- the session

class TerminalConsole::Session {
public:
    Session(FILE* in, FILE* out, bool ownFiles, const std::string& terminalType);
    ~Session();

    void Present(const ScreenBuffer& screen);
    std::string ReadKey(int timeoutMs);
    std::string ReadKeyWithin(int timeoutMs);
    bool WaitForKeyOr(int otherFd, int timeoutMs);
    void HandOver();
    void TakeBack();
    bool Monochrome() const { return !colour_; }

private:
    enum class Shape { Unknown, Underline, Block };
    enum class Wake { Terminal, Other, TimedOut, Signal };

    void InstallSignalHandlers();
    void RestoreSignalHandlers();
    void PrepareEmergencyReset();
    void SetUpColours();
    void SetUpGlyphs();
    void SetUpKeys();
    void AskForRoom();
    void SetCursorColour(bool ours);

    bool CheckSize();
    bool TooSmall() const { return lines_ < Rows || columns_ < Columns; }
    void Absorb(const ScreenBuffer& screen);
    void Draw();
    void DrawCell(int index);
    void ShowNotice();
    void SetCursorVisible(bool visible);
    void EmitShape();
    void WriteRaw(std::string_view bytes);
    void ShowScreenToChild();
    void TakeSignals();

    std::optional<TerminalInput> ReadRaw();
    void SkipUnknownSequence(int introducer);
    bool Gather();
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
    bool cursorColour_ = false;  // the terminal takes a cursor colour
    std::string colourBack_;     // what gives it its own colour back
    std::array<short, 64> pairs_{};       // [background * 8 + foreground] -> curses pair
    std::array<wchar_t, 256> glyphs_{};   // CP437 byte -> what to show (UTF-8 terminals)
    std::array<chtype, 256> narrowGlyphs_{};  // the same for a terminal without UTF-8
    PcKeyTable keys_;

    // What the terminal shows: the model as last presented.
    std::array<Cell, CellCount> shadow_{};
    std::array<bool, CellCount> dirty_{};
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

    std::array<struct sigaction, FatalSignals.size()> savedFatal_{};
    std::array<bool, FatalSignals.size()> installedFatal_{};
    struct sigaction savedContinue_{};
    struct sigaction savedWindowChange_{};
};

namespace {
bool sessionOpen = false;  // curses and the signal handlers serve one terminal per process
}

TerminalConsole::Session::Session(FILE* in, FILE* out, bool ownFiles, const std::string& terminalType)
    : in_(in), out_(out), ownFiles_(ownFiles), inFd_(fileno(in)), outFd_(fileno(out)) {
    if (sessionOpen) throw std::logic_error("only one terminal console at a time");

    std::setlocale(LC_ALL, "");
    // Curses needs the character type of the user's locale; numbers are
    // written and read by the program the same way everywhere.
    std::setlocale(LC_NUMERIC, "C");
    const char* codeset = nl_langinfo(CODESET);
    utf8_ = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);

    const int ttyFd = ::isatty(outFd_) ? outFd_ : inFd_;
    emergency.fd = ttyFd;
    emergency.haveModes = ::tcgetattr(ttyFd, &emergency.shellModes) == 0;
    emergency.shapeChanged = 0;
    emergency.handedOver = 0;
    emergency.resumed = 0;
    emergency.resized = 0;

    // Before newterm: curses leaves SIGINT and SIGTERM alone when the program
    // has its own handlers (its own would exit without re-raising).
    InstallSignalHandlers();

    screen_ = ::newterm(terminalType.empty() ? nullptr : terminalType.c_str(), out_, in_);
    if (screen_ == nullptr) {
        RestoreSignalHandlers();
        const char* term = std::getenv("TERM");
        throw std::runtime_error("cannot drive the terminal \"" +
                                 (terminalType.empty() ? std::string(term ? term : "") : terminalType) +
                                 "\" (is TERM set to a known terminal type?)");
    }
    ::set_term(screen_);
    ::raw();  // Ctrl+C, Ctrl+S, Ctrl+Z ... reach the program as keys
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    ::nodelay(stdscr, TRUE);  // all blocking is done in poll()
    ::intrflush(stdscr, FALSE);
    // No typeahead check: an update cut short by a waiting key would stay
    // half drawn until the next change of the model.
    ::typeahead(-1);
    ::set_escdelay(EscDelayMs);

    SetUpColours();
    SetUpGlyphs();
    SetUpKeys();
    const std::string_view term = ::termname() ? ::termname() : "";
    cursorShapes_ = LikelyHasCursorShapes(term);
    const char* setColour = StringCapability("Cs");
    cursorColour_ = setColour || XtermOrRxvt(term);
    const char* resetColour = StringCapability("Cr");
    colourBack_ = resetColour ? WithoutPadding(resetColour) : "\x1b]112\x07";
    PrepareEmergencyReset();

    previousTerminate = std::set_terminate(OnTerminate);
    sessionOpen = true;
    emergency.active = 1;
    AskForRoom();
    SetCursorColour(true);
}

// Most terminals open at 80 x 24, one row short: where the terminal takes
// the window-size request, it is asked once to make room.
void TerminalConsole::Session::AskForRoom() {
    const int lines = ::getmaxy(stdscr);
    const int columns = ::getmaxx(stdscr);
    if ((lines >= Rows && columns >= Columns) || !XtermOrRxvt(::termname() ? ::termname() : "")) return;
    const auto request = [](int rows, int cols) {
        return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
    };
    emergency.sizeBack.Set(request(lines, columns));
    emergency.sizeAsked = 1;
    WriteRaw(request(std::max(lines, Rows), std::max(columns, Columns)));
}

void TerminalConsole::Session::SetCursorColour(bool ours) {
    if (!cursorColour_ || (emergency.colourChanged != 0) == ours) return;
    WriteRaw(ours ? CursorColour : std::string_view(colourBack_));
    emergency.colourChanged = ours ? 1 : 0;
}

TerminalConsole::Session::~Session() {
    if (!handedOver_) {
        ::endwin();
        if (sentShape_ != Shape::Unknown) WriteRaw(DefaultCursorShape);
        SetCursorColour(false);
    }
    // The copy of the screen left for a child must not stay behind with the
    // shell's prompt glued to it.
    if (emergency.copyShown) WriteRaw({emergency.clearNormal.bytes.data(), emergency.clearNormal.length});
    if (emergency.sizeAsked) WriteRaw({emergency.sizeBack.bytes.data(), emergency.sizeBack.length});
    emergency.copyShown = 0;
    emergency.sizeAsked = 0;
    emergency.colourChanged = 0;
    emergency.child = 0;
    emergency.active = 0;
    emergency.handedOver = 0;
    ::delscreen(screen_);
    std::set_terminate(previousTerminate);
    previousTerminate = nullptr;
    RestoreSignalHandlers();
    sessionOpen = false;
    if (ownFiles_) {
        std::fclose(in_);
        std::fclose(out_);
    }
}

void TerminalConsole::Session::InstallSignalHandlers() {
    stack_t stack{};
    stack.ss_sp = signalStack.data();
    stack.ss_size = signalStack.size();
    ::sigaltstack(&stack, nullptr);
    for (std::size_t i = 0; i < FatalSignals.size(); ++i) {
        installedFatal_[i] = false;
        if (::sigaction(FatalSignals[i], nullptr, &savedFatal_[i]) != 0) continue;
        // A signal ignored when the program started (nohup, a background
        // job) stays ignored.
        if (savedFatal_[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        action.sa_flags = SA_ONSTACK;
        sigfillset(&action.sa_mask);
        installedFatal_[i] = ::sigaction(FatalSignals[i], &action, nullptr) == 0;
    }
    // Curses looks after SIGTSTP itself; after SIGCONT the screen is painted
    // again from the copy of what it showed.
    struct sigaction action {};
    action.sa_handler = OnContinue;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCONT, &action, &savedContinue_);
    // The program's own, not curses': a new size must be known before a key
    // that waits is handed out, not only when curses next reads.
    action.sa_handler = OnWindowChange;
    ::sigaction(SIGWINCH, &action, &savedWindowChange_);
}

void TerminalConsole::Session::RestoreSignalHandlers() {
    for (std::size_t i = 0; i < FatalSignals.size(); ++i) {
        if (installedFatal_[i]) ::sigaction(FatalSignals[i], &savedFatal_[i], nullptr);
        installedFatal_[i] = false;
    }
    ::sigaction(SIGCONT, &savedContinue_, nullptr);
    ::sigaction(SIGWINCH, &savedWindowChange_, nullptr);
}

void TerminalConsole::Session::PrepareEmergencyReset() {
    // CAN first: it ends any sequence the signal cut short.
    std::string reset = "\x18";
    for (const char* name : {"sgr0", "cnorm", "rmkx"}) {
        if (const char* value = StringCapability(name)) reset += WithoutPadding(value);
    }
    if (const char* value = StringCapability("rmcup")) {
        reset += WithoutPadding(value);
    } else if (const char* address = StringCapability("cup")) {
        // No alternate screen: leave the shell's prompt below the picture.
        const char* bottom = ::tiparm(address, ::getmaxy(stdscr) - 1, 0);
        if (bottom) reset += WithoutPadding(bottom);
        reset += "\r\n";
    } else {
        reset += "\r\n";
    }
    emergency.reset.Set(reset);
    // Only a terminal with an alternate screen has a normal one to clear.
    const char* clear = StringCapability("clear");
    emergency.clearNormal.Set(clear && StringCapability("rmcup") ? WithoutPadding(clear) : std::string());
    emergency.colourBack.Set(colourBack_);
    emergency.copyShown = 0;
    emergency.colourChanged = 0;
    emergency.sizeAsked = 0;
    emergency.child = 0;
}

void TerminalConsole::Session::SetUpColours() {
    colour_ = false;
    if (!::has_colors() || ::start_color() != OK) return;
    if (COLORS < 8 || COLOR_PAIRS < 64) return;  // too few to show the 8 x 8 PC pairs: treat as monochrome
    colour_ = true;
    for (int background = 0; background < 8; ++background) {
        for (int foreground = 0; foreground < 8; ++foreground) {
            short pair = 0;
            if (COLOR_PAIRS > 64) {
                pair = static_cast<short>(1 + background * 8 + foreground);
            } else {
                // Exactly 64 pairs (xterm, the Linux console): pair 0 is fixed
                // to the terminal's default, taken as light grey on black.
                pair = static_cast<short>(background * 8 + (7 - foreground));
            }
            if (pair != 0) ::init_pair(pair, CursesColours[foreground], CursesColours[background]);
            pairs_[background * 8 + foreground] = pair;
        }
    }
}

void TerminalConsole::Session::SetUpGlyphs() {
    for (int byte = 0; byte < 256; ++byte) {
        const auto glyph = static_cast<wchar_t>(Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
        // A glyph the locale would draw wider or not at all would shift the row.
        glyphs_[byte] = ::wcwidth(glyph) == 1 ? glyph : L'?';
    }
    // Without UTF-8 the terminal can still draw lines and blocks with its
    // alternate character set; double lines become single ones.
    for (int byte = 0; byte < 256; ++byte) {
        narrowGlyphs_[byte] = (byte >= 0x20 && byte < 0x7F) ? static_cast<chtype>(byte) : static_cast<chtype>('?');
    }
    narrowGlyphs_[0] = ' ';
    narrowGlyphs_[255] = ' ';
    const auto set = [&](std::initializer_list<int> bytes, chtype glyph) {
        for (const int byte : bytes) narrowGlyphs_[byte] = glyph;
    };
    set({179, 186}, ACS_VLINE);
    set({196, 205}, ACS_HLINE);
    set({180, 181, 182, 185}, ACS_RTEE);
    set({195, 198, 199, 204}, ACS_LTEE);
    set({193, 202, 207, 208}, ACS_BTEE);
    set({194, 203, 209, 210}, ACS_TTEE);
    set({197, 206, 215, 216}, ACS_PLUS);
    set({191, 183, 184, 187}, ACS_URCORNER);
    set({192, 200, 211, 212}, ACS_LLCORNER);
    set({217, 188, 189, 190}, ACS_LRCORNER);
    set({218, 201, 213, 214}, ACS_ULCORNER);
    set({219, 220, 221, 222, 223, 254}, ACS_BLOCK);
    set({176}, ACS_BOARD);
    set({177, 178}, ACS_CKBOARD);
    set({248}, ACS_DEGREE);
    set({241}, ACS_PLMINUS);
    set({242}, ACS_GEQUAL);
    set({243}, ACS_LEQUAL);
    set({227}, ACS_PI);
    set({156}, ACS_STERLING);
    set({7, 249, 250}, ACS_BULLET);
    set({4}, ACS_DIAMOND);
    set({24, 30}, ACS_UARROW);
    set({25, 31}, ACS_DARROW);
    set({26, 16}, ACS_RARROW);
    set({27, 17}, ACS_LARROW);
}

void TerminalConsole::Session::SetUpKeys() {
    const KeyFamily family = FunctionKeyFamily(StringCapability("kf11"), StringCapability("kf13"));
    keys_ = PcKeyTable(family);
    // Keys without a fixed curses code: the terminal description names them
    // as extended capabilities, and curses hands out their codes at start.
    int privateCode = 0x2000;  // far above the codes curses gives extended capabilities
    for (const ExtendedPcKey& key : ExtendedPcKeys()) {
        int code = 0;
        if (const char* sequence = StringCapability(key.capability)) {
            code = ::key_defined(sequence);
            if (code > 0) keys_.AddKeyCode(code, key.scanCode);
        }
        // The xterm-style sequence too, where the description lacks it
        // (screen-256color under tmux has no kLFT5, yet tmux sends it).
        const int existing = ::key_defined(key.sequence);
        if (existing == 0) {
            if (code <= 0) code = privateCode++;
            if (::define_key(key.sequence, code) == OK) keys_.AddKeyCode(code, key.scanCode);
        } else if (existing > 0) {
            keys_.AddKeyCode(existing, key.scanCode);
        }
    }
    for (const KnownSequence& known : KnownKeySequences(family)) {
        const int existing = ::key_defined(known.sequence.c_str());
        if (known.keyCode == 0) {
            int code = existing;
            if (code == 0 && ::define_key(known.sequence.c_str(), privateCode) == OK) code = privateCode++;
            if (code > 0) keys_.AddKeyText(code, known.keyText);
        } else if (existing == 0) {
            ::define_key(known.sequence.c_str(), known.keyCode);
        } else if (existing > KEY_MAX) {
            // Known to the description only under an extended name of its own.
            keys_.AddAlias(existing, known.keyCode);
        }
    }
}

// ---------------------------------------------------------------- presenting

bool TerminalConsole::Session::CheckSize() {
    const int lines = ::getmaxy(stdscr);
    const int columns = ::getmaxx(stdscr);
    if (lines == lines_ && columns == columns_) return false;
    lines_ = lines;
    columns_ = columns;
    needFull_ = true;
    return true;
}

void TerminalConsole::Session::TakeSignals() {
    if (handedOver_) return;
    if (emergency.resized) {
        emergency.resized = 0;
        winsize size{};
        if (::ioctl(emergency.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
            (size.ws_row != lines_ || size.ws_col != columns_)) {
            ::resizeterm(size.ws_row, size.ws_col);
            if (CheckSize() && presented_) Draw();
        }
    }
    if (!emergency.resumed) return;
    emergency.resumed = 0;
    // Back from a stop: the shell may have had the terminal in its own mode,
    // and whatever ran meanwhile has drawn over the screen.
    ::reset_prog_mode();
    sentShape_ = Shape::Unknown;
    needFull_ = true;
    CheckSize();
    if (presented_) Draw();
}

void TerminalConsole::Session::Present(const ScreenBuffer& screen) {
    if (handedOver_) return;
    TakeSignals();
    CheckSize();
    if (!needFull_ && presented_ && screen.Generation() == generation_) return;
    generation_ = screen.Generation();
    Absorb(screen);
    presented_ = true;
    Draw();
}

void TerminalConsole::Session::Absorb(const ScreenBuffer& screen) {
    for (int row = 1; row <= Rows; ++row) {
        for (int column = 1; column <= Columns; ++column) {
            const int index = (row - 1) * Columns + (column - 1);
            const Cell cell = screen.GetCell(row, column);
            if (!presented_ || !(cell == shadow_[index])) {
                shadow_[index] = cell;
                dirty_[index] = true;
            }
        }
    }
    cursorRow_ = screen.CursorRow();
    cursorColumn_ = screen.CursorColumn();
    cursorVisible_ = screen.CursorVisible();
    // Overwrite mode has a thin underline cursor, insert mode a tall one.
    const int start = screen.CursorShapeStart() & 31;
    cursorUnderline_ = screen.CursorShapeEnd() - start < 4;
}

void TerminalConsole::Session::Draw() {
    if (TooSmall()) {
        if (needFull_ || !showingNotice_) ShowNotice();
        needFull_ = false;
        return;
    }
    if (needFull_ || showingNotice_) {
        // Also clears whatever lies beyond the 80 x 25 of a larger terminal.
        ::werase(stdscr);
        for (int index = 0; index < CellCount; ++index) DrawCell(index);
        if (needFull_) ::clearok(curscr, TRUE);
        showingNotice_ = false;
    } else {
        for (int index = 0; index < CellCount; ++index) {
            if (dirty_[index]) DrawCell(index);
        }
    }
    dirty_.fill(false);
    needFull_ = false;
    SetCursorVisible(cursorVisible_);
    ::wmove(stdscr, cursorRow_ - 1, cursorColumn_ - 1);
    ::wrefresh(stdscr);
    EmitShape();
}

void TerminalConsole::Session::DrawCell(int index) {
    const Cell cell = shadow_[index];
    const int y = index / Columns;
    const int x = index % Columns;
    const int foreground = cell.attribute & 0x0F;
    const int background = (cell.attribute >> 4) & 0x07;
    attr_t attributes = A_NORMAL;
    short pair = 0;
    if (cell.attribute & 0x80) attributes |= A_BLINK;
    if (foreground & 8) attributes |= A_BOLD;
    if (colour_) {
        pair = pairs_[background * 8 + (foreground & 7)];
    } else if (Lightness[background] > Lightness[foreground & 7]) {
        // Dark on light is the PC's reverse video (the bars, a highlighted entry).
        attributes |= A_REVERSE;
    }
    // Cells are glyphs: every byte, 27 and 155 included, goes out as the
    // character the PC shows for it, never as a control code.
    if (utf8_) {
        const wchar_t text[2] = {glyphs_[cell.character], L'\0'};
        cchar_t wide{};
        ::setcchar(&wide, text, attributes, pair, nullptr);
        // At the bottom right curses cannot move on and reports it; the cell is drawn.
        ::mvwadd_wch(stdscr, y, x, &wide);
    } else {
        ::mvwaddch(stdscr, y, x, narrowGlyphs_[cell.character] | attributes | static_cast<chtype>(::COLOR_PAIR(pair)));
    }
}

void TerminalConsole::Session::ShowNotice() {
    ::werase(stdscr);
    const std::string notice = "PV Zade needs a terminal of at least 80 x 25 - this one is " +
                               std::to_string(columns_) + " x " + std::to_string(lines_) +
                               ".\nMake the window at least 80 columns wide and 25 rows high to go on;"
                               " until then keys are ignored.";
    ::mvwaddstr(stdscr, 0, 0, notice.c_str());  // wraps on a narrow terminal
    // Keys typed before the screen went away were meant for it; none is kept.
    pending_.clear();
    SetCursorVisible(false);
    ::clearok(curscr, TRUE);
    ::wrefresh(stdscr);
    showingNotice_ = true;
}

void TerminalConsole::Session::SetCursorVisible(bool visible) {
    const int state = visible ? 1 : 0;
    if (state == cursorState_) return;
    ::curs_set(state);
    cursorState_ = state;
}

void TerminalConsole::Session::EmitShape() {
    if (!cursorShapes_ || !cursorVisible_) return;
    const Shape wanted = cursorUnderline_ ? Shape::Underline : Shape::Block;
    if (wanted == sentShape_) return;
    WriteRaw(wanted == Shape::Underline ? "\x1b[4 q" : "\x1b[2 q");
    sentShape_ = wanted;
    emergency.shapeChanged = 1;
}

void TerminalConsole::Session::WriteRaw(std::string_view bytes) {
    // After curses' own output, which a refresh has already sent.
    std::fflush(out_);
    WriteAll(outFd_, bytes.data(), bytes.size());
}

// ---------------------------------------------------------------- keys

std::optional<TerminalInput> TerminalConsole::Session::ReadRaw() {
    wint_t value = 0;
    const int result = ::wget_wch(stdscr, &value);
    if (result == ERR) return std::nullopt;
    TerminalInput input;
    input.isKeyCode = result == KEY_CODE_YES;
    input.value = static_cast<int>(value);
    return input;
}

void TerminalConsole::Session::SkipUnknownSequence(int introducer) {
    // Esc O x: one more character. Esc [ ...: parameters and intermediates up
    // to a final character. Its bytes may trickle in, so each gets the Esc delay.
    ::wtimeout(stdscr, EscDelayMs);
    for (int count = 0; count < 32; ++count) {
        const auto next = ReadRaw();
        if (!next || next->isKeyCode) break;
        if (introducer == 'O') break;
        if (next->value >= 0x40 && next->value <= 0x7E) break;
        if (next->value < 0x20 || next->value > 0x3F) break;  // not part of a sequence after all
    }
    ::nodelay(stdscr, TRUE);
}

bool TerminalConsole::Session::Gather() {
    TakeSignals();
    CheckSize();
    while (pending_.empty()) {
        std::optional<TerminalInput> input;
        if (heldRaw_) {
            input = heldRaw_;
            heldRaw_.reset();
        } else {
            input = ReadRaw();
        }
        if (!input) return false;
        if (input->isKeyCode && input->value == KEY_RESIZE) {
            CheckSize();
            if (presented_) Draw();
            continue;
        }
        if (!input->isKeyCode && input->value == 27) {
            // Curses has waited the Esc delay already: whatever follows at
            // once came with the Esc, as the Alt+key of a terminal that sends
            // Alt as an Esc prefix, or as a sequence curses does not know.
            auto next = ReadRaw();
            const auto isChar = [](const std::optional<TerminalInput>& in, int c) {
                return in && !in->isKeyCode && in->value == c;
            };
            if (next && ((next->isKeyCode && next->value == KEY_RESIZE) || isChar(next, 27))) {
                heldRaw_ = next;  // Esc alone; a second Esc is a key of its own
                next.reset();
            } else if (isChar(next, '[') || isChar(next, 'O')) {
                const int introducer = next->value;
                auto rest = ReadRaw();
                if (rest && !rest->isKeyCode) {
                    // A key curses does not know (Ctrl+Shift+Left where the
                    // terminal description lacks it ...): typed out as
                    // letters it would land in an input field.
                    if (introducer == '[' && !(rest->value >= 0x40 && rest->value <= 0x7E))
                        SkipUnknownSequence(introducer);
                    continue;
                }
                heldRaw_ = rest;  // nothing (Alt+[ or Alt+O typed) or a key of its own
            }
            if (next) {
                input = next;
                input->escPrefix = true;
            }
        }
        std::string text = keys_.KeyText(*input);
        // While the notice stands instead of the screen, a key would act
        // unseen (send to the device, delete all): it is dropped.
        if (!text.empty() && !TooSmall()) pending_.push_back(std::move(text));
    }
    return true;
}

TerminalConsole::Session::Wake TerminalConsole::Session::Wait(int otherFd, int timeoutMs) {
    std::array<pollfd, 2> watched{};
    watched[0] = {inFd_, POLLIN, 0};
    watched[1] = {otherFd, POLLIN, 0};
    const nfds_t count = otherFd >= 0 ? 2 : 1;
    const int ready = ::poll(watched.data(), count, timeoutMs);
    if (ready < 0) return errno == EINTR ? Wake::Signal : Wake::TimedOut;
    if (ready == 0) return Wake::TimedOut;
    const short terminal = watched[0].revents;
    if (terminal & (POLLERR | POLLHUP | POLLNVAL)) TerminalGone();
    if (terminal & POLLIN) {
        // Readable with nothing to read is the end of the input.
        int waiting = 0;
        if (::ioctl(inFd_, FIONREAD, &waiting) == 0 && waiting == 0) TerminalGone();
        return Wake::Terminal;
    }
    return Wake::Other;
}

// A transfer glances at the keyboard once a line, thousands of times a
// second over a fast line: a terminal that had nothing a moment ago is not
// asked again within this long, and a key is still seen at once for anyone.
constexpr auto GlanceInterval = std::chrono::milliseconds(1);

std::string TerminalConsole::Session::ReadKey(int timeoutMs) {
    if (handedOver_) return {};
    const bool glance = timeoutMs == 0 && pending_.empty() && !heldRaw_ && !emergency.resized && !emergency.resumed;
    if (glance && std::chrono::steady_clock::now() - lastEmptyGlance_ < GlanceInterval) return {};
    std::string key = ReadKeyWithin(timeoutMs);
    if (glance && key.empty()) lastEmptyGlance_ = std::chrono::steady_clock::now();
    return key;
}

std::string TerminalConsole::Session::ReadKeyWithin(int timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        TakeSignals();
        if (needFull_ && presented_) Draw();
        if (Gather()) {
            std::string key = std::move(pending_.front());
            pending_.pop_front();
            return key;
        }
        const int remaining = deadline.Remaining();
        if (remaining == 0) return {};
        if (Wait(-1, remaining) == Wake::TimedOut && deadline.Remaining() == 0) return {};
    }
}

bool TerminalConsole::Session::WaitForKeyOr(int otherFd, int timeoutMs) {
    if (handedOver_) return false;
    const Deadline deadline(timeoutMs);
    for (;;) {
        TakeSignals();
        if (needFull_ && presented_) Draw();
        if (Gather()) return true;
        const int remaining = deadline.Remaining();
        if (remaining == 0) return false;
        const Wake wake = Wait(otherFd, remaining);
        if (wake == Wake::Other) return Gather();
        if (wake == Wake::TimedOut && deadline.Remaining() == 0) return false;
    }
}

// ---------------------------------------------------------------- hand-over

void TerminalConsole::Session::HandOver() {
    if (handedOver_) return;
    ::def_prog_mode();
    ::endwin();  // shell modes, cursor shown, alternate screen left
    if (sentShape_ != Shape::Unknown) WriteRaw(DefaultCursorShape);
    SetCursorColour(false);
    ShowScreenToChild();
    sentShape_ = Shape::Unknown;
    emergency.shapeChanged = 0;
    emergency.handedOver = 1;
    handedOver_ = true;
}

namespace {
// Without a UTF-8 terminal only plain ASCII goes out as itself.
std::string AsciiOnly(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return text;
}
}  // namespace

// The child starts on the terminal's normal screen, not on ours: it gets
// what the program last showed (a notice such as "Use DOS command EXIT to
// return to this program"), as plain text, with the cursor where the program
// left it, as a DOS program's child found the screen.
void TerminalConsole::Session::ShowScreenToChild() {
    if (!presented_ || TooSmall()) return;
    const char* clear = ::tigetstr(const_cast<char*>("clear"));
    const char* move = ::tigetstr(const_cast<char*>("cup"));
    if (!clear || clear == reinterpret_cast<const char*>(-1) || !move || move == reinterpret_cast<const char*>(-1))
        return;
    std::string text = clear;
    int lastRow = 0;
    for (int row = 1; row <= Rows; ++row)
        for (int column = 1; column <= Columns; ++column)
            if (shadow_[(row - 1) * Columns + column - 1].character != ' ') lastRow = row;
    for (int row = 1; row <= lastRow; ++row) {
        std::string line;
        for (int column = 1; column <= Columns; ++column)
            line += static_cast<char>(shadow_[(row - 1) * Columns + column - 1].character);
        line.erase(line.find_last_not_of(' ') + 1);
        if (line.empty()) continue;
        text += ::tiparm(move, row - 1, 0);
        text += utf8_ ? Cp437ToUtf8(line) : AsciiOnly(line);
    }
    text += ::tiparm(move, cursorRow_ - 1, cursorColumn_ - 1);
    WriteRaw(text);
    emergency.copyShown = 1;
}

void TerminalConsole::Session::TakeBack() {
    if (!handedOver_) return;
    ::reset_prog_mode();
    handedOver_ = false;
    emergency.handedOver = 0;
    emergency.resumed = 0;
    SetCursorColour(true);
    // The child drew what it liked: the next picture is painted whole.
    needFull_ = true;
    CheckSize();
}

// ---------------------------------------------------------------- the child

ForegroundChild::ForegroundChild(pid_t child) { emergency.child = child; }
ForegroundChild::~ForegroundChild() { emergency.child = 0; }

// ---------------------------------------------------------------- the console

namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

OwnedFile OpenCopy(int fd, const char* mode) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw std::runtime_error(std::string("cannot use terminal descriptor: ") + std::strerror(errno));
    FILE* file = ::fdopen(copy, mode);
    if (!file) {
        ::close(copy);
        throw std::runtime_error(std::string("cannot use terminal descriptor: ") + std::strerror(errno));
    }
    return OwnedFile(file);
}

}  // namespace

TerminalConsole::TerminalConsole() : session_(std::make_unique<Session>(stdin, stdout, false, std::string())) {}

TerminalConsole::TerminalConsole(int inputFd, int outputFd, const std::string& terminalType) {
    OwnedFile in = OpenCopy(inputFd, "r");
    OwnedFile out = OpenCopy(outputFd, "w");
    session_ = std::make_unique<Session>(in.get(), out.get(), true, terminalType);
    // The session closes them from now on.
    in.release();
    out.release();
}

TerminalConsole::~TerminalConsole() = default;

void TerminalConsole::Present(const ScreenBuffer& screen) { session_->Present(screen); }
std::string TerminalConsole::ReadKey(int timeoutMs) { return session_->ReadKey(timeoutMs); }
bool TerminalConsole::WaitForKeyOr(int otherFd, int timeoutMs) { return session_->WaitForKeyOr(otherFd, timeoutMs); }
void TerminalConsole::HandOver() { session_->HandOver(); }
void TerminalConsole::TakeBack() { session_->TakeBack(); }
bool TerminalConsole::Monochrome() const { return session_->Monochrome(); }

}  // namespace pv
