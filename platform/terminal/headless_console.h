// The console of the commands that run without the screen: nothing is ever
// presented and no key is typed, except that Ctrl-C reads as Esc from then
// on, so that a running transfer stops after the line in flight exactly as
// Esc stops it on the screen. A question that would wait for a key gets Esc
// at once: these commands never wait for an answer nobody can see.
#pragma once

#include <csignal>

#include "platform/backends.h"
#include "platform/signal_owner.h"
#include "platform/unique_fd.h"

namespace pv {

// The first SIGINT while it lives is an event of the signal owner; a
// second one ends the program as usual, after the cleanup (the lock, the
// line's settings). Only one may live at a time.
class InterruptWatch {
public:
    InterruptWatch() : events_({SIGINT}) {}

    bool Interrupted() const { return events_.Caught(); }
    // Readable once the interrupt has come.
    int WaitHandle() const { return events_.WaitHandle(); }

private:
    SignalEvents events_;
};

// Whether standard error is a terminal: the commands draw their progress
// line there only then.
bool ErrorStreamIsTerminal();

// Whether standard output is a terminal: `check` shows control bytes safely there.
bool OutputStreamIsTerminal();
// The width of the terminal on standard error in columns, asked anew at
// each call (the window may have been resized); 0 when it cannot be told.
int ErrorStreamColumns();

class HeadlessConsole : public Console {
public:
    explicit HeadlessConsole(const InterruptWatch& interrupts) : interrupts_(interrupts) {}
    void Present(const ScreenBuffer&) override {}
    std::string ReadKey(int timeoutMs) override;
    bool WaitForKeyOr(int otherFd, int timeoutMs) override;
    void HandOver() override {}
    void TakeBack() override {}
    bool Monochrome() const override { return false; }

private:
    const InterruptWatch& interrupts_;
};

}  // namespace pv
