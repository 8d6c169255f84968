// The serial devices of this machine, as the kernel lists them in sysfs:
// what `pvzade ports` prints. Each comes with the name that stays the same
// from one plug-in to the next (/dev/serial/by-id, else by-path), what
// drives it, and who holds it. The roots are parameters, so that a test
// lays out a tree of its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pv {

struct SystemRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
    std::filesystem::path proc = "/proc";
    std::filesystem::path locks;  // empty: UucpLockFolder()
};

// A process that has a device open.
struct OpenBy {
    long pid = 0;
    std::string command;  // its name (comm), empty when unreadable
};

struct SerialPortEntry {
    std::filesystem::path stableName;  // /dev/serial/by-id/..., by-path/..., else the device
    std::filesystem::path device;      // /dev/ttyUSB0
    std::string driver;                // ftdi_sio, cdc_acm, serial8250 ...
    std::string usbId;                 // vendor:product, "0403:6001"; empty for no USB device
    std::string serialNumber;
    long lockedBy = 0;                 // a live UUCP lock's holder
    std::vector<OpenBy> openBy;        // other processes with the device open (those we may look at)
};

// Every serial device with hardware behind it, in name order: the virtual
// consoles, pseudo-terminals and the legacy ttyS ports without a UART
// (sysfs type 0, PORT_UNKNOWN) are left out.
std::vector<SerialPortEntry> ListSerialPorts(const SystemRoots& roots = {});

// The processes other than this one that have the device open, found in
// /proc/*/fd as far as we may read it.
std::vector<OpenBy> ProcessesWithOpen(const std::filesystem::path& device, const std::filesystem::path& proc = "/proc");

// One line of the listing: "stable -> device  driver  0403:6001  serial X  free".
std::string DescribePort(const SerialPortEntry& entry);

}  // namespace pv
