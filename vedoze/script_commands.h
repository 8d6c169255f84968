// The commands that run without the screen: `pvzade send | fetch | key |
// check`. They drive the very transfers of the screen's keys; only the
// front end differs: progress and failures go to stderr, the outcome to the
// exit status.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vedoze/device_link.h"
#include "vedoze/program_state.h"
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

// One remote-control command by its name in the command table, lower case
// with hyphens ("wipe-on", "delete-all"); "standard" takes 25, 30, 24 or drop.
struct KeyCommand {
    CommandCode code;
    int standardChoice = 0;  // 1 to 4 for CmdStandard
};
// Reads the names in turn; nullopt (and the bad word in badWord) when one is unknown.
std::optional<std::vector<KeyCommand>> ParseKeyCommands(const std::vector<std::string>& words, std::string& badWord);
// Sends one as the command loop does.
void SendKeyCommand(ProgramState& state, const KeyCommand& command);

// What stderr shows of a transfer: every report with file and line, a
// progress line while stderr is a terminal, one summary line per file. It
// is the transfers' front end and the error trap's message handler while it
// lives.
class CommandFrontEnd : public TransferFrontEnd {
public:
    CommandFrontEnd(std::ostream& errors, bool progressLine, bool quiet);
    ~CommandFrontEnd() override;
    CommandFrontEnd(const CommandFrontEnd&) = delete;
    CommandFrontEnd& operator=(const CommandFrontEnd&) = delete;

    // A file begins: the name shown, its kind, the list lines it will give (0: not known).
    void BeginFile(const std::string& shownName, TransferKind kind, std::size_t total);
    // It ended: the summary line ("sent" or "received").
    void EndFile(const char* verb);

    void LineRead(const std::string& line) override;
    void Ended(const std::string& message) override;

    // The wire, as the counting line sees it.
    void ListLineSent();
    void LinesReceived(std::size_t count);

    void Report(const std::string& message, int status);
    void ReportFailure(int number);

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
    std::size_t lineNumber_ = 0;
    std::size_t lines_ = 0;
    std::size_t linesInAll_ = 0;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point shown_{};
    bool progressShown_ = false;
    bool noAnswer_ = false;
    int status_ = 0;
};

// From now on the ports opened on the installed platform tell the front end
// of each list line sent and, after an upload request, each line received.
void CountLinesOnTheLine(CommandFrontEnd& frontEnd);

// One file sent on the installed platform: currentFile holds its DOS name
// on the drive, the settings are in state, and the EDL's send log goes to
// sendLogName.
void SendFile(ProgramState& state, TransferKind kind, const std::string& sendLogName);

// When argv[1] names a command: runs it and gives its exit status.
// Otherwise nullopt, and the full-screen program starts.
std::optional<int> RunScriptCommand(int argc, char** argv);

}  // namespace pv
