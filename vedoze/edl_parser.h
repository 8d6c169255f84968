// The EDL event line parser: cuts one event line of an edit decision list
// into the two fields that go to the Parvane, the event number and the
// record-in timecode. It is positional and blank-driven and never checks a
// timecode's digits.
#pragma once

#include <string>

#include "vedoze/program_state.h"

namespace pv {

struct EdlEvent {
    FixedText<3> eventNumber;
    FixedText<11> recordIn;
};

// The one event record of the whole run: a field that a line does not reach
// keeps the value of the line parsed before.
EdlEvent& SharedEdlEvent();

// Fills event from one line. A line too short for a timecode the parser
// has to step over is reported (number 5) through the main trap and the
// parse goes on with its next step.
void ParseEdlEvent(const std::string& line, EdlEvent& event);

}  // namespace pv
