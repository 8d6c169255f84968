#include "platform/serial/wire_log.h"

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// "12.3 ms" of microseconds, appended.
void AppendMilliseconds(std::string& out, std::int64_t microseconds) {
    const auto tenths = microseconds / 100;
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

// What a record of the log shows; its head is the local time in
// milliseconds since 1970 and a value of the kind, its payload the bytes.
enum class Shown : unsigned char {
    Note,           // "-- " and the text
    Sent,           // the message with its CR LF
    ReceivedLine,   // value: the bytes in all; payload: the first of them
    ReceivedPart,   // the same of bytes without a line end
    LineEndBefore,  // the LF of a line logged before it came
    Ack,            // value: microseconds since the last list line
    StrayAck,       // no list line sent in this opening
    Eot,
};
constexpr std::size_t RecordHead = 17;

// Digits of value, width of them with leading zeros.
char* PutDigits(char* to, std::int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) to[i] = static_cast<char>('0' + value % 10);
    return to + width;
}

// "2026-12-24 14:03:05.123 " of local milliseconds: by arithmetic alone (no
// time zone look-up: a signal's write renders too). The text of a second is
// kept for the next record of the same second, by each thread for itself (a
// signal's write on a thread ends the program, so what it leaves in the
// thread's text is never used again).
void AppendStamp(std::string& out, std::int64_t localMs) {
    using namespace std::chrono;
    const std::int64_t seconds = localMs >= 0 ? localMs / 1000 : (localMs - 999) / 1000;
    const std::int64_t ms = localMs - seconds * 1000;
    constexpr std::size_t SecondLength = 20;  // "2026-12-24 14:03:05."
    thread_local std::int64_t keptSecond = INT64_MIN;
    thread_local char kept[SecondLength];
    if (seconds != keptSecond) {
        keptSecond = INT64_MIN;
        const std::int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
        const std::int64_t ofDay = seconds - day * 86400;
        const year_month_day date{sys_days{days{day}}};
        char* to = PutDigits(kept, std::clamp(static_cast<int>(date.year()), 0, 9999), 4);
        *to++ = '-';
        to = PutDigits(to, static_cast<unsigned>(date.month()), 2);
        *to++ = '-';
        to = PutDigits(to, static_cast<unsigned>(date.day()), 2);
        *to++ = ' ';
        to = PutDigits(to, ofDay / 3600, 2);
        *to++ = ':';
        to = PutDigits(to, ofDay / 60 % 60, 2);
        *to++ = ':';
        to = PutDigits(to, ofDay % 60, 2);
        *to = '.';
        keptSecond = seconds;
    }
    char stamp[SecondLength + 4];
    std::memcpy(stamp, kept, SecondLength);
    PutDigits(stamp + SecondLength, ms, 3);
    stamp[SecondLength + 3] = ' ';
    out.append(stamp, sizeof stamp);
}

// The line of a record. Reads the record and the vocabulary alone.
void RenderRecord(const void* context, std::string_view record, std::string& out) {
    const auto& vocabulary = *static_cast<const WireVocabulary*>(context);
    std::int64_t localMs = 0;
    std::int64_t value = 0;
    std::memcpy(&localMs, record.data(), 8);
    std::memcpy(&value, record.data() + 8, 8);
    const auto shown = static_cast<Shown>(record[16]);
    const std::string_view payload = record.substr(RecordHead);
    AppendStamp(out, localMs);
    const auto received = [&](std::string_view tooLong) {
        out += "RX ";
        AppendWireHex(out, payload);
        out += "  ";
        if (static_cast<std::size_t>(value) <= payload.size()) return true;
        out += "... ";
        out += std::to_string(value);
        out += " bytes in all";
        out += tooLong;
        return false;
    };
    switch (shown) {
    case Shown::Note:
        out += "-- ";
        out += payload;
        break;
    case Shown::Sent: {
        std::string_view body = payload;
        if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
        out += "TX ";
        AppendWireHex(out, payload);
        out += "  ";
        if (vocabulary.nameSent) vocabulary.nameSent(out, body);
        else AppendWireQuoted(out, body);
        break;
    }
    case Shown::ReceivedLine:
        if (received(", a line too long to show")) {
            // The device's LF are no part of a line.
            std::string_view text = payload;
            while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
            char clean[WireLog::BytesShownPerMessage];
            std::size_t kept = 0;
            for (const char c : text)
                if (c != '\n' && kept < sizeof clean) clean[kept++] = c;
            text = std::string_view(clean, kept);
            if (vocabulary.nameReceivedLine) vocabulary.nameReceivedLine(out, text);
            else AppendWireQuoted(out, text);
        }
        break;
    case Shown::ReceivedPart:
        if (received(" without a line end")) out += "Unknown";
        break;
    case Shown::LineEndBefore:
        out += "RX 0A  the line end of the line before";
        break;
    case Shown::Ack:
    case Shown::StrayAck:
    case Shown::Eot: {
        const char byte = shown == Shown::Eot ? vocabulary.eot : vocabulary.ack;
        out += "RX ";
        AppendWireHex(out, std::string_view(&byte, 1));
        out += "  ";
        if (shown == Shown::Eot) {
            out += "EOT";
        } else if (shown == Shown::Ack) {
            // Every ACK with its time since the last list line: which one
            // counted is the acknowledgement wait's to say (its notes).
            out += "ACK after ";
            AppendMilliseconds(out, value);
        } else {
            out += "ACK (no list line sent)";
        }
        break;
    }
    }
    out += '\n';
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
    record_.reserve(WireLogSink::LongestRecord);
    sink_ = std::make_unique<WireLogSink>(std::move(fd), [this] { Quiet(); }, &RenderRecord, &vocabulary_);
}

