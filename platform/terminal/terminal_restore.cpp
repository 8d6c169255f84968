// Giving the terminal back: the signal handlers and the emergency way out
// they take, the hand-over to a child program and the taking back after it,
// and the child that a signal must end first.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/dos/dos_text.h"
#include "platform/exit_cleanup.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_session.h"

namespace pv {

namespace tty {

Emergency emergency;

void Prepared::Set(std::string_view text) {
    length = std::min(text.size(), bytes.size());
    std::memcpy(bytes.data(), text.data(), length);
}

void WriteAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t length = bytes.size();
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

namespace {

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

void WritePrepared(const Prepared& prepared) { WriteAll(emergency.fd, prepared.View()); }

// Async-signal-safe; does its work once, whichever way out comes first.
void RestoreInEmergency() {
    if (!emergency.active) return;
    emergency.active = 0;
    EndForegroundChild();
    // Also after a child: it may have left its own modes and screen behind.
    WritePrepared(emergency.reset);
    if (emergency.copyShown) WritePrepared(emergency.clearNormal);
    if (emergency.shapeChanged) WriteAll(emergency.fd, DefaultCursorShape);
    if (emergency.colourChanged) WritePrepared(emergency.colourBack);
    if (emergency.metaChanged) WriteAll(emergency.fd, MetaBack);
    GiveBackWindowSize();
    if (emergency.haveModes) ::tcsetattr(emergency.fd, TCSANOW, &emergency.shellModes);
}

// Before a stop: xterm gets its own Alt mode and cursor colour back for the
// shell; they are set again when the program is continued.
void BeforeStop() {
    if (!emergency.active || emergency.handedOver) return;
    if (emergency.colourChanged) WritePrepared(emergency.colourBack);
    if (emergency.metaChanged) WriteAll(emergency.fd, MetaBack);
}

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void OnTerminate() {
    RestoreInEmergency();
    RunExitCleanup();
    if (previousTerminate) previousTerminate();
    std::abort();
}


// Without a UTF-8 terminal only plain ASCII goes out as itself.
std::string AsciiOnly(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return text;
}

}  // namespace

[[noreturn]] void TerminalGone() { EndBySignal(SIGHUP); }

[[noreturn]] void EndByInterrupt() { EndBySignal(SIGINT); }

void GiveBackWindowSize() {
    if (!emergency.sizeAsked) return;
    emergency.sizeAsked = 0;
    winsize size{};
    if (::ioctl(emergency.fd, TIOCGWINSZ, &size) != 0) return;
    if (size.ws_row == emergency.askedRows && size.ws_col == emergency.askedColumns) WritePrepared(emergency.sizeBack);
}

}  // namespace tty

using namespace tty;

// ---------------------------------------------------------------- the handlers

// The signal owner's terminal hooks: the terminal given back on every way
// out; SIGCONT and SIGWINCH noted for the loop.
void TerminalConsole::Session::InstallSignalHandlers() {
    SetTerminalSignalHooks({RestoreInEmergency, nullptr});
    // An exception nobody catches ends the program the same way.
    previousTerminate = std::set_terminate(OnTerminate);
}

// Curses looks after SIGTSTP itself (installed with the screen); the owner
// puts xterm's own settings back before curses' stop.
void TerminalConsole::Session::TakeStops() { SetTerminalSignalHooks({RestoreInEmergency, BeforeStop}); }

void TerminalConsole::Session::RestoreSignalHandlers() {
    std::set_terminate(previousTerminate);
    previousTerminate = nullptr;
    SetTerminalSignalHooks({});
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
    emergency.metaChanged = 0;
    emergency.sizeAsked = 0;
    emergency.child = 0;
}

// What the handlers of SIGWINCH and SIGCONT noted, acted on outside them.
void TerminalConsole::Session::TakeSignals() {
    if (handedOver_) return;
    if (TakeWindowChanged()) {
        winsize size{};
        if (::ioctl(emergency.fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
            (size.ws_row != lines_ || size.ws_col != columns_)) {
            ::resizeterm(size.ws_row, size.ws_col);
            if (CheckSize() && presented_) Draw();
        }
    }
    if (!TakeContinued()) return;
    // Back from a stop: the shell may have had the terminal in its own mode,
    // and whatever ran meanwhile has drawn over the screen; xterm had its
    // own Alt mode and cursor colour back meanwhile.
    ::reset_prog_mode();
    if (emergency.colourChanged) WriteRaw(colourOurs_);
    if (emergency.metaChanged) WriteRaw(MetaSendsEscape);
    sentShape_ = Shape::Unknown;
    needFull_ = true;
    CheckSize();
    if (presented_) Draw();
}

// ---------------------------------------------------------------- hand-over

void TerminalConsole::Session::HandOver() {
    if (handedOver_) return;
    ::def_prog_mode();
    ::endwin();  // shell modes, cursor shown, alternate screen left
    if (sentShape_ != Shape::Unknown) WriteRaw(DefaultCursorShape);
    UseOwnSettings(false);
    ShowScreenToChild();
    sentShape_ = Shape::Unknown;
    emergency.shapeChanged = 0;
    emergency.handedOver = 1;
    childSignals_.emplace();
    handedOver_ = true;
}

// The child starts on the terminal's normal screen, not on ours: it gets
// what the program last showed (a notice such as "Use DOS command EXIT to
// return to this program"), as plain text, and begins where the program's
// cursor stands (the shell's prompt at row 3, column 3 after that notice).
// Only a cursor with text left of it on its row gets column 1 of the next
// row instead: a pager that starts mid-line would lose its first characters.
void TerminalConsole::Session::ShowScreenToChild() {
    if (!presented_ || TooSmall()) return;
    const char* clear = StringCapability("clear");
    const char* move = StringCapability("cup");
    if (!clear || !move) return;
    std::string text = clear;
    int lastRow = 0;
    for (int row = 1; row <= Rows; ++row)
        for (int column = 1; column <= Columns; ++column)
            if (shadow_[(row - 1) * Columns + column - 1].character != ' ') lastRow = row;
    for (int row = 1; row <= lastRow; ++row) {
        std::string line;
        for (int column = 1; column <= Columns; ++column)
            line += static_cast<char>(shadow_[(row - 1) * Columns + column - 1].character);
        line = TrimTrailingBlanks(std::move(line));
        if (line.empty()) continue;
        text += ::tiparm(move, row - 1, 0);
        text += utf8_ ? Cp437ToUtf8(line) : AsciiOnly(line);
    }
    bool textBefore = false;
    for (int column = 1; column < cursorColumn_ && column <= Columns && !textBefore; ++column)
        textBefore = shadow_[(cursorRow_ - 1) * Columns + column - 1].character != ' ';
    // From column 1 a line feed is enough, whatever the output modes turn
    // it into; on the window's last row it scrolls.
    if (textBefore) text += std::string(::tiparm(move, cursorRow_ - 1, 0)) + "\n";
    else text += ::tiparm(move, cursorRow_ - 1, cursorColumn_ - 1);
    WriteRaw(text);
    emergency.copyShown = 1;
}

void TerminalConsole::Session::TakeBack() {
    if (!handedOver_) return;
    ::reset_prog_mode();
    handedOver_ = false;
    emergency.handedOver = 0;
    childSignals_.reset();
    TakeContinued();
    UseOwnSettings(true);
    // The child drew what it liked: the next picture is painted whole.
    needFull_ = true;
    CheckSize();
}

// ---------------------------------------------------------------- the child

ForegroundChild::ForegroundChild(pid_t child) { emergency.child = child; }
ForegroundChild::~ForegroundChild() { emergency.child = 0; }

int TerminalForChildren() {
    if (!emergency.active || emergency.fd < 0) return -1;
    return ::tcgetpgrp(emergency.fd) == ::getpgrp() ? emergency.fd : -1;
}

}  // namespace pv
