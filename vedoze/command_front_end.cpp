/*
 * Turns what happens during a transfer into text on the error stream and an exit status. A wrapper
 * around the serial opener wraps each device it opens; these devices count lines as bytes pass and
 * call the front end, which redraws its progress line. Failures come in through the error trap's
 * message handler and reach Report, which keeps the highest status. BeginFile resets the per-file
 * state, EndFile prints the summary, and Resumed takes a lost line back out of the status before a
 * rerun.
 */
#include "vedoze/command_front_end.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>

#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "vedoze/downloads.h"
#include "vedoze/protocol.h"
#include "veziv1/error_messages.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The progress line is redrawn at most this often.
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Passes everything on and tells the front end what went by: each list line
// sent, and after an upload request each line received.
class CountingDevice : public SerialDevice {
public:
    CountingDevice(std::unique_ptr<SerialDevice> inner, CommandFrontEnd& frontEnd)
        : inner_(std::move(inner)), frontEnd_(frontEnd) {}
    void Send(const std::string& bytes) override {
        // Sent first, so a send that throws is not counted. Only the first byte is looked at, so
        // one call counts as one list line at most.
        inner_->Send(bytes);
        if (bytes.empty()) return;
        const auto code = static_cast<unsigned char>(bytes[0]);
        if (code == CmdListLine) frontEnd_.ListLineSent();
        // Stays set for the life of this device; a reopened port gets a new device that starts at
        // false.
        if (code == CmdUploadRequest) receiving_ = true;
    }
    std::size_t BytesWaiting() override { return inner_->BytesWaiting(); }
    std::string Receive(std::size_t count) override {
        std::string bytes = inner_->Receive(count);
        // Counting CR rather than reads keeps a split line right: "AB\rC" and then "D\r" give one
        // line each.
        if (receiving_) frontEnd_.LinesReceived(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), CR)));
        return bytes;
    }
    int WaitHandle() const override { return inner_->WaitHandle(); }
    std::size_t Stored() override { return inner_->Stored(); }
    void NoteReadable() override { inner_->NoteReadable(); }
    void Note(const std::string& event) override { inner_->Note(event); }

private:
    std::unique_ptr<SerialDevice> inner_;
    CommandFrontEnd& frontEnd_;
    bool receiving_ = false;
};

class CountingOpener : public SerialOpener {
public:
    CountingOpener(std::unique_ptr<SerialOpener> inner, CommandFrontEnd& frontEnd)
        : inner_(std::move(inner)), frontEnd_(frontEnd) {}
    std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) override {
        return std::make_unique<CountingDevice>(inner_->Open(portAndSettings, blockLength), frontEnd_);
    }

private:
    std::unique_ptr<SerialOpener> inner_;
    CommandFrontEnd& frontEnd_;
};

}  // namespace

TransferKind KindForFile(const std::string& name) {
    // Only the last extension counts, in either case: CUT.EDL is an EDL, cut.edl.txt a text, and a
    // file named just .pv has no extension and is a text too.
    const std::string extension = LowerAscii(fs::path(name).extension().string());
    if (extension == ".edl") return TransferKind::Edl;
    if (extension == ".pv") return TransferKind::List;
    return TransferKind::Text;
}

int StatusForFailure(int number) {
    switch (number) {
    case Failure::FileNotFound:
    case Failure::BadFileMode:
    case Failure::FileAlreadyOpen:
    case Failure::FileAlreadyExists:
    case Failure::DiskFull:
    case Failure::InputPastEnd:
    case Failure::BadFileName:
    case Failure::TooManyFiles:
    case Failure::PermissionDenied:
    case Failure::DiskNotReady:
    case Failure::DiskMediaError:
    case Failure::PathFileAccessError:
    case Failure::PathNotFound:
        return ExitStatus::FileTrouble;
    default:
        return ExitStatus::Failed;
    }
}

CommandFrontEnd::CommandFrontEnd(std::ostream& errors, bool progressLine, bool quiet)
    : errors_(errors), progressLine_(progressLine), quiet_(quiet), scope_(*this) {
    // The handler captures this, so the destructor must take it out again. It sets none rather
    // than the one before, so two front ends must not overlap.
    Trap().SetMessageHandler([this](int number) { ReportFailure(number); });
}

CommandFrontEnd::~CommandFrontEnd() {
    ClearProgress();
    Trap().SetMessageHandler(nullptr);
}

// status_ and linesInAll_ are left alone because they run over all files of the command.
void CommandFrontEnd::BeginFile(const std::string& shownName, TransferKind kind, std::size_t total) {
    file_ = shownName;
    kind_ = kind;
    total_ = total;
    bytesRead_ = 0;
    bytesTotal_ = 0;
    lineNumber_ = 0;
    lines_ = 0;
    started_ = SteadyClock::now();
    noAnswer_ = false;
    lossSeen_ = false;
    replayUntil_ = 0;
    reopens_ = 0;
    ShowProgress(true);
}

void CommandFrontEnd::Resumed() {
    status_ = statusBeforeLoss_;
    lossSeen_ = false;
    noAnswer_ = false;
    replayUntil_ = std::max(replayUntil_, lossLine_);
    lineNumber_ = 0;
    ++reopens_;
}

