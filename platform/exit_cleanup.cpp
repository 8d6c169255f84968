/*
 * Keeps a fixed table of 16 slots, each holding one undo step that a signal handler can run.
 * Registering claims a free slot, fills it, arms it and returns a handle with its index; releasing
 * the handle frees the slot. RunExitCleanup runs whatever is armed, called directly or through
 * OnSignal. When the table is full the caller gets an empty handle and nothing is run for it.
 */
#include "platform/exit_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <utility>

namespace pv {

namespace {

// A slot goes from Free to Filling to Armed and back to Free. Only Armed slots are run, so a
// signal landing halfway through a registration skips the half-written entry.
enum SlotState : int { Free = 0, Filling = 1, Armed = 2 };
enum class Kind { File, Mode, Action };

struct Slot {
    volatile std::sig_atomic_t state = Free;
    Kind kind = Kind::File;
    int fd = -1;
    termios mode{};
    void (*action)(void*) noexcept = nullptr;
    void* context = nullptr;
    std::array<char, 4096> path{};
};

std::array<Slot, 16> slots;

int Claim() {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].state != Free) continue;
        slots[i].state = Filling;
        return static_cast<int>(i);
    }
    return -1;
}

void Arm(int slot) {
    // Keeps the compiler from moving the slot's writes past the Armed store; otherwise a handler
    // could find Armed beside old fields.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slots[static_cast<std::size_t>(slot)].state = Armed;
    InstallExitCleanupSignals();
}

constexpr std::array<int, 9> CaughtSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT,
                                              SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The full mask set at installation holds the raised signal back until this handler returns; the
// default action then ends the process.
void OnSignal(int signal) {
    RunExitCleanup();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool signalsInstalled = false;

}  // namespace

ExitCleanup ExitCleanup::RemoveFile(const std::string& path) {
    // The closing NUL needs a byte too: 4095 characters fit the 4096-byte array, 4096 are refused.
    if (path.empty() || path.size() >= Slot{}.path.size()) return {};
    const int slot = Claim();
    if (slot < 0) return {};
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    entry.kind = Kind::File;
    std::memcpy(entry.path.data(), path.c_str(), path.size() + 1);
    Arm(slot);
    return ExitCleanup(slot);
}

ExitCleanup ExitCleanup::RestoreMode(int fd, const termios& mode) {
    const int slot = Claim();
    if (slot < 0) return {};
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    entry.kind = Kind::Mode;
    entry.fd = fd;
    entry.mode = mode;
    Arm(slot);
    return ExitCleanup(slot);
}

ExitCleanup ExitCleanup::RunAction(void (*action)(void* context) noexcept, void* context) {
    if (!action) return {};
    const int slot = Claim();
    if (slot < 0) return {};
    Slot& entry = slots[static_cast<std::size_t>(slot)];
    entry.kind = Kind::Action;
    entry.action = action;
    entry.context = context;
    Arm(slot);
    return ExitCleanup(slot);
}

ExitCleanup& ExitCleanup::operator=(ExitCleanup&& other) noexcept {
    if (this != &other) {
        // Without this the slot held so far would stay armed with no handle left to free it.
        Release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

void ExitCleanup::Release() {
    if (slot_ < 0) return;
    slots[static_cast<std::size_t>(slot_)].state = Free;
    slot_ = -1;
}

void RunExitCleanup() {
    // The owners' actions (the wire log's last lines) first; then the lines:
    // a program that waits for the lock to go finds the line in its old mode
    // once it can open it.
    for (const Kind kind : {Kind::Action, Kind::Mode, Kind::File}) {
        for (Slot& entry : slots) {
            if (entry.state != Armed || entry.kind != kind) continue;
            // Freed before its step runs, so a nested or later call passes it by.
            entry.state = Free;
            if (kind == Kind::Action) entry.action(entry.context);
            else if (kind == Kind::Mode) ::tcsetattr(entry.fd, TCSANOW, &entry.mode);
            else ::unlink(entry.path.data());
        }
    }
}

void InstallExitCleanupSignals() {
    if (signalsInstalled) return;
    // The signals are looked at once only: one that has a handler now is not taken over by later
    // registrations.
    signalsInstalled = true;
    for (const int signal : CaughtSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        // Somebody else's handler (the terminal's, Ctrl-C's watch) or an
        // ignored signal stays as it is.
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigfillset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace pv
