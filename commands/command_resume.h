// --wait for the commands: a port that is missing or held at the start is
// waited for, and a line that goes away in the middle of a file is reopened
// under the same name and the file goes on from its first list line whose
// verdict is not acknowledged. The transfer itself is run again from the
// top; the lines acknowledged before are passed over by their verdicts
// (LineVerdicts::RerunFile) without going out, so no acknowledged line is
// ever sent twice. A line in flight when the line went away may be on the
// Parvane all the same: only the read-back can tell.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/backends.h"
#include "platform/terminal/headless_console.h"
#include "commands/command_front_end.h"
#include "vedoze/program_state.h"

namespace pv {

// Whether the line of one transfer went away, across its reopenings.
struct ResumePoint {
    bool lineLost = false;  // the line went away (57) during this run

    // A new file: nothing done yet.
    void Reset() { *this = ResumePoint{}; }
    // The line is back.
    void Rerun() { lineLost = false; }
};

// From now on the ports opened on the installed platform note a loss of the line in `point`.
void ResumeOnTheLine(ResumePoint& point);

// With --wait (seconds > 0) the ports opened from now on keep `point` up to
// date, and with reportLoss the front end waits out a line that went away
// instead of failing the file.
void WaitForTheLine(ResumePoint& point, double seconds, CommandFrontEnd& frontEnd, bool reportLoss);

// Opens the port of the command, trying again every 0.2 s for up to
// `seconds` while it cannot be opened (missing, held); after that, or on
// Ctrl-C, false with the reason on stderr as OpenPort gives it.
bool OpenPortWaiting(ProgramState& state, const std::string& port, double seconds, const InterruptWatch& interrupts,
                     CommandFrontEnd& frontEnd, int failureStatus = ExitStatus::NoPort);

// Closes the lost channel and opens the port again the same way; a line
// that does not come back is a failure of the transfer (status 1).
bool ReopenPort(ProgramState& state, const std::string& port, double seconds, const InterruptWatch& interrupts,
                CommandFrontEnd& frontEnd);

}  // namespace pv
