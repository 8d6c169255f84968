#include "platform/serial/wire_log.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "platform/dos/output_file.h"
#include "platform/dos/text_file.h"
#include "platform/host_errors.h"
#include "platform/platform_error.h"
#include "platform/serial/wire_text.h"

namespace pv {

namespace {

// Appends "2026-12-24 14:03:05.123" (local time). The date and the time of
// day are worked out once a second and the milliseconds by hand: localtime
// and printf would be the dearest part of a log line.
void AppendTimestamp(std::string& out) {
    static time_t shownSecond = -1;
    static char shown[32];
    timeval now{};
    ::gettimeofday(&now, nullptr);
    if (now.tv_sec != shownSecond) {
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S.", &local);
        shownSecond = now.tv_sec;
    }
    out += shown;
    const auto ms = static_cast<int>(now.tv_usec / 1000);
    out += static_cast<char>('0' + ms / 100);
    out += static_cast<char>('0' + ms / 10 % 10);
    out += static_cast<char>('0' + ms % 10);
}

// "12.3 ms" of a duration.
std::string Milliseconds(std::chrono::steady_clock::duration elapsed) {
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 100;
    return std::to_string(tenths / 10) + "." + static_cast<char>('0' + tenths % 10) + " ms";
}

}  // namespace

WireLog::WireLog(const std::filesystem::path& file, WireVocabulary vocabulary) : vocabulary_(std::move(vocabulary)) {
    int error = 0;
    fd_ = OpenForWriting(file, false, error);
    if (fd_.Get() < 0) RaiseError(FailureForHostError(error, HostOperation::Create));
    // One of the run's files from now on: no list or log is written into it.
    AddRunOutput(fd_.Get());
}

WireLog::~WireLog() {
    FlushPending();
    Flush();
}

void WireLog::Write(const std::string& text) {
    AppendTimestamp(buffer_);
    buffer_ += ' ';
    buffer_ += text;
    buffer_ += '\n';
    // A write a message would cost as much as the message itself at full
    // speed: lines are gathered and written out at least every FlushSeconds.
    const auto now = std::chrono::steady_clock::now();
    if (buffer_.size() >= FlushBytes || now - flushedAt_ >= std::chrono::duration<double>(FlushSeconds)) Flush();
}

void WireLog::Flush() {
    flushedAt_ = std::chrono::steady_clock::now();
    if (buffer_.empty()) return;
    // A log that cannot be written must not stop a transfer: it just loses lines.
    WriteAll(fd_.Get(), buffer_.data(), buffer_.size());
    buffer_.clear();
}

void WireLog::FlushPending() {
    if (afterCr_) {
        EndLine();
        return;
    }
    if (pendingCount_ == 0) return;
    std::string text = "RX " + WireHex(pending_) + "  ";
    if (pendingCount_ > pending_.size())
        text += "... " + std::to_string(pendingCount_) + " bytes in all without a line end";
    else
        text += "Unknown";
    Write(text);
    pending_.clear();
    pendingCount_ = 0;
}

void WireLog::EndLine() {
    afterCr_ = false;
    std::string text;
    for (char c : pending_)
        if (c != '\r' && c != '\n') text += c;  // the device's LF are no part of a line
    std::string line = "RX " + WireHex(pending_) + "  ";
    if (pendingCount_ > pending_.size())
        line += "... " + std::to_string(pendingCount_) + " bytes in all, a line too long to show";
    else
        line += vocabulary_.nameReceivedLine ? vocabulary_.nameReceivedLine(text) : WireQuoted(text);
    Write(line);
    pending_.clear();
    pendingCount_ = 0;
}

void WireLog::Sent(std::string_view bytes) {
    FlushPending();
    std::string_view body = bytes;
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
    Write("TX " + WireHex(bytes) + "  " + (vocabulary_.nameSent ? vocabulary_.nameSent(body) : WireQuoted(body)));
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == vocabulary_.listLineCode) {
        ackAwaited_ = true;
        listLineSentAt_ = std::chrono::steady_clock::now();
    }
}

void WireLog::Received(std::string_view bytes) {
    for (const char c : bytes) {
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
            std::string text = "RX " + WireHex(std::string_view(&c, 1)) + "  ";
            if (c == vocabulary_.eot) {
                text += "EOT";
            } else if (ackAwaited_) {
                text += "ACK after " + Milliseconds(std::chrono::steady_clock::now() - listLineSentAt_);
                ackAwaited_ = false;
            } else {
                text += "ACK (no list line waiting)";
            }
            Write(text);
            continue;
        }
        if (pending_.size() < BytesShownPerMessage) pending_ += c;
        ++pendingCount_;
        if (c == '\r') afterCr_ = true;
        // A flood without line ends is logged as its count, a line a megabyte.
        if (pendingCount_ >= FloodLineBytes) FlushPending();
    }
}

void WireLog::Opened(const std::string& port) {
    FlushPending();
    ++opens_;
    Write(opens_ == 1 ? "-- opened " + port : "-- reopened " + port + " (open " + std::to_string(opens_) + ")");
    Flush();
}

void WireLog::OpenFailed(const std::string& port, int failure) {
    FlushPending();
    Write("-- open of " + port + " failed (" + std::to_string(failure) + ")");
    Flush();
}

void WireLog::Closed() {
    FlushPending();
    if (ackAwaited_) Write("-- closed with a list line not acknowledged");
    else Write("-- closed");
    ackAwaited_ = false;
    Flush();
}

void WireLog::Mark(const std::string& event) {
    FlushPending();
    Write("-- " + event);
    if (event.find("acknowledgement") != std::string::npos) ackAwaited_ = false;
    Flush();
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
        log_->Opened(port);
        return std::make_unique<WireLogDevice>(std::move(device), log_);
    } catch (const PlatformError& failure) {
        log_->OpenFailed(port, failure.Number());
        throw;
    }
}

}  // namespace pv
