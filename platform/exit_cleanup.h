// What the program must undo however it ends: lock files to remove,
// serial lines to give their mode back, logs to write out. The owners
// register here while they hold the resource and unregister when they let
// go in the normal way; a signal or a crash runs what is still registered.
// Everything the emergency path touches is prepared beforehand in fixed
// storage, so that running it is async-signal-safe (unlink, tcsetattr, and
// the owners' own actions, which keep to the same rule).
#pragma once

#include <termios.h>

#include <string>

namespace pv {

class ExitCleanup {
public:
    ExitCleanup() = default;
    // Registers a lock file to remove; an empty handle when the table is full
    // or the path is too long (the normal way out still removes it).
    static ExitCleanup RemoveFile(const std::string& path);
    // Registers a line's mode to put back on fd.
    static ExitCleanup RestoreMode(int fd, const termios& mode);
    // Registers an action of the owner's own, run before the lines and the
    // files (a log's buffered lines written out). It must be async-signal-
    // safe and must not raise; context stays the owner's.
    static ExitCleanup RunAction(void (*action)(void* context) noexcept, void* context);
    ~ExitCleanup() { Release(); }
    ExitCleanup(ExitCleanup&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    ExitCleanup& operator=(ExitCleanup&& other) noexcept;
    ExitCleanup(const ExitCleanup&) = delete;
    ExitCleanup& operator=(const ExitCleanup&) = delete;

    // The owner has undone it itself: nothing left to do on the way out.
    void Release();
    bool Registered() const { return slot_ >= 0; }

private:
    explicit ExitCleanup(int slot) : slot_(slot) {}
    int slot_ = -1;
};

// Runs everything still registered, once. Async-signal-safe: the terminal's
// emergency restore calls it, and so do the handlers below.
void RunExitCleanup();

// SIGTERM, SIGHUP, SIGINT, SIGQUIT and the crashes, where nobody else has
// a handler for them (their action is the default): clean up, then die by
// the same signal. Installed with the first registration; a handler that
// somebody installs later (the terminal's) calls RunExitCleanup itself.
void InstallExitCleanupSignals();

}  // namespace pv
