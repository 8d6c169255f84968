#include "platform/signal_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/exit_cleanup.h"

namespace pv {

namespace {

volatile std::sig_atomic_t installed = 0;
volatile std::sig_atomic_t ignoredAtStart = 0;  // bit i: FatalSignals[i]
volatile std::sig_atomic_t childHasTerminal = 0;
volatile std::sig_atomic_t continued = 0;
volatile std::sig_atomic_t windowChanged = 0;

// The events of the SignalEvents that lives.
volatile std::sig_atomic_t watched = 0;  // bit i: FatalSignals[i]
volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t firstCaught = 0;
volatile std::sig_atomic_t wakeFd = -1;
SignalEvents* current = nullptr;

TerminalSignalHooks hooks;
struct sigaction stopBefore {};
bool stopTaken = false;

// The handler must run also when the fault was a stack overflow.
alignas(16) char signalStack[64 * 1024];

int IndexOf(int signal) {
    for (std::size_t i = 0; i < FatalSignals.size(); ++i)
        if (FatalSignals[i] == signal) return static_cast<int>(i);
    return -1;
}

void OnFatal(int signal) {
    const int savedErrno = errno;
    const int index = IndexOf(signal);
    const int bit = index >= 0 ? 1 << index : 0;
    // Ctrl-C and Ctrl-\ belong to a child that has the terminal.
    if (childHasTerminal > 0 && (signal == SIGINT || signal == SIGQUIT)) {
        errno = savedErrno;
        return;
    }
    // The first of a watched signal is an event; the second ends the program.
    if ((watched & bit) && !(caught & bit)) {
        caught = caught | bit;
        if (firstCaught == 0) firstCaught = signal;
        if (wakeFd >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &byte, 1);
        }
        errno = savedErrno;
        return;
    }
    EndBySignal(signal);
}

void OnContinue(int) { continued = 1; }
void OnWindowChange(int) { windowChanged = 1; }

void OnStop(int signal) {
    const int savedErrno = errno;
    if (hooks.beforeStop) hooks.beforeStop();
    if (stopTaken && !(stopBefore.sa_flags & SA_SIGINFO) && stopBefore.sa_handler != SIG_DFL &&
        stopBefore.sa_handler != SIG_IGN) {
        // curses': it leaves its screen, stops, and takes the screen back.
        stopBefore.sa_handler(signal);
    } else {
        // The default action, then this handler again.
        struct sigaction ours {};
        ::sigaction(SIGTSTP, nullptr, &ours);
        ::signal(SIGTSTP, SIG_DFL);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        ::raise(SIGTSTP);
        ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
        ::sigaction(SIGTSTP, &ours, nullptr);
    }
    continued = 1;
    errno = savedErrno;
}

void Install(int signal, void (*handler)(int), int flags, bool blockAll) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    if (blockAll) sigfillset(&action.sa_mask);
    else sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallSignalOwner() {
    if (installed) return;
    installed = 1;
    stack_t stack{};
    stack.ss_sp = signalStack;
    stack.ss_size = sizeof signalStack;
    ::sigaltstack(&stack, nullptr);
    for (std::size_t i = 0; i < FatalSignals.size(); ++i) {
        struct sigaction before {};
        if (::sigaction(FatalSignals[i], nullptr, &before) != 0) continue;
        if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) {
            ignoredAtStart = ignoredAtStart | (1 << i);
            continue;
        }
        // Every signal blocked while the cleanup runs: nothing cuts it short.
        Install(FatalSignals[i], OnFatal, SA_ONSTACK, true);
    }
}

