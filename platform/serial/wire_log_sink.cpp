#include "platform/serial/wire_log_sink.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/dos/text_file.h"

namespace pv {

namespace {

long ThisThread() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

WireLogSink::WireLogSink(UniqueFd fd, std::function<void()> tick)
    : fd_(std::move(fd)), tick_(std::move(tick)), data_{std::make_unique<char[]>(Capacity), std::make_unique<char[]>(Capacity)} {
    emergency_ = ExitCleanup::RunAction(&WireLogSink::Emergency, this);
    // The writer takes no signal: a handler runs on the program's own
    // threads and can wait there for a write of the writer's to end.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    writer_ = std::thread([this] { Writer(); });
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

WireLogSink::~WireLogSink() {
    {
        std::lock_guard<std::mutex> hold(wakeLock_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
    std::lock_guard<SpinLock> hold(lock_);
    WriteOut();
    emergency_.Release();
}

void WireLogSink::Append(std::string_view lines) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    if (used + lines.size() > Capacity) {
        WriteOut();
        used = 0;
    }
    if (lines.size() > Capacity) {
        // Longer than the whole buffer (never a line of the log's own): straight to the file.
        WriteAll(fd_.Get(), lines.data(), lines.size());
        return;
    }
    std::memcpy(data_[filling_.load(std::memory_order_relaxed)].get() + used, lines.data(), lines.size());
    // Published only once complete: the emergency write never sees half a line.
    used_.store(used + lines.size(), std::memory_order_release);
}

void WireLogSink::Flush() { WriteOut(); }

void WireLogSink::WriteOut() {
    // What the writer has taken out goes first: lines reach the file in order.
    while (writing_.load(std::memory_order_acquire)) std::this_thread::yield();
    const std::size_t used = used_.load(std::memory_order_acquire);
    if (used == 0) return;
    // A log that cannot be written must not stop a transfer: it just loses lines.
    WriteAll(fd_.Get(), data_[filling_.load(std::memory_order_relaxed)].get(), used);
    used_.store(0, std::memory_order_release);
}

void WireLogSink::Writer() {
    writerThread_.store(ThisThread());
    // The writer keeps a file table of its own that holds the log alone.
    // While two threads share one, the kernel counts a reference for every
    // call on a descriptor (each read, write and poll of the serial line);
    // a single-threaded table spares that, and the line's calls cost what
    // they cost without the log. Nothing else stays open through the copy:
    // a port or file the program closes is closed.
    if (::unshare(CLONE_FILES) == 0) {
        const unsigned log = static_cast<unsigned>(fd_.Get());
        if ((log > 0 && ::close_range(0, log - 1, 0) != 0) || ::close_range(log + 1, ~0u, 0) != 0) {
            // A kernel without close_range: one by one.
            const long most = ::sysconf(_SC_OPEN_MAX);
            for (int fd = 0; fd < (most > 0 && most < 65536 ? most : 65536); ++fd)
                if (fd != fd_.Get()) ::close(fd);
        }
    }
    std::unique_lock<std::mutex> sleep(wakeLock_);
    while (!stop_) {
        wake_.wait_for(sleep, std::chrono::duration<double>(FlushSeconds));
        if (stop_) break;
        int full = 0;
        std::size_t used = 0;
        {
            std::lock_guard<SpinLock> hold(lock_);
            if (tick_) tick_();
            used = used_.load(std::memory_order_acquire);
            if (used == 0) continue;
            // Taken out under the lock, written out of it.
            full = filling_.load(std::memory_order_relaxed);
            writing_.store(true, std::memory_order_seq_cst);
            filling_.store(1 - full, std::memory_order_seq_cst);
            used_.store(0, std::memory_order_seq_cst);
        }
        WriteAll(fd_.Get(), data_[full].get(), used);
        writing_.store(false, std::memory_order_release);
    }
}

void WireLogSink::Emergency(void* self) noexcept {
    auto& sink = *static_cast<WireLogSink*>(self);
    // A write of the writer's under way ends by itself: it takes no signal.
    if (sink.writerThread_.load() != ThisThread()) {
        for (int waited = 0; sink.writing_.load() && waited < 200; ++waited) {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // The lines of the filling buffer are whole up to used_, even when the
    // signal came in the middle of an append.
    const std::size_t used = sink.used_.load(std::memory_order_acquire);
    if (used == 0) return;
    const char* at = sink.data_[sink.filling_.load()].get();
    std::size_t left = used;
    while (left > 0) {
        const ssize_t written = ::write(sink.fd_.Get(), at, left);
        if (written <= 0) break;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    sink.used_.store(0);
}

}  // namespace pv
