// `pvzade ports`: the serial devices of this machine, one a line.
#pragma once

#include <iosfwd>

#include "platform/serial/port_list.h"

namespace pv {

// Prints each device on out; none found is said on errors, and is no
// failure. Gives the exit status (0).
int ListPorts(std::ostream& out, std::ostream& errors, const SystemRoots& roots = {});

}  // namespace pv
