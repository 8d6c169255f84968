// The proof of what the Parvane holds: its own list, fetched back as `fetch`
// does but into memory, compared with the lines a run had acknowledged; and
// the old list kept in a new file before `send --replace` clears it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal/headless_console.h"
#include "commands/command_front_end.h"
#include "vedoze/line_verdicts.h"
#include "vedoze/program_state.h"

namespace pv {

// How long the read-back waits for a byte before it gives up.
inline constexpr double ReadBackTimeoutSeconds = 10.0;
// The most text the read-back keeps: a Parvane that floods the line must
// not fill the memory.
inline constexpr std::size_t ReadBackLimitBytes = 256u << 20;

// The Parvane's list, every line of it up to its EOT; nullopt (with the
// reason reported) when it did not come whole.
std::optional<std::vector<std::string>> ReadBackList(ProgramState& state, CommandFrontEnd& frontEnd,
                                                     const InterruptWatch& interrupts);

// Compares the acknowledged lines of the run with the list: at its end
// (AtItsEnd: what the list held before does not count) or as the whole list
// (after Del-All). Each difference is reported, "A.PV:3: not on the
// Parvane", "A.PV:3: the Parvane holds \"...\" in its place", "the Parvane
// holds 2 lines more after A.PV:4", with status 1; true when none.
bool ReportDifferences(const LineVerdicts& verdicts, const std::vector<std::string>& list, bool wholeList,
                       CommandFrontEnd& frontEnd);

// "parvane-20261230-031500.pv": the default name of the kept list.
std::string DefaultKeepName();

// Writes the lines, each with CR LF, as a new file at path: written beside
// it and renamed only once complete, never over anything that stands at the
// name. The reason in why when it cannot be.
bool WriteNewListFile(const std::string& path, const std::vector<std::string>& lines, std::string& why);

}  // namespace pv
