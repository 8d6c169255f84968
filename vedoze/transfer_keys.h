// The command-loop keys that move lists between the PC and the Parvane and
// the key that sets the Parvane's frame-rate standard.
#pragma once

#include "vedoze/command_loop.h"

namespace pv {

// F2 EDL download, F3 list download, Shift-F3 upload, F4 timecode-text
// download, F7 Del-All, Shift-F9 Select Standard. F2, F4 and F7 first offer
// to fetch the Parvane's current list.
void AddTransferRows(KeyDispatchTable& table);

// The Select Standard list; the highlighted entry is sent however the list
// is left.
void SelectStandard(ProgramState& state);

}  // namespace pv
