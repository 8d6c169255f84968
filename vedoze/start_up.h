// The program's entry and its outermost cycle: title box, project and
// episode choice, template copy, the serial port, the command loop.
#pragma once

#include "vedoze/program_state.h"

namespace pv {

// Returns when the operator leaves the title box with Esc or F10.
void RunProgram(ProgramState& state);

}  // namespace pv
