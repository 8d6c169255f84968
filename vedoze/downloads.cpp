#include "vedoze/downloads.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "vedoze/edl_lint.h"
#include "vedoze/edl_parser.h"
#include "vedoze/list_link.h"
#include "vedoze/transfer_front_end.h"
#include "veziv1/pick_lists.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void ShowClosingMessage(const std::string& text) { CurrentTransferFrontEnd().Ended(text); }

// The closing message of a download that ran to its end: the usual one,
// unless the Parvane acknowledged more often than lines were sent, which
// the operator must hear of (the count of acknowledged lines is wrong).
void CloseDownload(const ProgramState& state, LineVerdicts& verdicts, bool noAnswer, const std::string& usual) {
    if (noAnswer) return ShowClosingMessage(NoAnswerMessage);
    const std::size_t extra = ListenForExtraAcks(state.deviceChannel, verdicts);
    if (extra == 0) return ShowClosingMessage(usual);
    std::string text = LineVerdicts::ExtraAcksText(extra);
    text[0] = 'T';
    ShowClosingMessage(text);
}

// A step that would fail again on every following line (the file cannot be
// read, a line outgrows the text store, the disc is full) ends the download
// after its one message: these return false then.
bool FileAtEnd(const TransferFile& file, bool& atEnd) {
    return MainStep([&] { atEnd = AtEndOfFile(file.Number()); });
}

bool ReadLine(const TransferFile& file, std::string& line) {
    if (!MainStep([&] { line = ReadTextLine(file.Number()); })) return false;
    CurrentTransferFrontEnd().LineRead(line);
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;
    if (TextFileProgress(file.Number(), bytesRead, bytesTotal))
        CurrentTransferFrontEnd().FileProgress(bytesRead, bytesTotal);
    return true;
}

// How a line of a download ended: on to the next; the Parvane did not
// answer (the download ends with that message); a failure that would repeat
// on every line was reported (the download ends without another).
enum class LineStep { Next, NoAnswer, Failed };

// Sends one list line, runs afterSend (false ends the download), and waits
// for the answer. A send that fails (no port, a hung-up line) is reported and
// the download goes on as it always does: the line is logged and the wait,
// which does not report that failure again, ends with the time-out. So the
// operator reads one message for the failure and then "No Answer".
// The file line a list line is built from is the one EachLine read last.
struct Run {
    ProgramState& state;
    LineVerdicts& verdicts;
    std::size_t fileLine = 0;
};

LineStep SendLine(Run& run, const std::string& listLine, const std::function<bool()>& afterSend) {
    const std::optional<LineVerdict> verdict =
        SendAndJudgeListLine(run.state.deviceChannel, listLine, run.fileLine, run.verdicts, afterSend);
    if (!verdict) return LineStep::Failed;
    CurrentTransferFrontEnd().LineAnswered(*verdict == LineVerdict::Acknowledged);
    return *verdict == LineVerdict::Acknowledged ? LineStep::Next : LineStep::NoAnswer;
}

LineStep SendLine(Run& run, const std::string& listLine) {
    return SendLine(run, listLine, [] { return true; });
}

// The frame of every download: before each line a glance at the keyboard,
// then the line read, then the line's own work. Next when the file's end or
// a stop key ended it, else how its last line ended.
template <class PerLine>
LineStep EachLine(const TransferFile& file, Run& run, PerLine&& perLine) {
    for (;;) {
        bool atEnd = true;
        if (!FileAtEnd(file, atEnd)) return LineStep::Failed;
        if (atEnd || TransferStopRequested()) return LineStep::Next;
        std::string line;
        if (!ReadLine(file, line)) return LineStep::Failed;
        ++run.fileLine;
        if (const LineStep step = perLine(line); step != LineStep::Next) return step;
    }
}

bool ChooseFile(ProgramState& state, const std::string& extension) {
    std::string directory;
    std::string title;
    state.cancelFlag = 0;
    const bool chosen = MainStep([&] {
        SelectFileName(directory, title, state.currentFile, extension, NoNewEntry, 0, state.cancelFlag);
    });
    return chosen && state.cancelFlag != -1;
}

// One prompt of PromptGroupTempoBeat: a confirmed value is stored at once.
template <std::size_t Width>
void PromptSetting(const std::string& prompt, FixedText<Width>& setting, EditStatus& status) {
    std::string text = setting.str();
    InputField(prompt, text, static_cast<int>(Width), status);
    if (status == 0) setting = text;
}

}  // namespace

void PromptGroupTempoBeat(ProgramState& state, EditStatus& status) {
    PromptSetting("Enter Group=", state.group, status);
    if (status != 0) return;
    PromptSetting("Enter Tempo BPM=", state.tempo, status);
    if (status != 0) return;
    PromptSetting("Enter Beat Count BT=", state.beatCount, status);
}

std::string BuildListLine(const ProgramState& state, const std::string& eventNumber, const std::string& timecode) {
    std::string line;
    line.reserve(25);
    AppendListLine(line, state, eventNumber, timecode);
    return line;
}

void AppendListLine(std::string& line, const ProgramState& state, std::string_view eventNumber,
                    std::string_view timecode) {
    line += state.group.str();
    line += eventNumber;
    line += ' ';
    line += timecode;
    line += ' ';
    line += state.tempo.str();
    line += ' ';
    line += state.beatCount.str();
    line += ' ';
}

// ---------------------------------------------------------------- EDL download

