#include "platform/serial/wire_log.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "platform/dos/text_file.h"
#include "platform/host_errors.h"
#include "platform/platform_error.h"
#include "platform/serial/wire_text.h"

namespace pv {

namespace {

// "2026-12-24 14:03:05.123", local time.
std::string Timestamp() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(now.tv_usec / 1000));
    return text;
}

}  // namespace

WireLog::WireLog(const std::filesystem::path& file, WireVocabulary vocabulary) : vocabulary_(std::move(vocabulary)) {
    int error = 0;
    fd_ = OpenForWriting(file, false, error);
    if (fd_.Get() < 0) RaiseError(FailureForHostError(error, HostOperation::Create));
}

WireLog::~WireLog() { FlushPending(); }

void WireLog::Write(const std::string& text) {
    const std::string line = Timestamp() + " " + text + "\n";
    // A log that cannot be written must not stop a transfer: it just loses lines.
    WriteAll(fd_.Get(), line.data(), line.size());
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
                const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - listLineSentAt_);
                char figure[48];
                std::snprintf(figure, sizeof figure, "ACK after %.1f ms", static_cast<double>(latency.count()) / 1000.0);
                text += figure;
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
}

void WireLog::OpenFailed(const std::string& port, int failure) {
    FlushPending();
    Write("-- open of " + port + " failed (" + std::to_string(failure) + ")");
}

void WireLog::Closed() {
    FlushPending();
    if (ackAwaited_) Write("-- closed with a list line not acknowledged");
    else Write("-- closed");
    ackAwaited_ = false;
}

void WireLog::Mark(const std::string& event) {
    FlushPending();
    Write("-- " + event);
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
        log_->Opened(port);
        return std::make_unique<WireLogDevice>(std::move(device), log_);
    } catch (const PlatformError& failure) {
        log_->OpenFailed(port, failure.Number());
        throw;
    }
}

}  // namespace pv
