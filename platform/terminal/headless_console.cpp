/*
 * Turns a caught interrupt into an Esc key or an early end of a wait, and asks the system about
 * the standard streams.
 */
#include "platform/terminal/headless_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/keys.h"

namespace pv {

namespace {

const std::string EscKey(1, static_cast<char>(Keys::Esc));

}  // namespace

std::string HeadlessConsole::ReadKey(int timeoutMs) {
    if (interrupts_.Interrupted() || timeoutMs < 0) return EscKey;
    // With no second descriptor, a wait of 50 ms gives Esc on an interrupt, otherwise an empty
    // string.
    if (timeoutMs > 0 && WaitForKeyOr(-1, timeoutMs)) return EscKey;
    return "";
}

bool HeadlessConsole::WaitForKeyOr(int otherFd, int timeoutMs) {
    if (interrupts_.Interrupted()) return true;
    pollfd watched[2] = {{interrupts_.WaitHandle(), POLLIN, 0}, {otherFd, POLLIN, 0}};
    const nfds_t count = otherFd >= 0 ? 2 : 1;
    ::poll(watched, count, timeoutMs);  // a signal ends it early: the caller looks again
    // False covers both a timeout and input on otherFd, so the caller must check that descriptor
    // itself.
    return interrupts_.Interrupted();
}

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool OutputStreamIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
int ErrorStreamColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace pv