void DownloadEdl(ProgramState& state) {
    if (!ChooseFile(state, ".edl")) return;
    PromptGroupTempoBeat(state, state.cancelFlag);
    if (state.cancelFlag != 0) return;
    SendEdl(state, "test.tmp");
}

void SendEdl(ProgramState& state, const std::string& sendLogName) {
    LineVerdicts verdicts;
    SendEdl(state, sendLogName, verdicts);
}

void SendEdl(ProgramState& state, const std::string& sendLogName, LineVerdicts& verdicts) {
    Run run{state, verdicts};
    TransferFile edl;
    TransferFile sendLog;
    if (!edl.Open(state.currentFile, FileMode::Input)) return;
    ClearScreen();
    if (!sendLog.Open(sendLogName, FileMode::Output)) return;

    EdlEvent& event = SharedEdlEvent();
    const LineStep ending = EachLine(edl, run, [&](const std::string& line) {
        PutLine(line);
        // Titles, comments, notes ("AF:") and continuation lines are shown only.
        if (!IsEdlEventLine(line)) return LineStep::Next;

        // A short event line is reported by the parser and still sent.
        MainStep([&] { ParseEdlEvent(line, event); });
        const std::string listLine = BuildListLine(state, event.eventNumber.str(), event.recordIn.str());
        return SendLine(run, listLine, [&] { return MainStep([&] { WriteTextLine(sendLog.Number(), listLine); }); });
    });
    if (ending == LineStep::Failed) return;
    edl.Close();
    sendLog.Close();
    CloseDownload(state, verdicts, ending == LineStep::NoAnswer, "");
}

// ---------------------------------------------------------------- list download

void DownloadList(ProgramState& state) {
    if (!ChooseFile(state, ".pv")) return;
    // The pick list has cleared the screen on closing.
    SendList(state);
}

void SendList(ProgramState& state) {
    LineVerdicts verdicts;
    SendList(state, verdicts);
}

void SendList(ProgramState& state, LineVerdicts& verdicts) {
    Run run{state, verdicts};
    TransferFile list;
    if (!list.Open(state.currentFile, FileMode::Input)) return;
    const LineStep ending = EachLine(list, run, [&](const std::string& line) {
        PutLine(line);
        return line.empty() ? LineStep::Next : SendLine(run, line);
    });
    if (ending == LineStep::Failed) return;
    list.Close();
    CloseDownload(state, verdicts, ending == LineStep::NoAnswer, "Hit any key");
}

// ---------------------------------------------------------------- timecode-text download

TimecodeScan ScanTimecode(std::string_view line) {
    TimecodeScan scan;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return scan;
    scan.hasColon = true;
    for (std::size_t i = colon < 2 ? 0 : colon - 2; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (IsDigit(static_cast<char>(c))) {
            scan.digits += static_cast<char>(c);
        } else if (c == ' ') {
            if (!scan.digits.empty()) break;
        } else if (c < '0' || c == ':' || c == ';') {
            // Separators of every kind ("," "." "-" "/" tabs ...) are passed over.
        } else {
            scan.noCode = true;
            break;
        }
    }
    return scan;
}

std::string CompleteDigits(const std::string& digits, const std::string& previousDigits) {
    if (digits.size() > 8) RaiseError(Failure::IllegalCall);
    return previousDigits.substr(0, 8 - digits.size()) + digits;
}

std::string FormTimecode(const std::string& digits) {
    std::string eight = digits.substr(0, 8);
    eight.resize(8, ' ');
    return eight.substr(0, 2) + ":" + eight.substr(2, 2) + ":" + eight.substr(4, 2) + ":" + eight.substr(6, 2);
}

std::string EventNumberText(int count) {
    std::string text = std::to_string(count);
    if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
    return text.substr(0, 3);
}

void DownloadTimecodeText(ProgramState& state) {
    if (!ChooseFile(state, ".*")) return;
    PromptGroupTempoBeat(state, state.cancelFlag);
    if (state.cancelFlag != 0) return;
    SendTimecodeText(state);
}

void SendTimecodeText(ProgramState& state) {
    LineVerdicts verdicts;
    SendTimecodeText(state, verdicts);
}

void SendTimecodeText(ProgramState& state, LineVerdicts& verdicts) {
    Run run{state, verdicts};
    ClearScreen();
    std::string previousDigits = "00000000";
    std::int16_t eventCounter = 0;
    TransferFile text;
    if (!text.Open(state.currentFile, FileMode::Input)) return;
    const LineStep ending = EachLine(text, run, [&](const std::string& line) {
        PutZoned(line);

        const TimecodeScan scan = ScanTimecode(line);
        if (scan.noCode) PutLine("No Code");
        if (scan.digits.empty()) return LineStep::Next;

        // More than eight digits are reported; all of them are then kept.
        std::string digits = scan.digits;
        MainStep([&] { digits = CompleteDigits(scan.digits, previousDigits); });
        const std::string timecode = FormTimecode(digits);
        // The count is 16 bits wide: one past its end would fail again on
        // every following line, so it ends the download after its message.
        if (!MainStep([&] {
                if (eventCounter == std::numeric_limits<std::int16_t>::max()) RaiseError(Failure::Overflow);
                ++eventCounter;
            }))
            return LineStep::Failed;
        const std::string listLine = BuildListLine(state, EventNumberText(eventCounter), timecode);
        return SendLine(run, listLine, [&] {
            PutLine(listLine);
            previousDigits = digits;
            return true;
        });
    });
    if (ending == LineStep::Failed) return;
    text.Close();
    CloseDownload(state, verdicts, ending == LineStep::NoAnswer, "Hit any key");
}

}  // namespace pv
