// The wire log: every message on the serial line, both ways, one line each
// with the time to the millisecond, in the readable form of the device
// simulator's log (hex bytes, then what they mean). Each acknowledgement
// carries its latency since the list line went out; openings, reopenings,
// time-outs and hang-ups are marked. It sits between the program and the
// line as a SerialDevice of its own, so the transfers do not know of it.
//
// The log is bounded: a device that floods the line with bytes that are no
// message is logged as a count of bytes, not byte by byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/backends.h"
#include "platform/unique_fd.h"

namespace pv {

// What the protocol calls its bytes, given by the program that speaks it.
struct WireVocabulary {
    // A message the PC sends, without its CR LF.
    std::function<std::string(std::string_view)> nameSent;
    // A line the device sends, without its CR.
    std::function<std::string(std::string_view)> nameReceivedLine;
    unsigned char listLineCode = 0;  // an acknowledgement's latency counts from a message of this code
    char ack = 0;
    char eot = 0;
};

class WireLog {
public:
    // Appends to the file, made when missing, never through a link (75
    // raised for a link, a folder or a pipe at the name, as for any file
    // the program writes).
    WireLog(const std::filesystem::path& file, WireVocabulary vocabulary);
    ~WireLog();
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    void Sent(std::string_view bytes);
    void Received(std::string_view bytes);
    // A line opened (the first time, or once more: a reopening), or failed to.
    void Opened(const std::string& port);
    void OpenFailed(const std::string& port, int failure);
    void Closed();
    // An event of the callers': "no acknowledgement within 2 s", a hang-up.
    void Mark(const std::string& event);

    // After this many received bytes that are no message, only their count is logged.
    static constexpr std::size_t BytesShownPerMessage = 256;
    // A flood is counted in lines of this many bytes.
    static constexpr std::size_t FloodLineBytes = 1 << 20;
    // Lines reach the file at least this often, and at every mark, opening,
    // close and failure.
    static constexpr double FlushSeconds = 0.1;
    static constexpr std::size_t FlushBytes = 64 * 1024;

private:
    void Write(const std::string& text);  // one line with its time
    void Flush();
    void FlushPending();                  // bytes received that are no whole message yet
    void EndLine();                       // a CR (and maybe its LF) ended a received line

    UniqueFd fd_;
    std::string buffer_;  // lines not yet written
    std::chrono::steady_clock::time_point flushedAt_ = std::chrono::steady_clock::now();
    WireVocabulary vocabulary_;
    int opens_ = 0;
    std::string pending_;              // the first BytesShownPerMessage bytes of it
    std::size_t pendingCount_ = 0;     // all of it
    bool afterCr_ = false;             // a CR ended a line: an LF may still belong to it
    bool ackAwaited_ = false;
    std::chrono::steady_clock::time_point listLineSentAt_{};
};

// The decorator: passes everything on to the line and tells the log.
class WireLogDevice : public SerialDevice {
public:
    WireLogDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<WireLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    ~WireLogDevice() override { log_->Closed(); }
    void Send(const std::string& bytes) override;
    std::size_t BytesWaiting() override;
    std::string Receive(std::size_t count) override;
    int WaitHandle() const override { return inner_->WaitHandle(); }
    std::size_t Stored() override { return inner_->Stored(); }
    void NoteReadable() override { inner_->NoteReadable(); }
    bool DrainOutput() override { return inner_->DrainOutput(); }
    void Note(const std::string& event) override {
        log_->Mark(event);
        inner_->Note(event);
    }

private:
    std::unique_ptr<SerialDevice> inner_;
    std::shared_ptr<WireLog> log_;
    bool failed_ = false;  // a failure of the line is marked once
};

class WireLogOpener : public SerialOpener {
public:
    WireLogOpener(std::unique_ptr<SerialOpener> inner, std::shared_ptr<WireLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) override;

private:
    std::unique_ptr<SerialOpener> inner_;
    std::shared_ptr<WireLog> log_;
};

}  // namespace pv
