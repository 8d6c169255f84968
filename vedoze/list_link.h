// The acknowledged list lines: a download sends one list line at a time and
// waits for the Parvane's acknowledge character before it goes on; an upload
// drops whatever was waiting before it asks for the Parvane's list.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform_services.h"
#include "vedoze/protocol.h"

namespace pv {

inline constexpr double AckTimeoutSeconds = 2.0;

enum class AckResult { Acknowledged, TimedOut };
inline constexpr AckResult Acknowledged = AckResult::Acknowledged;
inline constexpr AckResult TimedOut = AckResult::TimedOut;

// 177, the text unchanged (its blanks included), CR LF, in one write.
void SendListLine(const DeviceChannel& channel, const std::string& text);

// Waits for the acknowledge character of the line just sent. The time
// allowed runs from the clock reading rounded to a whole second, so it lies
// between 1.5 and 2.5 seconds after the line went out. Between polls it
// blocks on the channel, so an ACK is noticed the moment it arrives.
// A channel that fails (closed, hung up) gives nothing more: its failure is
// reported once, unless it is shownFailure, the one the send of this line
// has reported already, and the wait sleeps out its time and times out.
AckResult AwaitAck(const DeviceChannel& channel, int shownFailure = 0);

// Drops every byte waiting on the channel (a late ACK, noise).
void DiscardWaitingInput(const DeviceChannel& channel);

// The acknowledgement clock: seconds since the wait began, counted from the
// rounded start reading. The time of day restarts at 0 at midnight, and a
// clock set back must not stretch the wait, so each backward step is taken
// up here instead of being subtracted.
class AckClock {
public:
    explicit AckClock(double startReading);
    // The elapsed time for a new reading of SecondsSinceMidnight.
    double Elapsed(double reading);
    std::int32_t Start() const { return start_; }

private:
    std::int32_t start_;
    double previous_;
    double offset_ = 0.0;
};

// A disc file held open by a transfer: closed on every way out. The normal
// ending closes it through the error trap; after a failure has already been
// reported (or when a failure walks out of the transfer) it is closed quietly.
class TransferFile {
public:
    TransferFile() = default;
    ~TransferFile() { CloseQuietly(); }
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;

    // False when the file could not be opened or created; the failure has
    // been reported by the main trap.
    bool Open(const std::string& name, FileMode mode);
    int Number() const { return number_; }
    bool IsOpen() const { return number_ != 0; }
    // Closes and reports a failure to close; false when it failed.
    bool Close();
    void CloseQuietly() noexcept;

private:
    int number_ = 0;
};

}  // namespace pv
