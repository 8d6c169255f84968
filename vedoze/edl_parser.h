// The EDL event line parser: cuts one event line of an edit decision list
// into the two fields that go to the Parvane, the event number and the
// record-in timecode. It is positional and blank-driven and never checks a
// timecode's digits, with two mends for what newer exporters write: an
// event number of more than three digits whose value is below 1000 goes as
// that value in three digits, and a line whose cut gives no timecode for the
// record-in while it holds four timecodes gives the third of them.
#pragma once

#include <string>
#include <string_view>

#include "vedoze/program_state.h"

namespace pv {

struct EdlEvent {
    FixedText<3> eventNumber;
    FixedText<11> recordIn;
};

// The one event record of the whole run: a field that a line does not reach
// keeps the value of the line parsed before.
EdlEvent& SharedEdlEvent();

// One event line cut, mends included, without the trap: the event number
// (3 characters), the record-in (11), and how many of the timecode steps
// found the line too short (each is one "Error type 5" on the screen).
struct EdlCut {
    std::string eventNumber;
    std::string recordIn;
    int shortSteps = 0;
};
EdlCut CutEdlEvent(std::string_view line);

// HH:MM:SS:FF with ":", ";" or "." between the pairs, 11 characters.
bool IsTimecodeShaped(std::string_view text);

// Fills event from one line. A line too short for a timecode the parser
// has to step over is reported (number 5) through the main trap and the
// parse goes on with its next step.
void ParseEdlEvent(const std::string& line, EdlEvent& event);

}  // namespace pv
