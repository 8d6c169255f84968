// The real screen and keyboard: a terminal (xterm, tmux, the Linux console)
// driven through ncursesw. It mirrors the screen model and turns terminal key
// sequences into PC key texts; curses itself stays inside the terminal_*
// files behind it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/backends.h"

namespace pv {

class TerminalConsole : public Console {
public:
    // The terminal on standard input and output, of the type TERM names.
    TerminalConsole();
    // A terminal on other descriptors (the tests use a pseudo-terminal); an
    // empty type means the one TERM names. The descriptors stay the caller's.
    TerminalConsole(int inputFd, int outputFd, const std::string& terminalType);
    // Gives the terminal back in the mode it had before.
    ~TerminalConsole() override;

    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    void Present(const ScreenBuffer& screen) override;
    std::string ReadKey(int timeoutMs) override;
    bool WaitForKeyOr(int otherFd, int timeoutMs) override;
    void HandOver() override;
    void TakeBack() override;
    bool Monochrome() const override;

private:
    class Session;
    std::unique_ptr<Session> session_;
};

// While a child program has the terminal, the code that waits for it names
// it here: a signal that ends this program ends the child (and the job it
// made the terminal's foreground) first, instead of leaving it running on a
// terminal the shell has taken back.
class ForegroundChild {
public:
    explicit ForegroundChild(pid_t child);
    ~ForegroundChild();
    ForegroundChild(const ForegroundChild&) = delete;
    ForegroundChild& operator=(const ForegroundChild&) = delete;
};

// The terminal of the open session, for a child program to be given as the
// foreground of its own process group; -1 without a session, or when this
// program is not the terminal's foreground (then a child stays in its group).
int TerminalForChildren();

}  // namespace pv
