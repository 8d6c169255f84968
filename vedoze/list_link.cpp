#include "vedoze/list_link.h"

#include <algorithm>
#include <chrono>

#include "platform/error_trap.h"
#include "vedoze/device_link.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

// The time of day counts in hundredths: the first reading past the limit
// comes one tick after it, so waiting that long more never spins.
constexpr double ClockTick = 0.01;
constexpr double SecondsPerDay = 86400.0;
// How soon after an answer a line may go without a look at the line first.
constexpr auto StrayGap = std::chrono::microseconds(200);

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

AckWait WaitForAck(const DeviceChannel& channel, int shownFailure) {
    AckWait wait;
    wait.failure = shownFailure;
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
            wait.failure = number;
            if (number != shownFailure) MainStep([&] { RaiseError(number); });
        }
    };
    // A line that has gone away answers nothing more: no need to wait.
    const auto lineGone = [&] { return wait.failure == Failure::DeviceIoError; };
    if (lineGone()) return wait;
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
        const auto acks = static_cast<std::size_t>(std::count(taken.begin(), taken.end(), ACK));
        wait.acks += acks;
        const double elapsed = clock.Elapsed(SecondsSinceMidnight());
        // The time-out test comes first: an ACK taken in the pass in which
        // the time has run out does not count.
        if (elapsed > AckTimeoutSeconds) {
            SerialNote(channel, "no acknowledgement within 2 s");
            return wait;
        }
        if (acks > 0) {
            wait.result = Acknowledged;
            return wait;
        }
        if (lineGone()) return wait;
        const double rest = restOfWindow(elapsed);
        // A dead channel is not watched (a closed one would wake the wait at
        // once, again and again): the rest of the time is slept.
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

namespace {

// DropWaitingInput with the words of its note made only when there is one to make.
template <class When>
std::size_t DropStrays(const DeviceChannel& channel, When&& when) {
    const int waiting = SerialBytesWaiting(channel);
    if (waiting <= 0) return 0;
    const std::string dropped = SerialReceive(channel, waiting);
    const auto acks = static_cast<std::size_t>(std::count(dropped.begin(), dropped.end(), ACK));
    if (acks > 0)
        SerialNote(channel, "dropped " + std::to_string(acks) + (acks == 1 ? " stray ACK" : " stray ACKs") +
                                " that came " + when() + "; not counted");
    return acks;
}

}  // namespace

std::size_t DropWaitingInput(const DeviceChannel& channel, const std::string& when) {
    return DropStrays(channel, [&] { return when; });
}

std::optional<LineVerdict> SendAndJudgeListLine(const DeviceChannel& channel, const std::string& text,
                                                std::size_t fileLine, LineVerdicts& verdicts,
                                                const std::function<bool()>& afterSend) {
    if (verdicts.PassOver()) {
        if (!afterSend()) return std::nullopt;
        return LineVerdict::Acknowledged;
    }
    const std::size_t number = verdicts.FileLinesSent() + 1;
    const auto which = [number](const char* moment) {
        return std::string("before list line ") + std::to_string(number) + moment;
    };
    // A stray before the file's first line belongs to what went before it
    // (an earlier run's late ACK): dropped, but not this file's count.
    const bool counted = verdicts.FileBegun();
    // The line is looked at before the send unless the last answer was
    // taken only a moment ago: nothing that came in so short a gap could be
    // told from what comes just after the send, and the look would cost a
    // call to the system a line at full speed. Either way every ACK is
    // counted, so a run's surplus still shows.
    const auto now = std::chrono::steady_clock::now();
    const bool look = !counted || now - verdicts.lastAnswer >= StrayGap;
    std::size_t acks = 0;
    int shownFailure = 0;
    const auto step = [&](auto&& body) {
        if (shownFailure == 0 && !MainStep(body)) shownFailure = ErrorCode() != 0 ? ErrorCode() : -1;
    };
    if (look) step([&] {
        const std::size_t before = DropStrays(channel, [&] { return which(" went out"); });
        if (counted) acks += before;
    });
    step([&] { SendListLine(channel, text); });
    // The line's pace, by the clock of the wait: one reading as it went out.
    const double sentReading = SecondsSinceMidnight();
    AckClock pace(sentReading);
    const double sentAt = pace.Elapsed(sentReading);
    step([&] {
        if (SerialDrainOutput(channel)) acks += DropStrays(channel, [&] { return which(" had left the port"); });
    });
    if (!afterSend()) return std::nullopt;
    AckWait wait;
    if (!MainStep([&] { wait = WaitForAck(channel, shownFailure); })) return std::nullopt;
    verdicts.lastAnswer = std::chrono::steady_clock::now();
    verdicts.AnswerTook(pace.Elapsed(SecondsSinceMidnight()) - sentAt);
    acks += wait.acks;
    LineVerdict verdict = LineVerdict::TimedOut;
    if (wait.result == Acknowledged) verdict = LineVerdict::Acknowledged;
    else if (wait.failure == Failure::DeviceIoError) verdict = LineVerdict::LineLost;
    verdicts.AcksSeen(acks);
    verdicts.Record(fileLine, text, verdict);
    return verdict;
}

double ExtraAckListenFor(double slowestAnswerSeconds) {
    return std::clamp(4 * slowestAnswerSeconds, ShortestExtraAckListenSeconds, ExtraAckListenSeconds);
}

std::size_t ListenForExtraAcks(const DeviceChannel& channel, LineVerdicts& verdicts) {
    if (!channel.IsOpen() || verdicts.FileLinesSent() == 0) return 0;
    const double listen = ExtraAckListenFor(verdicts.SlowestAnswer());
    AckClock clock(SecondsSinceMidnight());
    const double start = clock.Elapsed(SecondsSinceMidnight());
    std::size_t acks = 0;
    try {
        for (;;) {
            const int waiting = SerialBytesWaiting(channel);
            if (waiting > 0) {
                const std::string taken = SerialReceive(channel, waiting);
                acks += static_cast<std::size_t>(std::count(taken.begin(), taken.end(), ACK));
            }
            const double left = listen - (clock.Elapsed(SecondsSinceMidnight()) - start);
            if (left <= 0) break;
            WaitForActivity(channel, false, left);
        }
    } catch (const PlatformError&) {
        // A line gone after its last answer has nothing more to say.
    }
    verdicts.AcksSeen(acks);
    const std::size_t extra = verdicts.ExtraAcknowledgements();
    if (extra > 0) SerialNote(channel, LineVerdicts::ExtraAcksText(extra));
    return extra;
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
