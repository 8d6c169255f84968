// Where the wire log's finished lines wait for the file: a buffer of fixed
// size that a background writer empties at least every FlushSeconds, so that
// a line is in the file soon after its message even when nothing follows it,
// and that a signal or a crash writes out before the program goes (through
// the exit cleanup, async-signal-safe: one write of what is complete).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/exit_cleanup.h"
#include "platform/unique_fd.h"

namespace pv {

class WireLogSink {
public:
    // tick runs on the writer before each of its writes, under the sink's
    // lock (the log finishes there a line that waits only for time to pass).
    WireLogSink(UniqueFd fd, std::function<void()> tick);
    // Stops the writer and writes what is left.
    ~WireLogSink();
    WireLogSink(const WireLogSink&) = delete;
    WireLogSink& operator=(const WireLogSink&) = delete;

    // The lock every caller holds around its appends and its own state.
    std::mutex& Lock() { return lock_; }
    // Complete lines, with the lock held.
    void Append(std::string_view lines);
    // Writes out now, with the lock held.
    void Flush();

    static constexpr double FlushSeconds = 0.1;
    static constexpr std::size_t Capacity = 256 * 1024;

private:
    void Writer();
    void WriteOut();
    static void Emergency(void* self) noexcept;

    UniqueFd fd_;
    std::function<void()> tick_;
    std::unique_ptr<char[]> data_;
    std::atomic<std::size_t> used_{0};    // bytes of whole lines in data_
    std::atomic<bool> writing_{false};    // a write of data_ is under way
    std::atomic<long> writerThread_{0};   // the thread id of whoever is writing
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    ExitCleanup emergency_;
    std::thread writer_;
};

}  // namespace pv
