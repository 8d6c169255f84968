// Named ports: the machine room's names for its lines ("deck3" for
// rfc2217:machineroom-3:4001), read from /etc/pvzade/ports.toml and the
// user's ~/.config/pvzade/ports.toml, one table a name. The user's table of
// a name wins over the system's.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pv {

struct PortProfile {
    std::string name;
    std::string port;      // a port word, never another name
    std::string standard;  // "25", "30", "24", "drop"; empty when not given
    std::string group;     // digits as the send options take them; empty when not given
    std::string tempo;
    std::string beat;
    std::string watch;     // the folder the profile's watcher watches; empty when not given
    std::string file;      // where the table was read
    int line = 0;          // and on which line its header stands
};

// A profiles file that cannot be read or says something wrong:
// "FILE:LINE: cause".
class PortProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PortProfiles {
public:
    PortProfiles() = default;
    explicit PortProfiles(std::vector<PortProfile> entries) : entries_(std::move(entries)) {}
    // The profile of that name (exact, as TOML keys are), or nullptr.
    const PortProfile* Find(const std::string& name) const;
    const std::vector<PortProfile>& Entries() const { return entries_; }

private:
    std::vector<PortProfile> entries_;  // by name
};

// Whether a table name may be a port's name: COM1, COM2 (with or without a
// colon, any case), anything holding a "/" and tcp:/rfc2217: words are
// port words of their own and never names.
bool MayBePortName(const std::string& name);

// One file's profiles; a missing file holds none. Raises PortProfileError.
std::vector<PortProfile> ReadPortProfileFile(const std::filesystem::path& file);

// The files in order, later ones winning name by name.
PortProfiles ReadPortProfiles(const std::vector<std::filesystem::path>& files);

// /etc/pvzade/ports.toml, then $XDG_CONFIG_HOME/pvzade/ports.toml (or
// ~/.config/pvzade/ports.toml).
std::vector<std::filesystem::path> PortProfileFiles();

// The profiles of PortProfileFiles(), read at the first use and kept;
// raises PortProfileError for a bad file (and reads it again next time).
const PortProfiles& InstalledPortProfiles();
// The next use reads the files again (a watcher told to by SIGHUP).
void ForgetPortProfiles();

}  // namespace pv
