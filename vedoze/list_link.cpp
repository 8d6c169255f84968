#include "vedoze/list_link.h"

#include <algorithm>

#include "platform/error_trap.h"
#include "vedoze/device_link.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

// The time of day counts in hundredths: the first reading past the limit
// comes one tick after it, so waiting that long more never spins.
constexpr double ClockTick = 0.01;
constexpr double SecondsPerDay = 86400.0;

}  // namespace

void SendListLine(const DeviceChannel& channel, const std::string& text) {
    SerialSend(channel, std::string(1, static_cast<char>(CmdListLine)) + text, true);
}

AckClock::AckClock(double startReading)
    : start_(static_cast<std::int32_t>(RoundHalfEven(startReading))), previous_(startReading) {}

double AckClock::Elapsed(double reading) {
    if (reading < previous_) {
        const double stepBack = previous_ - reading;
        // Half a day back is the restart at midnight: a whole day has to be
        // added. A smaller step back is a clock being set: that time is not
        // waited for again.
        offset_ += stepBack > SecondsPerDay / 2 ? SecondsPerDay : stepBack;
    }
    previous_ = reading;
    return reading + offset_ - static_cast<double>(start_);
}

AckResult AwaitAck(const DeviceChannel& channel, int shownFailure) {
    AckClock clock(SecondsSinceMidnight());
    bool channelFailed = false;
    // A step on the channel; once one has failed, the channel is left alone.
    const auto onChannel = [&](auto&& step) {
        if (channelFailed) return;
        try {
            step();
        } catch (const PlatformError& failure) {
            channelFailed = true;
            const int number = failure.Number();
            if (number != shownFailure) MainStep([&] { RaiseError(number); });
        }
    };
    // The acknowledgement cannot be there before the line has crossed the
    // wire and back: the first pass waits before it looks, and the wait
    // ends at once when the bytes are there already. A channel that is not
    // open is looked at first, so its failure is shown at once.
    const auto restOfWindow = [&](double elapsed) { return std::max(AckTimeoutSeconds + ClockTick - elapsed, ClockTick); };
    if (channel.IsOpen())
        onChannel([&] { WaitForActivity(channel, false, restOfWindow(clock.Elapsed(SecondsSinceMidnight()))); });
    for (;;) {
        // Each pass judges only what it has just taken.
        std::string taken;
        onChannel([&] { taken = SerialReceive(channel, SerialBytesWaiting(channel)); });
        const bool acknowledged = taken.find(ACK) != std::string::npos;
        const double elapsed = clock.Elapsed(SecondsSinceMidnight());
        // The time-out test comes first: an ACK taken in the pass in which
        // the time has run out does not count.
        if (elapsed > AckTimeoutSeconds) {
            SerialNote(channel, "no acknowledgement within 2 s");
            return TimedOut;
        }
        if (acknowledged) return Acknowledged;
        const double rest = restOfWindow(elapsed);
        // A dead channel is not watched (a hung-up line would wake the wait
        // at once, again and again): the rest of the time is slept.
        if (channelFailed)
            WaitForActivity(DeviceChannel{}, false, rest);
        else
            onChannel([&] { WaitForActivity(channel, false, rest); });
    }
}

void DiscardWaitingInput(const DeviceChannel& channel) {
    const int waiting = SerialBytesWaiting(channel);
    if (waiting > 0) SerialReceive(channel, waiting);
}

bool TransferFile::Open(const std::string& name, FileMode mode) {
    CloseQuietly();
    return MainStep([&] { number_ = OpenTextFile(name, mode); });
}

bool TransferFile::Close() {
    if (number_ == 0) return true;
    const int number = number_;
    number_ = 0;
    return MainStep([&] { CloseFile(number); });
}

void TransferFile::CloseQuietly() noexcept {
    if (number_ == 0) return;
    const int number = number_;
    number_ = 0;
    try {
        CloseFile(number);
    } catch (...) {
        // Only reached after a failure that has been reported already.
    }
}

}  // namespace pv
