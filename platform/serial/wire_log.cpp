#include "platform/serial/wire_log.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/dos/output_file.h"
#include "platform/dos/text_file.h"
#include "platform/host_errors.h"
#include "platform/platform_error.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/wire_log_sink.h"
#include "platform/serial/wire_text.h"

namespace pv {

namespace {

using SteadyClock = std::chrono::steady_clock;

// "12.3 ms" of a duration, appended.
void AppendMilliseconds(std::string& out, SteadyClock::duration elapsed) {
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 100;
    out += std::to_string(tenths / 10);
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
    out += " ms";
}

// A caller's note as one log line: control bytes as \xHH, at most this long.
constexpr std::size_t LongestNote = 4096;

void AppendNote(std::string& out, std::string_view note) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    const bool cut = note.size() > LongestNote;
    if (cut) note = note.substr(0, LongestNote);
    for (const char byte : note) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 32 && c != 127) {
            out += byte;
        } else {
            const char escaped[4] = {'\\', 'x', Digits[c >> 4], Digits[c & 15]};
            out.append(escaped, 4);
        }
    }
    if (cut) out += "...";
}

}  // namespace

WireLog::WireLog(const std::filesystem::path& file, WireVocabulary vocabulary, std::size_t messagesShownPerRun,
                 std::size_t messagesPerCountLine)
    : vocabulary_(vocabulary), shownPerRun_(messagesShownPerRun), perCountLine_(std::max<std::size_t>(1, messagesPerCountLine)) {
    int error = 0;
    UniqueFd fd = OpenForWriting(file, false, error);
    if (fd.Get() < 0) RaiseError(FailureForHostError(error, HostOperation::Create));
    // One of the run's files from now on: no list or log is written into it.
    AddRunOutput(fd.Get());
    line_.reserve(1024);
    sink_ = std::make_unique<WireLogSink>(std::move(fd), [this] { Quiet(); });
}

WireLog::~WireLog() {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    ReportHidden();
    sink_->Flush();
}

// "2026-12-24 14:03:05.123 " (local time) and the kind. One clock is read
// a message, the monotonic one, which the acknowledgement's latency needs
// too; the time of day is worked out from it by an offset taken from the
// real-time clock at most once a second (so that a set clock shows within a
// second), and the date and time of day are formatted once a second and the
// milliseconds by hand: localtime and printf would be the dearest part of a
// log line.
void WireLog::Begin(std::string_view kind) {
    // A line finished by the writer's tick carries the time its CR came.
    now_ = std::exchange(stampAtCr_, false) ? crAt_ : SteadyClock::now();
    if (now_ - offsetTakenAt_ >= std::chrono::seconds(1)) {
        wallOffset_ = std::chrono::system_clock::now().time_since_epoch() - now_.time_since_epoch();
        offsetTakenAt_ = now_;
    }
    const auto wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch() + wallOffset_).count();
    const time_t second = static_cast<time_t>(wallMs / 1000);
    if (second != shownSecond_) {
        std::tm local{};
        ::localtime_r(&second, &local);
        std::strftime(shown_, sizeof shown_, "%Y-%m-%d %H:%M:%S.", &local);
        shownSecond_ = second;
    }
    line_.clear();
    line_ += shown_;
    const auto ms = static_cast<int>(wallMs % 1000);
    const char digits[4] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                            static_cast<char>('0' + ms % 10), ' '};
    line_.append(digits, 4);
    line_ += kind;
}

void WireLog::End() {
    line_ += '\n';
    sink_->Append(line_);
}

void WireLog::Event(std::string_view text) {
    Begin("-- ");
    line_ += text;
    End();
    sink_->Flush();
}

bool WireLog::CountReceived(std::size_t bytes) {
    if (++runMessages_ <= shownPerRun_) return true;
    ++hiddenMessages_;
    hiddenBytes_ += bytes;
    if (hiddenMessages_ >= perCountLine_) ReportHidden();
    return false;
}

void WireLog::ReportHidden() {
    if (hiddenMessages_ == 0) return;
    Begin("-- ");
    line_ += std::to_string(hiddenMessages_);
    line_ += " more messages received and not shown (";
    line_ += std::to_string(hiddenBytes_);
    line_ += " bytes): the log is not whole here";
    End();
    hiddenMessages_ = 0;
    hiddenBytes_ = 0;
}

void WireLog::EndRun() {
    ReportHidden();
    runMessages_ = 0;
}

bool WireLog::BeginReceived(std::string_view tooLong) {
    Begin("RX ");
    AppendWireHex(line_, pending_);
    line_ += "  ";
    if (pendingCount_ <= pending_.size()) return true;
    line_ += "... ";
    line_ += std::to_string(pendingCount_);
    line_ += " bytes in all";
    line_ += tooLong;
    return false;
}

void WireLog::FlushPending() {
    if (afterCr_) {
        EndLine();
        return;
    }
    if (pendingCount_ == 0) return;
    if (CountReceived(pendingCount_)) {
        if (BeginReceived(" without a line end")) line_ += "Unknown";
        End();
    }
    pending_.clear();
    pendingCount_ = 0;
}

void WireLog::EndLine() {
    afterCr_ = false;
    if (CountReceived(pendingCount_)) {
        if (BeginReceived(", a line too long to show")) {
            // The device's LF are no part of a line.
            std::string_view text = pending_;
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
            std::string clean;
            if (text.find('\n') != std::string_view::npos) {
                for (char c : text)
                    if (c != '\n') clean += c;
                text = clean;
            }
            if (vocabulary_.nameReceivedLine) vocabulary_.nameReceivedLine(line_, text);
            else AppendWireQuoted(line_, text);
        }
        End();
    }
    pending_.clear();
    pendingCount_ = 0;
}

