/*
 * Resolves what a user typed for a port into a device path, a network line or a COM number.
 * ResolvePortWord tries the forms that need no lookup first, then the profiles, then the device
 * folder, and throws when none fits. A profile's own port goes through the same helpers but not
 * through the profile lookup, so names cannot chain or loop.
 */
#include "platform/serial/port_words.h"

#include "platform/dos/dos_text.h"
#include "platform/serial/port_names.h"

namespace pv {

namespace fs = std::filesystem;

const char* const PortWordChoices =
    "a port is COM1, COM2, a device path, a device's name in /dev (ttyUSB0), tcp:HOST:PORT, "
    "rfc2217:HOST:PORT or a name in ports.toml; pvzade ports lists them";

namespace {

int ComNumber(const std::string& word) {
    std::string upper = UpperAscii(word);
    if (upper.ends_with(":")) upper.pop_back();
    if (upper == "COM1") return 1;
    if (upper == "COM2") return 2;
    return 0;
}

bool IsCharacterDevice(const fs::path& path) {
    std::error_code ignored;
    return fs::is_character_file(path, ignored);
}

// Every kind of word but a profile's name.
std::optional<PortWord> PlainPortWord(const std::string& word) {
    PortWord resolved;
    if (const int com = ComNumber(word)) {
        resolved.kind = PortWord::Kind::Com;
        resolved.com = com;
        return resolved;
    }
    if (IsNetworkLineName(word)) {
        resolved.kind = PortWord::Kind::Network;
        resolved.device = word;
        return resolved;
    }
    if (word.find('/') != std::string::npos || word == "." || word == "..") {
        std::error_code ignored;
        // Made absolute against the current folder but not checked for existence, and links are
        // not followed: a by-id path keeps its stable name. In /dev, "./a/../ttyS0" gives
        // "/dev/ttyS0".
        resolved.device = fs::absolute(word, ignored).lexically_normal().string();
        return resolved;
    }
    return std::nullopt;
}

std::optional<PortWord> DeviceWord(const std::string& word, const fs::path& deviceFolder) {
    // As serial tools take it: "ttyUSB0" is /dev/ttyUSB0.
    if (!IsCharacterDevice(deviceFolder / word)) return std::nullopt;
    PortWord resolved;
    resolved.device = (deviceFolder / word).lexically_normal().string();
    return resolved;
}

}  // namespace

PortWord ResolvePortWord(const std::string& word, const fs::path& deviceFolder, const PortProfiles* profiles) {
    if (word.empty()) throw PortWordError(std::string("an empty port word; ") + PortWordChoices);
    // Settled before the profiles are touched, so a bad profiles file cannot stop a path, a COM
    // name or a network line.
    if (auto plain = PlainPortWord(word)) return *plain;
    const PortProfiles& named = profiles ? *profiles : InstalledPortProfiles();
    if (const PortProfile* profile = named.Find(word)) {
        const std::string where = profile->file + ":" + std::to_string(profile->line);
        std::optional<PortWord> target = PlainPortWord(profile->port);
        if (!target) target = DeviceWord(profile->port, deviceFolder);
        if (!target)
            throw PortWordError(where + ": the port '" + profile->port + "' of [" + profile->name +
                                "] is no port (another name does not count); " + PortWordChoices);
        target->source = "the profile " + profile->name + " (" + where + ")";
        // A copy, so the result stays valid after ForgetPortProfiles.
        target->profile = *profile;
        return *target;
    }
    if (auto device = DeviceWord(word, deviceFolder)) return *device;
    throw PortWordError("'" + word + "' is no port: no device " + (deviceFolder / word).string() +
                        " and no such name in ports.toml; " + PortWordChoices);
}

// The closing colon is where ParseSerialSettings ends a device name, provided a blank or nothing
// follows it: "tcp:host:4001" becomes "tcp:host:4001:". A COM word passes on only its number, and
// its device is chosen there.
std::string PortNameText(const PortWord& word) {
    if (word.kind == PortWord::Kind::Com) return "com" + std::to_string(word.com) + ":";
    return word.device + ":";
}

}  // namespace pv
