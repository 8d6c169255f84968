#include "platform/serial/wire_log_sink.h"

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>


namespace pv {

namespace {

long ThisThread() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

namespace {

// Texts gather up to this much before a write.
constexpr std::size_t TextChunk = 64 * 1024;

void WriteEvery(int fd, const char* at, std::size_t left) noexcept {
    // A log that cannot be written must not stop a transfer: it just loses lines.
    while (left > 0) {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

WireLogSink::WireLogSink(UniqueFd fd, std::function<void()> tick, Render render, const void* renderContext)
    : fd_(std::move(fd)), tick_(std::move(tick)), render_(render), renderContext_(renderContext),
      data_{std::make_unique<char[]>(Capacity), std::make_unique<char[]>(Capacity)} {
    writerText_.reserve(TextChunk + LongestRecordText);
    emergencyText_.reserve(TextChunk + LongestRecordText);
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

// An entry: its length (4 bytes), its kind, its bytes.
constexpr std::size_t EntryHead = 5;

void WireLogSink::Add(EntryKind kind, std::string_view bytes) {
    const std::size_t need = EntryHead + bytes.size();
    std::size_t used = used_.load(std::memory_order_relaxed);
    if (used + need > Capacity) {
        WriteOut();
        used = 0;
    }
    if (need > Capacity) {
        // Longer than the whole buffer (a text, never a line of the log's own): straight to the file.
        WriteEvery(fd_.Get(), bytes.data(), bytes.size());
        return;
    }
    char* at = data_[filling_.load(std::memory_order_relaxed)].get() + used;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(at, &length, sizeof length);
    at[4] = static_cast<char>(kind);
    std::memcpy(at + EntryHead, bytes.data(), bytes.size());
    // Published only once complete: the emergency write never sees half an entry.
    used_.store(used + need, std::memory_order_release);
}

void WireLogSink::Flush() { WriteOut(); }

void WireLogSink::WriteOut() {
    // What the writer has taken out goes first: lines reach the file in order.
    while (writing_.load(std::memory_order_acquire)) std::this_thread::yield();
    const std::size_t used = used_.load(std::memory_order_acquire);
    if (used == 0) return;
    Write(data_[filling_.load(std::memory_order_relaxed)].get(), used, writerText_);
    used_.store(0, std::memory_order_release);
}

void WireLogSink::Write(const char* entries, std::size_t used, std::string& text) noexcept {
    const int fd = fd_.Get();
    const auto writeText = [&] {
        WriteEvery(fd, text.data(), text.size());
        text.clear();  // the room stays
    };
    for (std::size_t at = 0; at + EntryHead <= used;) {
        std::uint32_t length = 0;
        std::memcpy(&length, entries + at, sizeof length);
        const auto kind = static_cast<EntryKind>(entries[at + 4]);
        const std::string_view bytes(entries + at + EntryHead, length);
        at += EntryHead + length;
        if (kind == Record) {
            if (text.size() > TextChunk) writeText();
            render_(renderContext_, bytes, text);
        } else if (text.size() + bytes.size() <= text.capacity()) {
            text.append(bytes);
        } else {
            writeText();
            WriteEvery(fd, bytes.data(), bytes.size());
        }
    }
    writeText();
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
        Write(data_[full].get(), used, writerText_);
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
    // The entries of the filling buffer are whole up to used_, even when the
    // signal came in the middle of an append.
    const std::size_t used = sink.used_.load(std::memory_order_acquire);
    if (used == 0) return;
    sink.Write(sink.data_[sink.filling_.load()].get(), used, sink.emergencyText_);
    sink.used_.store(0);
}

}  // namespace pv
