/*
 * Turns TOML files of named ports into one sorted set of checked profiles. PortProfileFiles gives
 * the paths, ReadPortProfileFile parses one of them and hands each top-level entry to ProfileOf,
 * and ReadPortProfiles merges the results so that a later file replaces an earlier one's entry.
 * What these checks refuse is raised as PortProfileError with file and line, and no partial set
 * comes back. InstalledPortProfiles keeps the merged set in one process-wide slot until
 * ForgetPortProfiles empties it.
 */
#include "platform/serial/port_profiles.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/dos/dos_text.h"
#include "platform/parvane_settings.h"
#include "platform/serial/port_names.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// No machine room names that many lines; a file larger than this is no
// profiles file.
constexpr std::uintmax_t MostProfileBytes = 1 << 20;
constexpr std::size_t MostNameLength = 64;

[[noreturn]] void Refuse(const std::string& file, int line, const std::string& cause) {
    throw PortProfileError(file + ":" + std::to_string(line) + ": " + cause);
}

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// A string, or an integer written without quotes ("tempo = 120").
std::string DigitsOf(const toml::node& node, const std::string& key, std::size_t width, const std::string& file) {
    std::string text;
    // A minus sign alone fails the digit test below, so -5 is refused like a float or a boolean,
    // which leave the text empty. With width 3, 120 gives "120" and 1200 is refused; a quoted "05"
    // keeps its zero.
    if (const auto* number = node.as_integer()) text = number->get() < 0 ? "-" : std::to_string(number->get());
    else if (const auto* string = node.as_string()) text = string->get();
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || text.size() > width)
        Refuse(file, LineOf(node), key + " must be 1 to " + std::to_string(width) + " digits");
    return text;
}

std::string StringOf(const toml::node& node, const std::string& key, const std::string& file) {
    const auto* string = node.as_string();
    if (!string || string->get().empty()) Refuse(file, LineOf(node), key + " must be a text in quotes, not empty");
    const std::string& text = string->get();
    // The bytes are compared unsigned, so those of UTF-8 letters, 128 and up, pass.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 32 || c == 127; }))
        Refuse(file, LineOf(node), key + " holds a control character");
    return text;
}

PortProfile ProfileOf(const std::string& name, const toml::node& node, const std::string& file) {
    PortProfile profile;
    profile.name = name;
    profile.file = file;
    profile.line = LineOf(node);
    const auto* table = node.as_table();
    if (!table) Refuse(file, profile.line, "'" + name + "' must be a table: [" + name + "] with port = \"...\"");
    if (!MayBePortName(name))
        Refuse(file, profile.line,
               "'" + name + "' cannot be a name: COM1, COM2, paths and tcp:/rfc2217: words are ports of their own");
    for (const auto& [key, value] : *table) {
        const std::string word(key.str());
        if (word == "port") {
            profile.port = StringOf(value, word, file);
        } else if (word == "standard") {
            profile.standard = LowerAscii(StringOf(value, word, file));
            if (!StandardNamed(profile.standard)) {
                std::string words;
                for (const VideoStandard& standard : VideoStandards)
                    words += (words.empty() ? "\"" : ", \"") + std::string(standard.word) + "\"";
                Refuse(file, LineOf(value), "standard must be one of " + words);
            }
        } else if (word == "group") {
            profile.group = DigitsOf(value, word, 2, file);
        } else if (word == "tempo") {
            profile.tempo = DigitsOf(value, word, 3, file);
        } else if (word == "beat") {
            profile.beat = DigitsOf(value, word, 2, file);
        } else if (word == "watch") {
            profile.watch = StringOf(value, word, file);
            // A relative folder would depend on where the process was started.
            if (!profile.watch.starts_with("/")) Refuse(file, LineOf(value), "watch must be a folder's full path");
        } else {
            Refuse(file, LineOf(value),
                   "unknown key '" + word + "'; a port's keys are port, standard, group, tempo, beat and watch");
        }
    }
    // StringOf refuses an empty text, so an empty port here means that the key is missing. Whether
    // the word names a port is found out only in ResolvePortWord.
    if (profile.port.empty()) Refuse(file, profile.line, "[" + name + "] has no port = \"...\"");
    return profile;
}

}  // namespace

