/*
 * Makes SIGINT read as Esc for a console without a screen. The handler sets a flag, which the
 * reads test, and writes a byte to a pipe, which ends their poll. Both are file-wide, since a
 * signal handler is passed no object.
 */
#include "platform/terminal/headless_console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/keys.h"

namespace pv {

namespace {

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t wakeFd = -1;

void OnInterrupt(int) {
    interrupted = 1;
    const int saved = errno;
    if (wakeFd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &byte, 1);
    }
    // The write may change errno under the code the signal interrupted.
    errno = saved;
}

const std::string EscKey(1, static_cast<char>(Keys::Esc));

}  // namespace

InterruptWatch::InterruptWatch() {
    int ends[2];
    // Non-blocking, so that a full pipe cannot hang the handler.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for the interrupt watch");
    readEnd_ = UniqueFd(ends[0]);
    writeEnd_ = UniqueFd(ends[1]);
    interrupted = 0;
    // Set before the handler is installed, which may run at once.
    wakeFd = writeEnd_.Get();
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress wakes up. SA_RESETHAND: a second
    // Ctrl-C does not wait for the line in flight.
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &previous_);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &previous_, nullptr);
    // Cleared while the pipe is still open: members are destroyed after this body.
    wakeFd = -1;
}

bool InterruptWatch::Interrupted() const { return interrupted != 0; }

std::string HeadlessConsole::ReadKey(int timeoutMs) {
    if (interrupts_.Interrupted() || timeoutMs < 0) return EscKey;
    // With 200, waits up to 200 ms, then returns "" unless interrupted; 0 returns "" without
    // waiting.
    if (timeoutMs > 0 && WaitForKeyOr(-1, timeoutMs)) return EscKey;
    return "";
}

bool HeadlessConsole::WaitForKeyOr(int otherFd, int timeoutMs) {
    if (interrupts_.Interrupted()) return true;
    // A signal landing after the check above leaves its byte in the pipe, so poll still returns at
    // once.
    pollfd watched[2] = {{interrupts_.WaitHandle(), POLLIN, 0}, {otherFd, POLLIN, 0}};
    const nfds_t count = otherFd >= 0 ? 2 : 1;
    ::poll(watched, count, timeoutMs);  // a signal ends it early: the caller looks again
    // False for a timeout and for otherFd becoming ready alike.
    return interrupts_.Interrupted();
}

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool OutputStreamIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace pv
