/*
 * Prints the serial devices of the machine and then the named ports read from the profile files.
 * The devices go out before the profiles are read, so a bad profile file still leaves the device
 * list printed. DeclarePorts only describes the command and returns a body that calls ListPorts.
 */
#include "commands/command_ports.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <ostream>

#include "commands/command_context.h"
#include "platform/serial/port_words.h"

namespace pv {

namespace {

// "deck3 -> rfc2217:machineroom-3:4001  tempo 120, watch /srv/lists/deck3  (/etc/pvzade/ports.toml:4)"
std::string DescribeProfile(const PortProfile& profile) {
    std::string settings;
    // Adds one setting, or nothing for an empty value. The first one added follows two spaces and
    // later ones a comma: with only group and beat set, group gets the spaces and beat the comma.
    const auto add = [&settings](const std::string& what, const std::string& value) {
        if (value.empty()) return;
        settings += (settings.empty() ? "  " : ", ") + what + " " + value;
    };
    add("standard", profile.standard);
    add("group", profile.group);
    add("tempo", profile.tempo);
    add("beat", profile.beat);
    add("watch", profile.watch);
    return profile.name + " -> " + profile.port + settings + "  (" + profile.file + ":" + std::to_string(profile.line) +
           ")";
}

}  // namespace

int ListPorts(std::ostream& out, std::ostream& errors, const SystemRoots& roots,
              const std::vector<std::filesystem::path>& profileFiles) {
    const auto ports = ListSerialPorts(roots);
    for (const SerialPortEntry& port : ports) out << DescribePort(port) << '\n';
    // Declared outside the try because the loop and the check below still need it.
    PortProfiles profiles;
    try {
        profiles = ReadPortProfiles(profileFiles);
    } catch (const PortProfileError& bad) {
        errors << "pvzade ports: " << bad.what() << '\n';
        return ExitStatus::FileTrouble;
    }
    for (const PortProfile& profile : profiles.Entries()) out << DescribeProfile(profile) << '\n';
    // Said only when both lists are empty: a single named port is enough to silence it. It goes to
    // errors, so a reader of out gets no line that is not a port.
    if (ports.empty() && profiles.Entries().empty()) errors << "pvzade ports: no serial devices found\n";
    return 0;
}

CommandBody DeclarePorts(CLI::App& app) {
    app.description("Lists the serial devices of this machine, one a line: the name that stays\n"
                    "the same from one plug-in to the next (/dev/serial/by-id, else by-path),\n"
                    "the device it points to, the driver, the USB vendor:product and serial\n"
                    "number, and whether the line is held (a UUCP lock or another program).\n"
                    "Then the named ports of /etc/pvzade/ports.toml and ~/.config/pvzade/ports.toml\n"
                    "(the user's name wins), each with what it points to and where it is written.\n"
                    "Any of the names works as --port.");
    // PortProfileFiles is asked when the command runs, not when it is declared.
    return [] { return ListPorts(std::cout, std::cerr, {}, PortProfileFiles()); };
}

}  // namespace pv
