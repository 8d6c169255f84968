#include "commands/command_front_end.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/platform_error.h"
#include "platform/terminal/headless_console.h"
#include "vedoze/downloads.h"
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

// The progress line in the width of the terminal, less its last column, so
// that an update never wraps onto a new row: the figures, fullest first,
// with room for at least a short name, the name shortened in its middle;
// at the last the whole line is cut. 0 columns: not known.
std::string FitProgress(const std::string& file, const std::vector<std::string>& figures, int columns) {
    if (columns <= 1) return file + ": " + figures.front();
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    constexpr std::size_t ShortestName = 8;
    for (const std::string& shown : figures) {
        if (shown.size() + 2 + ShortestName > room) continue;
        return ShortenInTheMiddle(file, room - shown.size() - 2) + ": " + shown;
    }
    return ShortenInTheMiddle(file + ": " + figures.back(), room);
}

bool IsLineFailure(int number) {
    return number == Failure::DeviceIoError || number == Failure::CommBufferOverflow ||
           number == Failure::DeviceTimeout || number == Failure::DeviceFault;
}

}  // namespace

TransferKind KindForFile(const std::string& name) {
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

void AddMessage(std::string& text, std::string_view message) {
    text += "pvzade: ";
    text += message;
    text += '\n';
}

void Tell(std::ostream& errors, const std::string& message) {
    std::string text;
    text.reserve(message.size() + 10);
    AddMessage(text, message);
    errors.write(text.data(), static_cast<std::streamsize>(text.size()));
    errors.flush();
}

std::string Graded(std::string_view cause, bool changesStatus) {
    std::string graded(changesStatus ? "error: " : "warning: ");
    graded += cause;
    return graded;
}

std::string CountOfLines(std::size_t count) { return std::to_string(count) + (count == 1 ? " line" : " lines"); }

std::string ShortenInTheMiddle(const std::string& text, std::size_t columns) {
    // The byte offsets where the characters begin (UTF-8 continuation bytes are 10xxxxxx).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= columns) return text;
    const std::string dots = "...";
    if (columns <= dots.size()) return text.substr(0, columns < starts.size() ? starts[columns] : text.size());
    const std::size_t kept = columns - dots.size();
    const std::size_t head = (kept + 1) / 2;
    const std::size_t tail = kept - head;
    return text.substr(0, starts[head]) + dots + text.substr(starts[starts.size() - tail]);
}

CommandFrontEnd::CommandFrontEnd(std::ostream& errors, bool progressLine, bool quiet)
    : errors_(errors), progressLine_(progressLine), quiet_(quiet), scope_(*this), columns_(ErrorStreamColumns) {
    Trap().SetMessageHandler([this](int number) { ReportFailure(number); });
}

CommandFrontEnd::~CommandFrontEnd() {
    ClearProgress();
    Trap().SetMessageHandler(nullptr);
}

void CommandFrontEnd::BeginFile(const std::string& shownName, TransferKind kind, std::size_t total) {
    file_ = shownName;
    kind_ = kind;
    fetching_ = false;
    total_ = total;
    bytesRead_ = 0;
    bytesTotal_ = 0;
    lineNumber_ = 0;
    fileCounts_ = {};
    started_ = SteadyClock::now();
    noAnswer_ = false;
    lossSeen_ = false;
    replayUntil_ = 0;
    reopens_ = 0;
    ShowProgress(true);
}

void CommandFrontEnd::BeginFetch(const std::string& shownName) {
    BeginFile(shownName, TransferKind::List, 0);
    fetching_ = true;
}

std::string CommandFrontEnd::CountText(const Counts& counts) const {
    if (fetching_) return CountOfLines(counts.stored) + " stored";
    return std::to_string(counts.acknowledged) + " of " + CountOfLines(counts.tried) + " acknowledged";
}

std::string CommandFrontEnd::CountInAll() const { return CountText(inAll_); }

void CommandFrontEnd::Resumed() {
    status_ = statusBeforeLoss_;
    lossSeen_ = false;
    noAnswer_ = false;
    replayUntil_ = std::max(replayUntil_, lossLine_);
    lineNumber_ = 0;
    ++reopens_;
    // The rerun counts the file again from its top, the lines acknowledged
    // before the loss among them (they are answered without going out).
    inAll_.tried -= fileCounts_.tried;
    inAll_.acknowledged -= fileCounts_.acknowledged;
    inAll_.stored -= fileCounts_.stored;
    fileCounts_ = {};
}

void CommandFrontEnd::EndFile() {
    ClearProgress();
    if (quiet_) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", SecondsSince(started_));
    std::string summary = file_ + ": " + CountText(fileCounts_) + " in " + seconds + " s";
    if (reopens_ > 0)
        summary += "; the line was reopened " + std::to_string(reopens_) + (reopens_ == 1 ? " time" : " times");
    Tell(errors_, summary);
}

void CommandFrontEnd::NotSent(const std::string& shownName) {
    ClearProgress();
    Tell(errors_, shownName + ": not sent");
}

void CommandFrontEnd::LineRead(const std::string& line) {
    ++lineNumber_;
    // The screen shows "No Code" under a timecode that breaks off at a letter.
    if (kind_ == TransferKind::Text && ScanTimecode(line).noCode)
        Report(Graded("No Code", true), ExitStatus::Failed);
}

void CommandFrontEnd::Ended(const std::string& message) {
    if (message == NoAnswerMessage && !lossSeen_) ReportNoAnswer();
}

void CommandFrontEnd::ReportNoAnswer(const std::string& detail) {
    noAnswer_ = true;
    std::string message = NoAnswerMessage;
    if (!port_.empty()) message += " (" + port_ + ")";
    if (!detail.empty()) message += ": " + detail;
    Report(message, ExitStatus::Failed);
}

void CommandFrontEnd::FileProgress(std::uint64_t bytesRead, std::uint64_t bytesTotal) {
    bytesRead_ = bytesRead;
    bytesTotal_ = bytesTotal;
}

void CommandFrontEnd::LineAnswered(bool acknowledged) {
    ++fileCounts_.tried;
    ++inAll_.tried;
    if (acknowledged) {
        ++fileCounts_.acknowledged;
        ++inAll_.acknowledged;
    }
    ShowProgress(false);
}

void CommandFrontEnd::LinesStored(std::size_t count) {
    fileCounts_.stored += count;
    inAll_.stored += count;
    ShowProgress(false);
}

void CommandFrontEnd::Report(const std::string& message, int status) {
    if (lineNumber_ > 0 && lineNumber_ <= replayUntil_) return;  // told before the line went away
    if (file_.empty()) return Say(message, status);
    std::string where = file_ + ":";
    if (lineNumber_ > 0) where += placeOfLine_ ? " " + placeOfLine_(lineNumber_) + ":" : std::to_string(lineNumber_) + ":";
    Say(where + " " + message, status);
}

void CommandFrontEnd::Say(const std::string& message, int status) {
    status_ = std::max(status_, status);
    if (quiet_ && status == ExitStatus::Done) return;
    // The progress line cleared and the message in the same write.
    std::string text;
    text.reserve(message.size() + 16);
    if (progressShown_) text = "\r\x1b[K";
    progressShown_ = false;
    AddMessage(text, message);
    errors_.write(text.data(), static_cast<std::streamsize>(text.size()));
    errors_.flush();
}

void CommandFrontEnd::ReportFailure(int number) {
    if (waitOnLoss_ && number == Failure::DeviceIoError) {
        if (lossSeen_) return;
        statusBeforeLoss_ = status_;
        lossLine_ = lineNumber_;
        Report("the line went away; waiting for it to come back", ExitStatus::Failed);
        lossSeen_ = true;
        return;
    }
    if (lossSeen_) return;  // what follows from the loss (the failed wait) is the loss itself
    // A line too long is reported at that line: it was never read (a send)
    // or never stored (a fetch), so the count stands at the line before it.
    // A fetch's other failures, too, concern the line that could not be stored.
    const std::size_t counted = lineNumber_;
    if (fetching_) lineNumber_ = fileCounts_.stored > 0 || number == Failure::OutOfStringSpace ? fileCounts_.stored + 1 : 0;
    else if (number == Failure::OutOfStringSpace) ++lineNumber_;
    std::string message = ErrorMessageText(number);
    // A failure of the line names the port and its device.
    if (IsLineFailure(number) && !port_.empty()) message += " (" + port_ + ")";
    Report(message, StatusForFailure(number));
    lineNumber_ = counted;
}

void CommandFrontEnd::ShowProgress(bool force) {
    if (!progressLine_) return;
    const auto now = SteadyClock::now();
    if (!force && now - shown_ < ProgressInterval) return;
    shown_ = now;
    const double elapsed = SecondsSince(started_);
    const std::size_t done = fetching_ ? fileCounts_.stored : fileCounts_.acknowledged;
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    // The figures, from the fullest to the barest.
    std::vector<std::string> figures;
    char rateText[64];
    std::snprintf(rateText, sizeof rateText, ", %.0f lines/s", rate);
    if (total_ > 0) {
        const double left = rate > 0 ? static_cast<double>(total_ > done ? total_ - done : 0) / rate : 0.0;
        char leftText[64];
        std::snprintf(leftText, sizeof leftText, ", %.0f s left", left);
        const std::string count = std::to_string(done) + " of " + CountOfLines(total_);
        figures = {count + rateText + leftText, count + leftText, count};
    } else if (bytesTotal_ > 0) {
        // The time left goes by the share of the file read so far.
        const double share = static_cast<double>(bytesRead_) / static_cast<double>(bytesTotal_);
        const double left = share > 0 ? elapsed * (1.0 - share) / share : 0.0;
        char leftText[64];
        std::snprintf(leftText, sizeof leftText, ", %.0f s left", left < 0 ? 0.0 : left);
        const std::string bytes = ", " + std::to_string(bytesRead_) + " of " + std::to_string(bytesTotal_) + " bytes";
        figures = {CountOfLines(done) + bytes + rateText + leftText, CountOfLines(done) + bytes + leftText,
                   CountOfLines(done) + leftText, CountOfLines(done)};
    } else {
        figures = {CountOfLines(done) + rateText, CountOfLines(done)};
    }
    const std::string text = "\r" + FitProgress(file_, figures, columns_ ? columns_() : 0) + "\x1b[K";
    errors_.write(text.data(), static_cast<std::streamsize>(text.size()));
    errors_.flush();
    progressShown_ = true;
}

void CommandFrontEnd::ClearProgress() {
    if (!progressShown_) return;
    errors_.write("\r\x1b[K", 4);
    errors_.flush();
    progressShown_ = false;
}
}  // namespace pv
