// Where the wire log's lines wait for the file: a buffer of fixed size that
// a background writer empties at least every FlushSeconds, so that a line is
// in the file soon after its message even when nothing follows it, and that
// a signal or a crash writes out before the program goes (through the exit
// cleanup: what is complete, with no allocation).
//
// An entry is a finished text, or a record that the log's render function
// turns into its text only when the buffer goes to the file: the writer
// does that for thousands of messages at once, away from the line, so a
// message costs the program little more than a copy of its bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/exit_cleanup.h"
#include "platform/unique_fd.h"

namespace pv {

// The lock of the log's state and buffer: held for a few hundred
// nanoseconds a message, so a spin that yields is cheaper than a mutex.
class SpinLock {
public:
    void lock() noexcept {
        while (held_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() noexcept { held_.clear(std::memory_order_release); }

private:
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

class WireLogSink {
public:
    // tick runs on the writer before each of its writes, under the sink's
    // lock (the log finishes there a line that waits only for time to pass).
    // render appends a record's text; it reads nothing but the record and
    // allocates nothing when its text has room (a signal's write uses it).
    using Render = void (*)(const void* context, std::string_view record, std::string& text);
    WireLogSink(UniqueFd fd, std::function<void()> tick, Render render, const void* renderContext);
    // Stops the writer and writes what is left.
    ~WireLogSink();
    WireLogSink(const WireLogSink&) = delete;
    WireLogSink& operator=(const WireLogSink&) = delete;

    // The lock every caller holds around its appends and its own state.
    SpinLock& Lock() { return lock_; }
    // Complete lines, with the lock held.
    void Append(std::string_view lines) { Add(Text, lines); }
    // A record for render, with the lock held; at most LongestRecord bytes
    // (a longer one is the caller's to render itself).
    void AppendRecord(std::string_view record) { Add(Record, record); }
    // Writes out now, with the lock held.
    void Flush();

    static constexpr double FlushSeconds = 0.1;
    static constexpr std::size_t Capacity = 512 * 1024;
    static constexpr std::size_t LongestRecord = 4096;
    // The text of one record is never longer than this.
    static constexpr std::size_t LongestRecordText = 8 * LongestRecord;

private:
    enum EntryKind : unsigned char { Text, Record };
    void Add(EntryKind kind, std::string_view bytes);
    void Writer();
    void WriteOut();  // the filling buffer, in place, with the lock held
    // The text of the entries of a buffer, written out; text holds what is
    // not yet written and has room reserved for it.
    void Write(const char* entries, std::size_t used, std::string& text) noexcept;
    static void Emergency(void* self) noexcept;

    UniqueFd fd_;
    std::function<void()> tick_;
    Render render_;
    const void* renderContext_;
    std::string writerText_;     // the writer's and the lock holder's (never both at once)
    std::string emergencyText_;  // the signal's own
    // Two buffers: one fills while the writer writes the other out of the lock.
    std::unique_ptr<char[]> data_[2];
    std::atomic<int> filling_{0};         // which one fills
    std::atomic<std::size_t> used_{0};    // bytes of whole lines in the filling one
    std::atomic<bool> writing_{false};    // a write of the writer's is under way
    std::atomic<long> writerThread_{0};   // the thread id of the writer
    SpinLock lock_;
    std::mutex wakeLock_;                 // only for the writer's sleep and its stop
    std::condition_variable wake_;
    bool stop_ = false;
    ExitCleanup emergency_;
    std::thread writer_;
};

}  // namespace pv
