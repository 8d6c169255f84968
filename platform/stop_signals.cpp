/*
 * Turns SIGTERM, SIGINT and SIGHUP into bytes in a pipe: the handler writes the signal's number,
 * and Take later reads the numbers back in ordinary code as a reload or a stop. The handler finds
 * the pipe through one file-level descriptor, so the newest StopSignals gets the bytes.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pv {

namespace {

constexpr int Caught[3] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t signalWriteEnd = -1;

void NoteSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // The pipe does not block: when it is full the byte is dropped instead of hanging the handler.
    if (signalWriteEnd >= 0) [[maybe_unused]] const ssize_t ignored = ::write(signalWriteEnd, &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    readEnd_ = UniqueFd(ends[0]);
    writeEnd_ = UniqueFd(ends[1]);
    // Set before the handlers go in, so the first signal already finds the pipe.
    signalWriteEnd = writeEnd_.Get();
    struct sigaction action{};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) ::sigaction(Caught[i], &action, &previous_[i]);
}

StopSignals::~StopSignals() {
    for (int i = 0; i < 3; ++i) ::sigaction(Caught[i], &previous_[i], nullptr);
    signalWriteEnd = -1;
}

StopSignals::Events StopSignals::Take() {
    Events events;
    unsigned char bytes[64];
    // Reads until the pipe is empty; SIGHUP, SIGINT, SIGTERM in turn give reload, stop and
    // stopSignal SIGINT.
    for (;;) {
        const ssize_t got = ::read(readEnd_.Get(), bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] == SIGHUP) {
                events.reload = true;
            } else {
                if (!events.stop) events.stopSignal = bytes[i];
                events.stop = true;
            }
        }
    }
    return events;
}

}  // namespace pv