void CommandFrontEnd::EndFile(const char* verb) {
    ClearProgress();
    if (quiet_) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", SecondsSince(started_));
    errors_ << file_ << ": " << lines_ << " lines " << verb << " in " << seconds << " s";
    if (reopens_ > 0) errors_ << "; the line was reopened " << reopens_ << (reopens_ == 1 ? " time" : " times");
    errors_ << "\n" << std::flush;
}

void CommandFrontEnd::LineRead(const std::string& line) {
    ++lineNumber_;
    // The screen shows "No Code" under a timecode that breaks off at a letter.
    if (kind_ == TransferKind::Text && ScanTimecode(line).noCode) Report("No Code", ExitStatus::Failed);
}

void CommandFrontEnd::Ended(const std::string& message) {
    // Other closing messages, such as "Hit any key", leave the status alone. After a noted loss
    // the time-out is only its consequence and is dropped.
    if (message != NoAnswerMessage || lossSeen_) return;
    noAnswer_ = true;
    Report(message, ExitStatus::Failed);
}

void CommandFrontEnd::FileProgress(std::uint64_t bytesRead, std::uint64_t bytesTotal) {
    bytesRead_ = bytesRead;
    bytesTotal_ = bytesTotal;
}

void CommandFrontEnd::ListLineSent() {
    ++lines_;
    ++linesInAll_;
    ShowProgress(false);
}

void CommandFrontEnd::LinesReceived(std::size_t count) {
    if (count == 0) return;
    lines_ += count;
    linesInAll_ += count;
    ShowProgress(false);
}

void CommandFrontEnd::Report(const std::string& message, int status) {
    if (lineNumber_ > 0 && lineNumber_ <= replayUntil_) return;  // told before the line went away
    ClearProgress();
    errors_ << "pvzade: ";
    if (!file_.empty()) {
        errors_ << file_ << ":";
        if (lineNumber_ > 0) errors_ << lineNumber_ << ":";
        errors_ << " ";
    }
    errors_ << message << "\n" << std::flush;
    // The highest number wins: FileTrouble (4) stays when a later file only gives Failed (1).
    status_ = std::max(status_, status);
}

void CommandFrontEnd::ReportFailure(int number) {
    if (waitOnLoss_ && number == Failure::DeviceIoError) {
        if (lossSeen_) return;
        // Taken before Report raises the status to Failed, so that Resumed can put it back.
        statusBeforeLoss_ = status_;
        lossLine_ = lineNumber_;
        Report("the line went away; waiting for it to come back", ExitStatus::Failed);
        lossSeen_ = true;
        return;
    }
    if (lossSeen_) return;  // what follows from the loss (the failed wait) is the loss itself
    Report(ErrorMessageText(number), StatusForFailure(number));
}

void CommandFrontEnd::ShowProgress(bool force) {
    if (!progressLine_) return;
    const auto now = SteadyClock::now();
    if (!force && now - shown_ < ProgressInterval) return;
    shown_ = now;
    const double elapsed = SecondsSince(started_);
    const double rate = elapsed > 0 ? static_cast<double>(lines_) / elapsed : 0.0;
    char text[160];
    if (total_ > 0) {
        // 50 of 200 lines in 5 s make 10 lines/s and 15 s left. The comparison keeps the unsigned
        // difference from wrapping when lines_ passes total_.
        const double left = rate > 0 ? static_cast<double>(total_ > lines_ ? total_ - lines_ : 0) / rate : 0.0;
        std::snprintf(text, sizeof text, "%zu of %zu lines, %.0f lines/s, %.0f s left", lines_, total_, rate, left);
    } else if (bytesTotal_ > 0) {
        // The time left goes by the share of the file read so far.
        const double share = static_cast<double>(bytesRead_) / static_cast<double>(bytesTotal_);
        // A quarter read after 10 s gives 10 * 0.75 / 0.25 = 30 s left. More bytes read than the
        // total would make this negative, which is shown as 0.
        const double left = share > 0 ? elapsed * (1.0 - share) / share : 0.0;
        std::snprintf(text, sizeof text, "%zu lines, %llu of %llu bytes, %.0f lines/s, %.0f s left", lines_,
                      static_cast<unsigned long long>(bytesRead_), static_cast<unsigned long long>(bytesTotal_), rate,
                      left < 0 ? 0.0 : left);
    } else {
        std::snprintf(text, sizeof text, "%zu lines, %.0f lines/s", lines_, rate);
    }
    // No newline: CR goes back to the start of the line, and the escape code erases what a longer
    // text left over.
    errors_ << "\r" << file_ << ": " << text << "\x1b[K" << std::flush;
    progressShown_ = true;
}

void CommandFrontEnd::ClearProgress() {
    if (!progressShown_) return;
    errors_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

void CountLinesOnTheLine(CommandFrontEnd& frontEnd) {
    // The installed opener is moved into the wrapper before the slot is filled again. A second
    // call would wrap the wrapper and count each line twice.
    Backends().serial = std::make_unique<CountingOpener>(std::move(Backends().serial), frontEnd);
}

}  // namespace pv
