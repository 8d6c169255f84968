// The command loop's keys that work on files and start external programs:
// the help text, the external editor, a typed command line, the DOS utility
// menu and the two floppy copy keys.
#pragma once

#include "vedoze/command_loop.h"

namespace pv {

// Rows F1, Shift-F1, Shift-F2, Shift-F4, F5, Shift-F5, F6 and Shift-F6.
void AddFileToolRows(KeyDispatchTable& table);

}  // namespace pv