WireLog::~WireLog() {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    ReportHidden();
    sink_->Flush();
}

// The time of the record to come, local, in milliseconds. One clock is read
// a message, the monotonic one, which the acknowledgement's latency needs
// too; the time of day is worked out from it by an offset taken from the
// real-time clock (and the time zone's from UTC) at most once a second, so
// that a set clock shows within a second. The text of the time is the
// renderer's.
void WireLog::Stamp() {
    // A line finished by the writer's tick carries the time its CR came.
    now_ = std::exchange(stampAtCr_, false) ? crAt_ : SteadyClock::now();
    if (now_ - offsetTakenAt_ >= std::chrono::seconds(1)) {
        wallOffset_ = std::chrono::system_clock::now().time_since_epoch() - now_.time_since_epoch();
        offsetTakenAt_ = now_;
        const time_t second = static_cast<time_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch() + wallOffset_).count());
        std::tm local{};
        ::localtime_r(&second, &local);
        zoneOffsetMs_ = static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
    }
    localMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch() + wallOffset_).count() +
               zoneOffsetMs_;
}

void WireLog::Emit(unsigned char shown, std::int64_t value, std::string_view payload) {
    char head[RecordHead];
    std::memcpy(head, &localMs_, 8);
    std::memcpy(head + 8, &value, 8);
    head[16] = static_cast<char>(shown);
    record_.assign(head, RecordHead);
    record_.append(payload);
    if (record_.size() <= WireLogSink::LongestRecord) {
        sink_->AppendRecord(record_);
        return;
    }
    // A long one (a note, a long message) is rendered at once.
    std::string line;
    RenderRecord(&vocabulary_, record_, line);
    sink_->Append(line);
}

void WireLog::Event(std::string_view text) {
    Stamp();
    Emit(static_cast<unsigned char>(Shown::Note), 0, text);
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
    const std::string text = std::to_string(hiddenMessages_) + " more messages received and not shown (" +
                             std::to_string(hiddenBytes_) + " bytes): the log is not whole here";
    Stamp();
    Emit(static_cast<unsigned char>(Shown::Note), 0, text);
    hiddenMessages_ = 0;
    hiddenBytes_ = 0;
}

void WireLog::EndRun() {
    ReportHidden();
    runMessages_ = 0;
}

void WireLog::FlushPending() {
    if (afterCr_) {
        EndLine();
        return;
    }
    if (pendingCount_ == 0) return;
    if (CountReceived(pendingCount_)) {
        Stamp();
        Emit(static_cast<unsigned char>(Shown::ReceivedPart), static_cast<std::int64_t>(pendingCount_), pending_);
    }
    pending_.clear();
    pendingCount_ = 0;
}

void WireLog::EndLine() {
    afterCr_ = false;
    if (CountReceived(pendingCount_)) {
        Stamp();
        Emit(static_cast<unsigned char>(Shown::ReceivedLine), static_cast<std::int64_t>(pendingCount_), pending_);
    }
    pending_.clear();
    pendingCount_ = 0;
}

void WireLog::Sent(std::string_view bytes) {
    std::lock_guard<SpinLock> hold(sink_->Lock());
    FlushPending();
    EndRun();
    lineEndedByTime_ = false;
    Stamp();
    Emit(static_cast<unsigned char>(Shown::Sent), 0, bytes);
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
                Stamp();
                Emit(static_cast<unsigned char>(Shown::LineEndBefore), 0, {});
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
            Stamp();
            if (c == vocabulary_.eot) {
                Emit(static_cast<unsigned char>(Shown::Eot), 0, {});
            } else if (listLineSent_) {
                Emit(static_cast<unsigned char>(Shown::Ack), 0 + std::chrono::duration_cast<std::chrono::microseconds>(now_ - listLineSentAt_).count(), {});
                ackAwaited_ = false;
            } else {
                Emit(static_cast<unsigned char>(Shown::StrayAck), 0, {});
            }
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
    // Logged before the send, so a failing one still shows its TX line above the mark, and an
    // ACK's latency includes the time spent sending.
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
        // Send and BytesWaiting share failed_, so repeated polling of a dead line adds one mark
        // only, while the caller still gets each exception.
        if (!std::exchange(failed_, true))
            log_->Mark(failure.Number() == Failure::DeviceIoError ? "the line went away (57)"
                                                                  : "the line failed (" + std::to_string(failure.Number()) + ")");
        throw;
    }
}

std::string WireLogDevice::Receive(std::size_t count) {
    // Bytes are logged when the program takes them, so times and latencies include any wait before
    // this call.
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
