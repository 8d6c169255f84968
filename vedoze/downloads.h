// The downloads to the Parvane: an edit decision list event by event, a
// ".pv" list file line by line, and a plain text file from which one
// timecode per line is taken. Every list line waits for its acknowledgement.
#pragma once

#include <string>
#include <string_view>

#include "vedoze/line_verdicts.h"
#include "veziv1/dialogs.h"
#include "vedoze/program_state.h"

namespace pv {

// "Enter Group=", "Enter Tempo BPM=", "Enter Beat Count BT=" in turn; the
// first one not confirmed ends the questions. status: the EditStatus of the
// last prompt shown, 0 when all three were confirmed.
void PromptGroupTempoBeat(ProgramState& state, EditStatus& status);

// The 25-character list line: group, event number, blank, timecode, blank,
// tempo, blank, beat count, blank.
std::string BuildListLine(const ProgramState& state, const std::string& eventNumber, const std::string& timecode);
// The same line added to the end of a text.
void AppendListLine(std::string& text, const ProgramState& state, std::string_view eventNumber,
                    std::string_view timecode);

void DownloadEdl(ProgramState& state);
void DownloadList(ProgramState& state);
void DownloadTimecodeText(ProgramState& state);

// The same downloads once the file is chosen (currentFile) and the settings
// are confirmed: no question is asked. The EDL download logs every line it
// sends into sendLogName ("test.tmp" beside the EDL from the keys).
// The verdicts given are those of the run the file is part of: they begin
// the file (LineVerdicts::BeginFile) before the call, and a rerun of it
// passes over what they hold acknowledged.
void SendEdl(ProgramState& state, const std::string& sendLogName);
void SendEdl(ProgramState& state, const std::string& sendLogName, LineVerdicts& verdicts);
void SendList(ProgramState& state);
void SendList(ProgramState& state, LineVerdicts& verdicts);
void SendTimecodeText(ProgramState& state);
void SendTimecodeText(ProgramState& state, LineVerdicts& verdicts);

// ---- The pieces of the timecode-text download, kept apart from the screen
// and the line so that they can be checked on their own.

// What the scan of one line found.
struct TimecodeScan {
    bool hasColon = false;  // false: the line holds no timecode at all
    std::string digits;     // the digits collected
    bool noCode = false;    // the scan ended at a character that cannot be in a timecode
};

// Finds the first ":" and collects digits from two characters before it.
TimecodeScan ScanTimecode(std::string_view line);

// Puts the leading digits of previousDigits in front of digits to make eight.
// More than eight digits cannot be completed: raises 5.
std::string CompleteDigits(const std::string& digits, const std::string& previousDigits);

// HH:MM:SS:FF from the first eight digits.
std::string FormTimecode(const std::string& digits);

// The event number of a count: "001", "012", "123"; longer counts keep their
// first three digits (1000 gives "100").
std::string EventNumberText(int count);

}  // namespace pv
