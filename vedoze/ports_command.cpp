/*
 * Prints one line for each serial device found; finding none puts a notice on errors and still
 * returns 0.
 */
#include "vedoze/ports_command.h"

#include <ostream>

namespace pv {

int ListPorts(std::ostream& out, std::ostream& errors, const SystemRoots& roots) {
    const auto ports = ListSerialPorts(roots);
    for (const SerialPortEntry& port : ports) out << DescribePort(port) << '\n';
    if (ports.empty()) errors << "pvzade ports: no serial devices found\n";
    return 0;
}

}  // namespace pv