bool MayBePortName(const std::string& name) {
    if (name.empty() || name.size() > MostNameLength || name.find('/') != std::string::npos) return false;
    if (IsNetworkLineName(name)) return false;
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c <= 32 || c == 127; })) return false;
    std::string upper = UpperAscii(name);
    // One colon is dropped before the comparison: "com1:" becomes "COM1" and is refused, while
    // "COM3" may be a name.
    if (upper.ends_with(":")) upper.pop_back();
    return upper != "COM1" && upper != "COM2";
}

// The pointer leads into entries_ and lasts no longer than this object.
const PortProfile* PortProfiles::Find(const std::string& name) const {
    for (const PortProfile& profile : entries_)
        if (profile.name == name) return &profile;
    return nullptr;
}

std::vector<PortProfile> ReadPortProfileFile(const fs::path& file) {
    const std::string shown = file.string();
    std::error_code error;
    const fs::file_status standing = fs::status(file, error);
    // Asked before the error code, which may be set for a missing file too; otherwise a machine
    // without a profiles file would be refused.
    if (standing.type() == fs::file_type::not_found) return {};
    if (error) Refuse(shown, 0, "cannot be read: " + error.message());
    // A folder or a pipe stops here, before the open: opening a pipe for reading could wait for a
    // writer.
    if (standing.type() != fs::file_type::regular) Refuse(shown, 0, "is no plain file");
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > MostProfileBytes) Refuse(shown, 0, "larger than 1 MB; no profiles file is");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open sets the fail bit without end-of-file. An empty file passes and parses to no
    // profiles.
    if (!in && !in.eof()) Refuse(shown, 0, "cannot be read");
    toml::table table;
    try {
        table = toml::parse(text.str(), shown);
    } catch (const toml::parse_error& failure) {
        Refuse(shown, static_cast<int>(failure.source().begin.line), std::string(failure.description()));
    }
    std::vector<PortProfile> profiles;
    for (const auto& [key, value] : table) profiles.push_back(ProfileOf(std::string(key.str()), value, shown));
    return profiles;
}

PortProfiles ReadPortProfiles(const std::vector<fs::path>& files) {
    std::vector<PortProfile> entries;
    for (const fs::path& file : files) {
        for (PortProfile& profile : ReadPortProfileFile(file)) {
            const auto same = std::find_if(entries.begin(), entries.end(),
                                           [&](const PortProfile& other) { return other.name == profile.name; });
            // The entry is replaced whole, not key by key: if the system's deck3 has a tempo and
            // the user's has only a port, the tempo is gone.
            if (same != entries.end()) *same = std::move(profile);
            else entries.push_back(std::move(profile));
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const PortProfile& a, const PortProfile& b) { return a.name < b.name; });
    return PortProfiles(std::move(entries));
}

std::vector<fs::path> PortProfileFiles() {
    std::vector<fs::path> files{"/etc/pvzade/ports.toml"};
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME; with neither usable, only the
    // system's file is listed.
    if (config && *config == '/') files.emplace_back(fs::path(config) / "pvzade" / "ports.toml");
    else if (home && *home) files.emplace_back(fs::path(home) / ".config" / "pvzade" / "ports.toml");
    return files;
}

namespace {
// An empty optional means not read yet, which differs from a set without entries: that one is kept
// and not read again.
std::optional<PortProfiles>& Installed() {
    static std::optional<PortProfiles> profiles;
    return profiles;
}
}  // namespace

const PortProfiles& InstalledPortProfiles() {
    if (!Installed()) Installed() = ReadPortProfiles(PortProfileFiles());
    return *Installed();
}

// Destroys the kept set: references from InstalledPortProfiles and pointers from its Find must not
// be used afterwards.
void ForgetPortProfiles() { Installed().reset(); }

}  // namespace pv
