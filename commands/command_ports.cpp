#include "commands/command_ports.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <ostream>

#include "commands/command_context.h"

namespace pv {

int ListPorts(std::ostream& out, std::ostream& errors, const SystemRoots& roots) {
    const auto ports = ListSerialPorts(roots);
    for (const SerialPortEntry& port : ports) out << DescribePort(port) << '\n';
    if (ports.empty()) errors << "pvzade ports: no serial devices found\n";
    return 0;
}

CommandBody DeclarePorts(CLI::App& app) {
    app.description("Lists the serial devices of this machine, one a line: the name that stays\n"
                    "the same from one plug-in to the next (/dev/serial/by-id, else by-path),\n"
                    "the device it points to, the driver, the USB vendor:product and serial\n"
                    "number, and whether the line is held (a UUCP lock or another program).\n"
                    "Any of the names works as --port.");
    return [] { return ListPorts(std::cout, std::cerr); };
}

}  // namespace pv
