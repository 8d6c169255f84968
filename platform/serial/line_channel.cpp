#include "platform/serial/line_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/platform_error.h"

namespace pv {

namespace {

constexpr short GoneEvents = POLLHUP | POLLERR | POLLNVAL;

// Waits for the events; the revents, 0 on a time-out, -1 on a failure of
// poll itself.
int PollFor(int fd, short events, int timeoutMs) {
    pollfd watched{fd, events, 0};
    int ready;
    do {
        ready = ::poll(&watched, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    return ready == 0 ? 0 : watched.revents;
}

}  // namespace

bool IsLineGone(int error) { return error != EINTR && error != EAGAIN && error != EWOULDBLOCK; }

LineChannel::LineChannel(UniqueFd fd, LineKind kind, std::size_t storeSize)
    : fd_(std::move(fd)), kind_(kind), storeSize_(storeSize) {
    store_.reserve(storeSize_);
}

void LineChannel::Send(std::string_view bytes, int stallMs) {
    if (hungUp_) RaiseError(Failure::DeviceIoError);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = kind_ == LineKind::Socket
                                    ? ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                    : ::write(fd_.Get(), bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && IsLineGone(errno)) {
            hungUp_ = true;
            RaiseError(Failure::DeviceIoError);
        }
        // The kernel's send buffer is full: wait for room, but not for ever.
        const int events = PollFor(fd_.Get(), POLLOUT, stallMs);
        if (events < 0) RaiseError(Failure::DeviceIoError);
        if (events == 0) RaiseError(Failure::DeviceTimeout);
        if ((events & GoneEvents) && !(events & POLLOUT)) {
            hungUp_ = true;
            RaiseError(Failure::DeviceIoError);
        }
    }
}

int LineChannel::LineEvents() {
    const int events = PollFor(fd_.Get(), POLLIN, 0);
    if (events < 0) RaiseError(Failure::DeviceIoError);
    if ((events & GoneEvents) && !(events & POLLIN)) hungUp_ = true;
    return events;
}

void LineChannel::Gather() {
    if (hungUp_) return;
    // After a wait that has just seen the line readable, the bytes are read
    // at once; otherwise a terminal is asked first, since with VMIN and
    // VTIME 0 a read of an empty line and of a hung-up one both give 0.
    const bool seen = std::exchange(readableSeen_, false);
    int events = 0;
    if (kind_ == LineKind::Terminal && !seen && !((events = LineEvents()) & POLLIN)) return;
    bool gotAny = false;
    std::string answers;
    // At most a store's worth comes off the wire per call, also when a filter
    // keeps none of it (a far end that sends nothing but telnet commands).
    std::size_t taken = 0;
    while (store_.size() < storeSize_ && taken < storeSize_) {
        std::array<char, 4096> chunk;
        // A filter only ever shrinks what it is given, so this never overfills the store.
        const std::size_t room = std::min({chunk.size(), storeSize_ - store_.size(), storeSize_ - taken});
        const ssize_t got = ::read(fd_.Get(), chunk.data(), room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (IsLineGone(errno)) hungUp_ = true;
            break;
        }
        if (got == 0) {
            if (kind_ == LineKind::Socket) hungUp_ = true;  // the far end closed
            // A terminal readable with nothing to read is one whose far
            // side has gone (a closed pseudo-terminal master).
            else if (!gotAny && ((events | (seen ? LineEvents() : 0)) & GoneEvents)) hungUp_ = true;
            break;
        }
        gotAny = true;
        taken += static_cast<std::size_t>(got);
        const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
        if (filter_) filter_->Decode(bytes, store_, answers);
        else store_.append(bytes);
        // A short read means the kernel holds no more now.
        if (static_cast<std::size_t>(got) < room) break;
    }
    if (!answers.empty() && !hungUp_) {
        try {
            Send(answers, answerStallMs_);
        } catch (const PlatformError&) {
            // A line that took no answer is gone; the store is still handed out first.
        }
    }
}

std::size_t LineChannel::BytesWaiting() {
    Gather();
    if (hungUp_ && store_.empty()) RaiseError(Failure::DeviceIoError);
    return store_.size();
}

std::string LineChannel::Receive(std::size_t count) {
    const std::size_t taken = std::min(count, store_.size());
    std::string bytes = store_.substr(0, taken);
    store_.erase(0, taken);
    return bytes;
}

}  // namespace pv
