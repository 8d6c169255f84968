#include "platform/serial/port_list.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>

#include "platform/serial/uucp_lock.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// A short sysfs or proc text: its first line, at most 256 characters.
std::string FirstLine(const fs::path& file) {
    // A missing, unreadable or empty file gives the empty string, which callers treat as "not
    // known".
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    if (line.size() > 256) line.resize(256);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// Where a link points, as a path: relative targets taken from the link's folder.
std::optional<fs::path> LinkTarget(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    // Works on the text alone: "../../ttyUSB0" in /dev/serial/by-id becomes /dev/ttyUSB0. The
    // target need not exist, and further links are not followed.
    return (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
}

// The first link in the folder that points at the device, in name order.
std::optional<fs::path> LinkTo(const fs::path& folder, const fs::path& device) {
    std::error_code error;
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(folder, error)) links.push_back(entry.path());
    // Folder order is not fixed; sorting gives the same link each time when several point at the
    // device.
    std::sort(links.begin(), links.end());
    for (const fs::path& link : links) {
        // An entry that is not a link yields no target and so never matches.
        if (LinkTarget(link) == device) return link;
    }
    return std::nullopt;
}

// The driver of a tty's device. Since Linux 6.5 the device of a UART's tty
// is the serial core's port device (bus serial-base, driver "port") below
// its controller ("ctrl"): the UART's own driver is that of the first
// device up that is not on that bus.
std::string DriverOf(const fs::path& device) {
    std::error_code error;
    fs::path at = fs::canonical(device, error);
    if (error) at = device;
    for (int depth = 0; depth < 8 && at.has_relative_path(); ++depth, at = at.parent_path()) {
        const auto bus = LinkTarget(at / "subsystem");
        if (bus && bus->filename() == "serial-base") continue;
        const auto driver = LinkTarget(at / "driver");
        return driver ? driver->filename().string() : std::string();
    }
    return {};
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The USB device above the tty's device in sysfs: the first folder up that
// has idVendor and idProduct.
void ReadUsb(const fs::path& sysRoot, const fs::path& device, SerialPortEntry& entry) {
    std::error_code error;
    // The device entry is itself a link, so its real path is needed: only there do the parent
    // folders lead up to the USB device.
    fs::path at = fs::canonical(device, error);
    if (error) return;
    const fs::path top = fs::canonical(sysRoot, error);
    // Stops at the top of sysfs, at the root or after 16 steps, so a device that is not on USB
    // ends with its fields empty.
    for (int depth = 0; depth < 16 && !at.empty() && at != top && at != at.root_path(); ++depth, at = at.parent_path()) {
        const std::string vendor = FirstLine(at / "idVendor");
        const std::string product = FirstLine(at / "idProduct");
        if (vendor.empty() || product.empty()) continue;
        entry.usbId = vendor + ":" + product;
        entry.serialNumber = FirstLine(at / "serial");
        return;
    }
}

}  // namespace

std::vector<OpenBy> ProcessesWithOpen(const fs::path& device, const fs::path& proc) {
    std::vector<OpenBy> found;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& process : fs::directory_iterator(proc, error)) {
        const std::string pid = process.path().filename().string();
        if (!AllDigits(pid) || pid == self) continue;
        std::error_code unreadable;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code ignored;
            if (fs::read_symlink(fd.path(), ignored) != device) continue;
            found.push_back({std::stol(pid), FirstLine(process.path() / "comm")});
            break;
        }
    }
    std::sort(found.begin(), found.end(), [](const OpenBy& a, const OpenBy& b) { return a.pid < b.pid; });
    return found;
}

std::vector<SerialPortEntry> ListSerialPorts(const SystemRoots& roots) {
    const fs::path classFolder = roots.sys / "class" / "tty";
    const fs::path locks = roots.locks.empty() ? UucpLockFolder() : roots.locks;
    std::vector<SerialPortEntry> ports;
    std::error_code error;
    for (const auto& tty : fs::directory_iterator(classFolder, error)) {
        const std::string name = tty.path().filename().string();
        const fs::path device = tty.path() / "device";
        std::error_code missing;
        // No device behind it: a virtual console, the console, ptmx.
        if (!fs::exists(device, missing)) continue;
        // A legacy port the kernel made without finding a UART.
        const std::string type = FirstLine(tty.path() / "type");
        if (!type.empty() && type == "0") continue;
        SerialPortEntry entry;
        entry.device = roots.dev / name;
        entry.driver = DriverOf(device);
        ReadUsb(roots.sys, device, entry);
        entry.stableName = entry.device;
        if (const auto byId = LinkTo(roots.dev / "serial" / "by-id", entry.device)) entry.stableName = *byId;
        else if (const auto byPath = LinkTo(roots.dev / "serial" / "by-path", entry.device)) entry.stableName = *byPath;
        for (const fs::path& named : {entry.device, entry.stableName}) {
            if (entry.lockedBy) break;
            if (const auto holder = LiveUucpLock(locks / ("LCK.." + named.filename().string())))
                entry.lockedBy = holder->pid;
        }
        entry.openBy = ProcessesWithOpen(entry.device, roots.proc);
        ports.push_back(std::move(entry));
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortEntry& a, const SerialPortEntry& b) { return a.device < b.device; });
    return ports;
}

// A port with no lasting link shows its device twice, as in "/dev/ttyS0 -> /dev/ttyS0  serial8250
// free". A process that both holds the lock and has the port open is named once for each.
std::string DescribePort(const SerialPortEntry& entry) {
    std::string line = entry.stableName.string() + " -> " + entry.device.string();
    if (!entry.driver.empty()) line += "  " + entry.driver;
    if (!entry.usbId.empty()) line += "  " + entry.usbId;
    if (!entry.serialNumber.empty()) line += "  serial " + entry.serialNumber;
    std::string held;
    if (entry.lockedBy > 0) held = "held by PID " + std::to_string(entry.lockedBy) + " (UUCP lock)";
    for (const OpenBy& other : entry.openBy) {
        if (!held.empty()) held += ", ";
        held += "open by PID " + std::to_string(other.pid) + (other.command.empty() ? "" : " (" + other.command + ")");
    }
    return line + "  " + (held.empty() ? std::string("free") : held);
}

}  // namespace pv
