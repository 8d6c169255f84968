// `pvzade diff FILE...`: what the Parvane holds against what a send of the
// files would give it, without sending: the list lines of the files (cut as
// the send cuts them) against the list the Parvane sends back, as a unified
// diff on standard output. Exit 0 when they are equal, 1 when not, as diff.
#pragma once

#include "commands/command_context.h"

namespace pv {

CommandBody DeclareDiff(CLI::App& app);

}  // namespace pv
