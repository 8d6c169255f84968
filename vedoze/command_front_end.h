// What stderr shows of a command's transfer, and what its exit status says:
// every report with file and line, a progress line while stderr is a
// terminal, one summary line per file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "vedoze/transfer_front_end.h"

namespace pv {

namespace ExitStatus {
inline constexpr int Done = 0;
inline constexpr int Failed = 1;       // no answer, a bad line, the line went away
inline constexpr int Usage = 2;
inline constexpr int NoPort = 3;
inline constexpr int FileTrouble = 4;  // a file cannot be read or written
inline constexpr int Interrupted = 130;
}  // namespace ExitStatus

enum class TransferKind { Edl, List, Text };

// As the keys choose: ".EDL" an EDL, ".PV" a list, anything else a text.
TransferKind KindForFile(const std::string& name);

// The exit status a failure number of the error trap stands for.
int StatusForFailure(int number);

// The transfers' front end and the error trap's message handler while it lives.
class CommandFrontEnd : public TransferFrontEnd {
public:
    CommandFrontEnd(std::ostream& errors, bool progressLine, bool quiet);
    ~CommandFrontEnd() override;
    CommandFrontEnd(const CommandFrontEnd&) = delete;
    CommandFrontEnd& operator=(const CommandFrontEnd&) = delete;

    // A file begins: the name shown, its kind, the list lines it will give
    // (0: not known; the progress line then goes by the bytes read of the
    // file's size).
    void BeginFile(const std::string& shownName, TransferKind kind, std::size_t total);
    // It ended: the summary line ("sent" or "received").
    void EndFile(const char* verb);

    void LineRead(const std::string& line) override;
    void Ended(const std::string& message) override;
    void FileProgress(std::uint64_t bytesRead, std::uint64_t bytesTotal) override;

    // The wire, as the counting line sees it.
    void ListLineSent();
    void LinesReceived(std::size_t count);

    void Report(const std::string& message, int status);
    void ReportFailure(int number);

    // --wait: a line that goes away is waited for. Its loss is told once
    // and counts no more once the line is back (Resumed); a rerun of the
    // file tells nothing again of the lines it had reached.
    void WaitForLostLine() { waitOnLoss_ = true; }
    bool LineLost() const { return lossSeen_; }
    void Resumed();

    int Status() const { return status_; }
    bool NoAnswer() const { return noAnswer_; }
    std::size_t LinesThisFile() const { return lines_; }
    std::size_t LinesInAll() const { return linesInAll_; }

private:
    void ShowProgress(bool force);
    void ClearProgress();

    std::ostream& errors_;
    bool progressLine_;
    bool quiet_;
    TransferFrontEndScope scope_;
    std::string file_;
    TransferKind kind_ = TransferKind::List;
    std::size_t total_ = 0;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t bytesTotal_ = 0;
    std::size_t lineNumber_ = 0;
    std::size_t lines_ = 0;
    std::size_t linesInAll_ = 0;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point shown_{};
    bool progressShown_ = false;
    bool noAnswer_ = false;
    int status_ = 0;
    bool waitOnLoss_ = false;
    bool lossSeen_ = false;
    int statusBeforeLoss_ = 0;
    std::size_t lossLine_ = 0;     // the line being sent when the line went away
    std::size_t replayUntil_ = 0;  // a rerun is silent up to this line
    int reopens_ = 0;
};

// From now on the ports opened on the installed platform tell the front end
// of each list line sent and, after an upload request, each line received.
void CountLinesOnTheLine(CommandFrontEnd& frontEnd);

}  // namespace pv
