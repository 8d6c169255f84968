// The acknowledged list lines: a download sends one list line at a time and
// waits for the Parvane's acknowledge character before it goes on; an upload
// drops whatever was waiting before it asks for the Parvane's list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform_services.h"
#include "vedoze/line_verdicts.h"
#include "vedoze/protocol.h"

namespace pv {

inline constexpr double AckTimeoutSeconds = 2.0;

enum class AckResult { Acknowledged, TimedOut };
inline constexpr AckResult Acknowledged = AckResult::Acknowledged;
inline constexpr AckResult TimedOut = AckResult::TimedOut;

// 177, the text unchanged (its blanks included), CR LF, in one write.
void SendListLine(const DeviceChannel& channel, const std::string& text);

// What one acknowledgement wait saw: its result, every ACK byte it took
// (two in one read are two), and the failure of the channel, if any.
struct AckWait {
    AckResult result = TimedOut;
    std::size_t acks = 0;
    int failure = 0;
};

// Waits for the acknowledge character of the line just sent. The time
// allowed runs from the clock reading rounded to a whole second, so it lies
// between 1.5 and 2.5 seconds after the line went out. Between polls it
// blocks on the channel, so an ACK is noticed the moment it arrives.
// A channel that fails gives nothing more: its failure is reported once,
// unless it is shownFailure, the one the send of this line has reported
// already. A line that went away (57) ends the wait at once, since nothing
// can answer on it; another failure (a closed channel) sleeps out the time.
AckWait WaitForAck(const DeviceChannel& channel, int shownFailure = 0);
inline AckResult AwaitAck(const DeviceChannel& channel, int shownFailure = 0) {
    return WaitForAck(channel, shownFailure).result;
}

// Drops every byte waiting on the channel (a late ACK, noise).
void DiscardWaitingInput(const DeviceChannel& channel);

// Drops what is waiting and gives how many ACK bytes were among it; a
// dropped ACK is named in the wire log with `when` ("before list line 3 went out").
std::size_t DropWaitingInput(const DeviceChannel& channel, const std::string& when);

// Sends one list line and decides its verdict, the one place that does.
// Input already waiting is dropped first: nothing can answer a line not yet
// sent. On a line that can tell, the program then waits until the line has
// left the port and drops what came before that too. afterSend runs between
// the send and the wait (the send log is written there); false from it ends
// the line without a verdict (nullopt). A line a rerun passes over is not
// sent and stays acknowledged (afterSend still runs). Failures of the
// channel are reported through the main trap, once.
std::optional<LineVerdict> SendAndJudgeListLine(const DeviceChannel& channel, const std::string& text,
                                                std::size_t fileLine, LineVerdicts& verdicts,
                                                const std::function<bool()>& afterSend);

// After the last list line of a file the program listens for
// acknowledgements still to come: more than one a line means the count of
// acknowledged lines was wrong. It listens four times the longest wait of
// the file's lines (a second ACK comes at the Parvane's own pace), never
// less than the shortest time nor more than the longest: a device over a
// 9600-baud line gets the whole 0.2 s, one that answers at once 0.05 s
// instead of a pause that would be most of a short file's send.
inline constexpr double ExtraAckListenSeconds = 0.2;
inline constexpr double ShortestExtraAckListenSeconds = 0.05;
double ExtraAckListenFor(double slowestAnswerSeconds);
// Listens that long, counts the ACKs into the verdicts, and gives the
// acknowledgements beyond one a line (named in the wire log).
std::size_t ListenForExtraAcks(const DeviceChannel& channel, LineVerdicts& verdicts);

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
