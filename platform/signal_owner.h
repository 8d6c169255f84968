// The one owner of the program's signals. Whatever the signal, the program
// first undoes what it must (the terminal given back, then the registered
// cleanups of exit_cleanup.h: line settings, lock files, the wire log's last
// lines), and then the signal does what it would have done had the program
// never caught it. Its clients say what they need:
//  - the terminal: the hooks below, to give the terminal back, and to give
//    xterm its own Alt mode and cursor colour back before a stop (SIGTSTP;
//    the terminal sets them again when TakeContinued says it is back);
//  - a child program that has the terminal: Ctrl-C and Ctrl-\ are its own
//    (ChildHasTerminal), the program waits on as system() does;
//  - a long-running command: SignalEvents turns chosen signals into events
//    it waits on in its loop; the second of a kind ends the program (after
//    the cleanup), so that a user is never stuck.
#pragma once

#include <array>
#include <csignal>
#include <initializer_list>

namespace pv {

// The signals that end the program and that it catches to clean up first;
// the crashes too: a fault must not leave a lock file or a raw terminal.
inline constexpr std::array<int, 9> FatalSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT,
                                                    SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Installs the owner's handlers, once; every client calls it. A fatal
// signal that was ignored when this first ran (nohup, a background job)
// stays ignored.
void InstallSignalOwner();

// Async-signal-safe hooks of the terminal; null for none.
// beforeStop takes SIGTSTP over from whoever had it (curses, whose handler
// still runs after the hook); hooks without it give SIGTSTP back.
struct TerminalSignalHooks {
    void (*giveBack)() = nullptr;    // the terminal's modes and screen back, once
    void (*beforeStop)() = nullptr;  // xterm's own settings back before the stop
};
void SetTerminalSignalHooks(const TerminalSignalHooks& hooks);

// What a SIGCONT or SIGWINCH came to say since the flag was last taken;
// they are caught while the terminal's hooks are set.
bool TakeContinued();
bool TakeWindowChanged();
// Whether either is waiting to be taken.
bool SignalNewsPending();

// While one lives, SIGINT and SIGQUIT are the child's: the terminal sends
// them to it as well, and the program waits on. Other signals end the
// program (and its child) as ever.
class ChildHasTerminal {
public:
    ChildHasTerminal();
    ~ChildHasTerminal();
    ChildHasTerminal(const ChildHasTerminal&) = delete;
    ChildHasTerminal& operator=(const ChildHasTerminal&) = delete;
};

// Chosen fatal signals as events: the first of each sets the flag and makes
// WaitHandle readable (poll it beside the loop's other descriptors); the
// second of the same signal ends the program as if no one had asked. One
// lives at a time; a new one stands in for the one before until it goes.
class SignalEvents {
public:
    explicit SignalEvents(std::initializer_list<int> signals);
    ~SignalEvents();
    SignalEvents(const SignalEvents&) = delete;
    SignalEvents& operator=(const SignalEvents&) = delete;

    bool Caught() const;
    bool Caught(int signal) const;
    // The signal that came first, 0 for none.
    int First() const;
    // Readable once an event has come; Drain empties it, so that it is
    // readable again only for a new one (look at Caught after the Drain).
    int WaitHandle() const { return readEnd_; }
    void Drain();
    // The event of this signal is taken: its next one is an event again, not
    // the end of the program (a reload asked for more than once).
    void Rearm(int signal);

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    SignalEvents* previous_ = nullptr;
    unsigned watched_ = 0;  // bit i: FatalSignals[i]
};

// A child program's start: all signals held while the process forks (no
// handler of the program may run in the child), and in the child, between
// the fork and the exec, every signal the program handles back to its
// default action before the mask is cleared. The child's own start may add
// more. Async-signal-safe.
class SignalsHeldForFork {
public:
    SignalsHeldForFork();
    ~SignalsHeldForFork();
    SignalsHeldForFork(const SignalsHeldForFork&) = delete;
    SignalsHeldForFork& operator=(const SignalsHeldForFork&) = delete;

private:
    sigset_t saved_{};
};
void DefaultSignalsInChild();

// For the commands: a reader of their output that goes away gives a failed
// write (EPIPE) to tell and end by, not a death by SIGPIPE.
void IgnoreBrokenPipes();

// Ends the program by the signal, the way its handler does: the terminal
// back, the cleanup, then the default action. Async-signal-safe.
[[noreturn]] void EndBySignal(int signal);

}  // namespace pv