void WireLog::Sent(std::string_view bytes) {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    EndRun();
    lineEndedByTime_ = false;
    std::string_view body = bytes;
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
    Begin("TX ");
    AppendWireHex(line_, bytes);
    line_ += "  ";
    if (vocabulary_.nameSent) vocabulary_.nameSent(line_, body);
    else AppendWireQuoted(line_, body);
    End();
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == vocabulary_.listLineCode) {
        ackAwaited_ = listLineSent_ = true;
        listLineSentAt_ = now_;
    }
}

void WireLog::Received(std::string_view bytes) {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    receivedSinceTick_ = true;
    for (const char c : bytes) {
        if (std::exchange(lineEndedByTime_, false) && c == '\n') {
            // The LF of a line that was logged when it had waited long enough.
            if (CountReceived(1)) {
                Begin("RX 0A  ");
                line_ += "the line end of the line before";
                End();
            }
            continue;
        }
        if (afterCr_) {
            if (c == '\n') {
                if (pending_.size() < BytesShownPerMessage) pending_ += c;
                ++pendingCount_;
                EndLine();
                continue;
            }
            EndLine();
        }
        if (c == vocabulary_.ack || c == vocabulary_.eot) {
            FlushPending();
            if (!CountReceived(1)) {
                ackAwaited_ = ackAwaited_ && c != vocabulary_.ack;
                continue;
            }
            Begin("RX ");
            AppendWireHex(line_, std::string_view(&c, 1));
            line_ += "  ";
            if (c == vocabulary_.eot) {
                line_ += "EOT";
            } else if (listLineSent_) {
                // Every ACK with its time since the last list line: which one
                // counted is the acknowledgement wait's to say (its notes).
                line_ += "ACK after ";
                AppendMilliseconds(line_, now_ - listLineSentAt_);
                ackAwaited_ = false;
            } else {
                line_ += "ACK (no list line sent)";
            }
            End();
            continue;
        }
        if (pending_.size() < BytesShownPerMessage) pending_ += c;
        ++pendingCount_;
        if (c == '\r') {
            afterCr_ = true;
            crAt_ = SteadyClock::now();
        }
        // A flood without line ends is logged as its count, a line a megabyte.
        if (pendingCount_ >= FloodLineBytes) FlushPending();
    }
}

void WireLog::Quiet() {
    // On the writer's thread, with the lock held: what has waited a whole
    // tick of the writer without another byte goes out at this one.
    if (std::exchange(receivedSinceTick_, false) || (pendingCount_ == 0 && hiddenMessages_ == 0)) return;
    if (afterCr_) lineEndedByTime_ = stampAtCr_ = true;
    FlushPending();
    stampAtCr_ = false;
    ReportHidden();
}

void WireLog::Opened(const std::string& port, const std::string& device) {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    EndRun();
    lineEndedByTime_ = false;
    ++opens_;
    listLineSent_ = ackAwaited_ = false;
    std::string text = (opens_ == 1 ? "opened " : "reopened ") + port;
    if (!device.empty()) text += " on " + device;
    if (opens_ > 1) text += " (open " + std::to_string(opens_) + ")";
    Event(text);
}

void WireLog::OpenFailed(const std::string& port, int failure, const std::string& why) {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    EndRun();
    std::string text = "open of " + port + " failed (" + std::to_string(failure) + ")";
    if (!why.empty()) text += ": " + why;
    Event(text);
}

void WireLog::Closed() {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    EndRun();
    Event(ackAwaited_ ? "closed with a list line not acknowledged" : "closed");
    ackAwaited_ = false;
}

void WireLog::Mark(const std::string& event) {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    ReportHidden();
    std::string text;
    AppendNote(text, event);
    Event(text);
    if (event.find("acknowledgement") != std::string::npos) ackAwaited_ = false;
}

// ---------------------------------------------------------------- the decorator

void WireLogDevice::Send(const std::string& bytes) {
    log_->Sent(bytes);
    try {
        inner_->Send(bytes);
    } catch (const PlatformError& failure) {
        if (!std::exchange(failed_, true)) log_->Mark("the send failed (" + std::to_string(failure.Number()) + ")");
        throw;
    }
}

std::size_t WireLogDevice::BytesWaiting() {
    try {
        return inner_->BytesWaiting();
    } catch (const PlatformError& failure) {
        if (!std::exchange(failed_, true))
            log_->Mark(failure.Number() == Failure::DeviceIoError ? "the line went away (57)"
                                                                  : "the line failed (" + std::to_string(failure.Number()) + ")");
        throw;
    }
}

std::string WireLogDevice::Receive(std::size_t count) {
    std::string bytes = inner_->Receive(count);
    if (!bytes.empty()) log_->Received(bytes);
    return bytes;
}

std::unique_ptr<SerialDevice> WireLogOpener::Open(const std::string& portAndSettings, int blockLength) {
    const std::string& port = portAndSettings;
    try {
        auto device = inner_->Open(portAndSettings, blockLength);
        log_->Opened(port, device->Name());
        return std::make_unique<WireLogDevice>(std::move(device), log_);
    } catch (const PortOpenError& refused) {
        log_->OpenFailed(port, refused.Number(), FormatPortOpenFailure(refused.Description()));
        throw;
    } catch (const PlatformError& failure) {
        log_->OpenFailed(port, failure.Number());
        throw;
    }
}

}  // namespace pv
