// The ".pv" list of a timeline's events: the very list lines the Parvane
// gets from an EDL download of the same events (group, event number,
// record-in, tempo, beat count), one an event.
#pragma once

#include <string>
#include <vector>

#include "vedoze/program_state.h"
#include "timelines/timeline.h"

namespace pv {

// The list lines, with the group, tempo and beat count of settings. An event
// numbered 1000 or more does not fit the line's three digits: raises
// TimelineError naming it.
std::vector<std::string> TimelineListLines(const Timeline& timeline, const ProgramState& settings);

}  // namespace pv
