// The one reading of a port word, wherever a user names a port: the
// screen's device argument and --port, the commands' --port, and the
// PVZADE_COM1 / PVZADE_COM2 variables. A word is COM1 or COM2, a path, a
// network line (tcp:HOST:PORT, rfc2217:HOST:PORT), a name of the port
// profiles (port_profiles.h), or a word naming a character device in /dev
// ("ttyUSB0"), in that order; a profile's name wins over /dev/WORD.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/serial/port_profiles.h"

namespace pv {

struct PortWord {
    enum class Kind { Com, Device, Network };
    Kind kind = Kind::Device;
    int com = 0;         // 1 or 2 for Kind::Com
    std::string device;  // the absolute device path, or the network line as written
    // What named the device, for the report of a port that cannot be
    // opened: "the profile deck3 (/etc/pvzade/ports.toml:4)"; empty for a
    // word that is the device itself.
    std::string source;
    std::optional<PortProfile> profile;  // the profile the word named
};

// A word that names no port, with what a port word may be.
class PortWordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a port word may be, for messages and --help.
extern const char* const PortWordChoices;

// Raises PortWordError for a word that is no port, and PortProfileError when
// the word needs the profiles and a profiles file is bad. profiles nullptr:
// the installed ones (read only when the word needs them).
PortWord ResolvePortWord(const std::string& word, const std::filesystem::path& deviceFolder = "/dev",
                         const PortProfiles* profiles = nullptr);

// The text the serial settings begin with for the word: "com1:", or the
// device (a path or a network line) and a colon.
std::string PortNameText(const PortWord& word);

}  // namespace pv
