// What stderr shows of a command's transfer, and what its exit status says:
// every report with file and line, a progress line while stderr is a
// terminal, one summary line per file. Every message of the commands goes
// through Tell, so each begins "pvzade: ".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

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

// The one way a message of the commands reaches the user: "pvzade: " and
// the message, a line, in one write (so that two programs sharing stderr
// never mix inside a line).
void Tell(std::ostream& errors, const std::string& message);
// The same line added to text, for a caller that gathers several.
void AddMessage(std::string& text, std::string_view message);

// The cause of a line's report with its grade: "error: cause" when it
// changes the exit status, else "warning: cause".
std::string Graded(std::string_view cause, bool changesStatus);

// "1 line", "2 lines".
std::string CountOfLines(std::size_t count);

// The text cut to at most `columns` characters (UTF-8 counted by
// characters), the middle of it given up first: "/a/long/pa...ow.pv".
std::string ShortenInTheMiddle(const std::string& text, std::size_t columns);

// The transfers' front end and the error trap's message handler while it lives.
class CommandFrontEnd : public TransferFrontEnd {
public:
    CommandFrontEnd(std::ostream& errors, bool progressLine, bool quiet);
    ~CommandFrontEnd() override;
    CommandFrontEnd(const CommandFrontEnd&) = delete;
    CommandFrontEnd& operator=(const CommandFrontEnd&) = delete;

    // A file to send begins: the name shown, its kind, the list lines it will
    // give (0: not known; the progress line then goes by the bytes read of the
    // file's size).
    void BeginFile(const std::string& shownName, TransferKind kind, std::size_t total);
    // A fetch into the file shown so begins.
    void BeginFetch(const std::string& shownName);
    // The file ended: its summary line, "3 of 4 lines acknowledged" or "4 lines stored".
    void EndFile();
    // A file the run did not come to after a stop: "b.pv: not sent".
    void NotSent(const std::string& shownName);
    // The port in use, named in the reports that concern the device ("COM1, /dev/ttyS0").
    void SetPort(std::string description) { port_ = std::move(description); }
    // Where the width of the progress line comes from (the terminal's, asked at each redraw).
    void AskWidthWith(std::function<int()> columns) { columns_ = std::move(columns); }

    void LineRead(const std::string& line) override;
    void Ended(const std::string& message) override;
    void FileProgress(std::uint64_t bytesRead, std::uint64_t bytesTotal) override;
    // "No Answer from Video Parvane (COM1, /dev/ttyS0)" and what happened, at the line.
    void ReportNoAnswer(const std::string& detail = {});
    void LineAnswered(bool acknowledged) override;
    void LinesStored(std::size_t count) override;

    // How a report names a line of the file being sent: a timeline's EDL
    // names the clip of the line, not its number; empty for a file's line number.
    void NameLinesWith(std::function<std::string(std::size_t)> place) { placeOfLine_ = std::move(place); }
    // A report about the file (its name and line go in front) and one about
    // the command. With --quiet a report that leaves the status as it is
    // (status 0) is not shown.
    void Report(const std::string& message, int status);
    void Say(const std::string& message, int status);
    void ReportFailure(int number);

    // --wait: a line that goes away is waited for. Its loss is told once
    // and counts no more once the line is back (Resumed); a rerun of the
    // file tells nothing again of the lines it had reached.
    void WaitForLostLine() { waitOnLoss_ = true; }
    bool LineLost() const { return lossSeen_; }
    void Resumed();

    int Status() const { return status_; }
    bool NoAnswer() const { return noAnswer_; }
    // The whole run: "5 of 6 lines acknowledged" for sends, "4 lines stored" for a fetch.
    std::string CountInAll() const;

private:
    struct Counts {
        std::size_t tried = 0;
        std::size_t acknowledged = 0;
        std::size_t stored = 0;
    };
    std::string CountText(const Counts& counts) const;
    void ShowProgress(bool force);
    void ClearProgress();

    std::ostream& errors_;
    bool progressLine_;
    bool quiet_;
    TransferFrontEndScope scope_;
    std::function<int()> columns_;
    std::string port_;
    std::string file_;
    TransferKind kind_ = TransferKind::List;
    bool fetching_ = false;
    std::size_t total_ = 0;
    std::uint64_t bytesRead_ = 0;
    std::uint64_t bytesTotal_ = 0;
    std::size_t lineNumber_ = 0;
    std::function<std::string(std::size_t)> placeOfLine_;
    Counts fileCounts_;
    Counts inAll_;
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

}  // namespace pv
