// `pvzade ports`: the serial devices of this machine and the named ports, one a line.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <vector>

#include "platform/serial/port_list.h"

namespace pv {

// Prints each device on out, then each named port of the profile files;
// none found is said on errors, and is no failure. Gives the exit status:
// 0, or 4 when a profiles file is bad (FILE:LINE: cause on errors).
int ListPorts(std::ostream& out, std::ostream& errors, const SystemRoots& roots = {},
              const std::vector<std::filesystem::path>& profileFiles = {});

}  // namespace pv
