// What kind of line a port name names, for the places that read names from
// the command line and must not take a network line for a file.
#pragma once

#include <string>

namespace pv {

// True when the name begins with "tcp:" or "rfc2217:" (any case): a line
// across the network (network_line.h), never a path.
bool IsNetworkLineName(const std::string& name);

}  // namespace pv
