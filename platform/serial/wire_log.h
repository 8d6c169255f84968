// The wire log: every message on the serial line, both ways, one line each
// with the time to the millisecond, in the readable form of the device
// simulator's log (hex bytes, then what they mean). Each acknowledgement
// carries its time since the last list line went out (the log judges none:
// which one counted is the acknowledgement wait's to say, in its notes); openings (with the
// device), reopenings, time-outs, hang-ups and the callers' notes are
// marked. It sits between the program and the line as a SerialDevice of its
// own, so the transfers do not know of it.
//
// The log is the evidence of what went over the line, so it is whole: each
// message is in the file within WireLogSink::FlushSeconds or so of its last
// byte, even when nothing follows it, and what is buffered is written out
// on a signal or a crash (wire_log_sink.h).
//
// The log is bounded: a device that floods the line with bytes that are no
// message is logged as a count of bytes, not byte by byte; past
// MessagesShownPerRun messages received without anything sent between (a
// list without end), count lines stand for what is left out, so the log
// says where it is not whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/backends.h"

namespace pv {

class WireLogSink;

// What the protocol calls its bytes, given by the program that speaks it.
// The namers append to the text they are given.
struct WireVocabulary {
    // A message the PC sends, without its CR LF.
    void (*nameSent)(std::string& out, std::string_view body) = nullptr;
    // A line the device sends, without its CR.
    void (*nameReceivedLine)(std::string& out, std::string_view text) = nullptr;
    unsigned char listLineCode = 0;  // an acknowledgement's latency counts from a message of this code
    char ack = 0;
    char eot = 0;
};

class WireLog {
public:
    // After this many received bytes that are no message, only their count is logged.
    static constexpr std::size_t BytesShownPerMessage = 256;
    // A flood is counted in lines of this many bytes.
    static constexpr std::size_t FloodLineBytes = 1 << 20;
    // Messages received one after another with nothing sent between: shown
    // up to this many (more than any real list), then counted in lines of
    // MessagesPerCountLine.
    static constexpr std::size_t MessagesShownPerRun = 200000;
    static constexpr std::size_t MessagesPerCountLine = 100000;
    // A received line that waits only for a possible LF after its CR, and
    // bytes that no more follow, are logged once a whole tick of the sink's
    // writer (WireLogSink::FlushSeconds) has passed without another byte.

    // Appends to the file, made when missing, never through a link (75
    // raised for a link, a folder or a pipe at the name, as for any file
    // the program writes).
    // The bound of a run and the size of its count lines can be made
    // smaller (for the tests).
    WireLog(const std::filesystem::path& file, WireVocabulary vocabulary,
            std::size_t messagesShownPerRun = MessagesShownPerRun,
            std::size_t messagesPerCountLine = MessagesPerCountLine);
    ~WireLog();
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    void Sent(std::string_view bytes);
    void Received(std::string_view bytes);
    // A line opened (the first time, or once more: a reopening) on a device
    // ("/dev/ttyUSB0 (set by PVZADE_COM1)"; empty when not known), or
    // failed to, and why.
    void Opened(const std::string& port, const std::string& device = {});
    void OpenFailed(const std::string& port, int failure, const std::string& why = {});
    void Closed();
    // An event of the callers': "no acknowledgement within 2 s", a hang-up,
    // a stray acknowledgement dropped. Line ends in it are written as blanks.
    void Mark(const std::string& event);

private:
    // With the sink's lock held.
    void Stamp();                       // the time of the record to come
    // A record of what is shown (a kind of the log's own), its value and
    // its bytes, to the sink; the writer renders it.
    void Emit(unsigned char shown, std::int64_t value, std::string_view payload);
    void Event(std::string_view text);  // "-- text", written out at once
    void FlushPending();                // bytes received that are no whole message yet
    void EndLine();                     // a CR (and maybe its LF) ended a received line
    bool CountReceived(std::size_t bytes);  // one more message of the run; false: not to be shown
    void ReportHidden();                // the count line of what was left out
    void EndRun();                      // something sent or marked: a new run begins
    void Quiet();                       // the writer's tick: finish what only waits for time

    WireVocabulary vocabulary_;
    std::string record_;  // the record being made
    std::chrono::steady_clock::time_point now_{};  // of the record being made
    std::int64_t localMs_ = 0;                     // the same, local, in milliseconds since 1970
    std::chrono::steady_clock::time_point offsetTakenAt_{};
    std::chrono::system_clock::duration wallOffset_{};
    std::int64_t zoneOffsetMs_ = 0;
    int opens_ = 0;
    std::string pending_;              // the first BytesShownPerMessage bytes of it
    std::size_t pendingCount_ = 0;     // all of it
    bool receivedSinceTick_ = false;   // bytes came since the writer last looked
    bool afterCr_ = false;             // a CR ended a line: an LF may still belong to it
    bool lineEndedByTime_ = false;     // a line was logged before its LF came
    std::chrono::steady_clock::time_point crAt_{};  // when the last CR came
    bool stampAtCr_ = false;           // the next line is stamped with crAt_
    bool ackAwaited_ = false;          // for the close's word: no ACK since the last list line
    bool listLineSent_ = false;        // in this opening: an ACK's latency counts from the last one
    std::chrono::steady_clock::time_point listLineSentAt_{};
    std::size_t shownPerRun_;
    std::size_t perCountLine_;
    std::size_t runMessages_ = 0;      // received since the last thing sent or marked
    std::size_t hiddenMessages_ = 0;   // of them left out and not yet counted in a line
    std::size_t hiddenBytes_ = 0;
    std::unique_ptr<WireLogSink> sink_;  // last: its writer stops before the rest goes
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
    std::string Name() const override { return inner_->Name(); }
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