void SetTerminalSignalHooks(const TerminalSignalHooks& given) {
    InstallSignalOwner();
    sigset_t block, saved;
    sigfillset(&block);
    ::sigprocmask(SIG_BLOCK, &block, &saved);
    hooks = given;
    // The screen's news: no SA_RESTART, so that a wait in progress wakes up
    // to look at the flags. Without a screen they stay the system's (a
    // resize must not cut a command's system calls short).
    if (given.giveBack) {
        Install(SIGCONT, OnContinue, 0, false);
        Install(SIGWINCH, OnWindowChange, 0, false);
    } else {
        ::signal(SIGCONT, SIG_DFL);
        ::signal(SIGWINCH, SIG_DFL);
    }
    if (given.beforeStop && !stopTaken) {
        ::sigaction(SIGTSTP, nullptr, &stopBefore);
        if (stopBefore.sa_handler != SIG_IGN) {
            stopTaken = true;
            Install(SIGTSTP, OnStop, SA_RESTART, false);
        }
    } else if (!given.beforeStop && stopTaken) {
        ::sigaction(SIGTSTP, &stopBefore, nullptr);
        stopTaken = false;
    }
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

bool TakeContinued() {
    if (!continued) return false;
    continued = 0;
    return true;
}

bool TakeWindowChanged() {
    if (!windowChanged) return false;
    windowChanged = 0;
    return true;
}

bool SignalNewsPending() { return continued || windowChanged; }

ChildHasTerminal::ChildHasTerminal() {
    InstallSignalOwner();
    childHasTerminal = childHasTerminal + 1;
}
ChildHasTerminal::~ChildHasTerminal() { childHasTerminal = childHasTerminal - 1; }

SignalEvents::SignalEvents(std::initializer_list<int> signals) {
    InstallSignalOwner();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the signal events");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    for (const int signal : signals)
        if (const int index = IndexOf(signal); index >= 0) watched_ |= 1u << index;
    sigset_t block, saved;
    sigfillset(&block);
    ::sigprocmask(SIG_BLOCK, &block, &saved);
    previous_ = current;
    current = this;
    watched = static_cast<std::sig_atomic_t>(watched_);
    caught = 0;
    firstCaught = 0;
    wakeFd = writeEnd_;
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

SignalEvents::~SignalEvents() {
    sigset_t block, saved;
    sigfillset(&block);
    ::sigprocmask(SIG_BLOCK, &block, &saved);
    current = previous_;
    watched = current ? static_cast<std::sig_atomic_t>(current->watched_) : 0;
    wakeFd = current ? current->writeEnd_ : -1;
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::close(readEnd_);
    ::close(writeEnd_);
}

bool SignalEvents::Caught() const { return current == this && caught != 0; }

bool SignalEvents::Caught(int signal) const {
    const int index = IndexOf(signal);
    return current == this && index >= 0 && (caught & (1 << index));
}

int SignalEvents::First() const { return current == this ? firstCaught : 0; }

void SignalEvents::Drain() {
    char bytes[64];
    while (::read(readEnd_, bytes, sizeof bytes) > 0) {
    }
}

void SignalEvents::Rearm(int signal) {
    const int index = IndexOf(signal);
    if (current != this || index < 0) return;
    sigset_t block, saved;
    sigfillset(&block);
    ::sigprocmask(SIG_BLOCK, &block, &saved);
    caught = caught & ~(1 << index);
    if (firstCaught == signal) firstCaught = 0;
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

SignalsHeldForFork::SignalsHeldForFork() {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &saved_);
}

SignalsHeldForFork::~SignalsHeldForFork() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void DefaultSignalsInChild() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (std::size_t i = 0; i < FatalSignals.size(); ++i)
        if (!(ignoredAtStart & (1 << i))) ::sigaction(FatalSignals[i], &standard, nullptr);
    for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGCONT, SIGWINCH})
        ::sigaction(signal, &standard, nullptr);
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void EndBySignal(int signal) {
    if (hooks.giveBack) hooks.giveBack();
    RunExitCleanup();  // line settings, lock files, the wire log's last lines
    // The default action, as if the program had never caught it: raised
    // while blocked in the handler, it ends the program as the handler
    // returns; raised outside one, at once.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + signal);
}

}  // namespace pv
