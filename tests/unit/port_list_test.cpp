/*
 * Lays out a small sysfs, /dev, /proc and lock folder in a temp folder, runs ListPorts over it and
 * compares both output streams word for word. FakeMachine owns the folders and hands their paths
 * over in a SystemRoots, so the ports found are the ones a test put there. A test fills the tree
 * first and lists it afterwards; some entries lean on folders and links made by earlier calls, so
 * the order of the setup lines matters.
 */
#include "platform/serial/port_list.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "commands/command_ports.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A machine of our own: sysfs, /dev, /proc and the lock folder in a temp folder.
class FakeMachine {
public:
    FakeMachine() {
        roots_.sys = folder_.Dir("sys");
        roots_.dev = folder_.Dir("dev");
        roots_.proc = folder_.Dir("proc");
        roots_.locks = folder_.Dir("lock");
        // Made even when no tty is added, so a machine without ports has an empty class folder.
        // The missing folder is a case of its own in NoPortsIsNoFailure.
        folder_.Dir("sys/class/tty");
    }
    const SystemRoots& Roots() const { return roots_; }
    fs::path Sys(const std::string& relative) const { return roots_.sys / relative; }
    fs::path Dev(const std::string& relative) const { return roots_.dev / relative; }

    // A tty whose device is the sysfs folder `devicePath`, driven by `driver`.
    void Tty(const std::string& name, const std::string& devicePath, const std::string& driver,
             const std::string& type = "") const {
        // The tty's real folder sits under its device, and class/tty and "device" are links to and
        // from it, as in sysfs. For ttyS1 it is sys/devices/pnp0/00:05/tty/ttyS1.
        const fs::path tty = folder_.Dir("sys/devices/" + devicePath + "/tty/" + name);
        fs::create_symlink(tty, Sys("class/tty/" + name));
        fs::create_symlink(Sys("devices/" + devicePath), tty / "device");
        // The last part of the link's target is the driver name that the list prints.
        // create_symlink throws when the link exists, so two ttys with a driver cannot share one
        // devicePath.
        if (!driver.empty()) {
            folder_.Dir("sys/bus/drivers/" + driver);
            fs::create_symlink(Sys("bus/drivers/" + driver), Sys("devices/" + devicePath + "/driver"));
        }
        if (!type.empty()) folder_.File("sys/devices/" + devicePath + "/tty/" + name + "/type", type + "\n");
        folder_.File("dev/" + name, "");
    }
    // No "device" link and no node in dev, which sets these apart from real ports; neither tty0
    // nor console appears in the expected list.
    void Virtual(const std::string& name) const {
        folder_.Dir("sys/devices/virtual/tty/" + name);
        fs::create_symlink(Sys("devices/virtual/tty/" + name), Sys("class/tty/" + name));
    }
    void File(const std::string& relative, const std::string& contents) const { folder_.File(relative, contents); }
    // The target is stored as given, so a relative one counts from the link's own folder:
    // ../../ttyUSB0 in dev/serial/by-id is dev/ttyUSB0.
    void Link(const std::string& relative, const std::string& target) const {
        fs::create_directories((folder_ / relative).parent_path());
        fs::create_symlink(target, folder_ / relative);
    }

private:
    TempFolder folder_{"pvzade-ports-"};
    SystemRoots roots_;
};

TEST(PortListTest, ListsTheRealPortsWithStableNamesDriversUsbIdsAndHolders) {
    FakeMachine machine;
    machine.Virtual("tty0");
    machine.Virtual("console");
    machine.Tty("ttyS0", "platform/serial8250", "serial8250", "0");  // no UART behind it
    machine.Tty("ttyS1", "pnp0/00:05", "serial", "4");
    // Since Linux 6.5: the serial core's port and controller devices between the tty and the UART.
    machine.Tty("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2", "port", "4");
    // The listed driver must be the UART's and not "port" or "ctrl", the drivers of the two
    // serial-base devices. It comes from platform/serial8250/driver, a link made by the ttyS0 call
    // above, so ttyS2 depends on that call.
    machine.Link("sys/devices/platform/serial8250/serial8250:0/serial8250:0.2/subsystem", "../../../../bus/serial-base");
    machine.Link("sys/devices/platform/serial8250/serial8250:0/subsystem", "../../../bus/serial-base");
    machine.Link("sys/devices/platform/serial8250/serial8250:0/driver", "../../../bus/drivers/ctrl");
    // The USB ids lie at 1-1, two folders above this device folder; for ttyACM0 they lie one
    // above. The search has to climb and cannot count on a fixed depth.
    machine.Tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    machine.File("sys/devices/pci0/usb1/1-1/idVendor", "0403\n");
    machine.File("sys/devices/pci0/usb1/1-1/idProduct", "6001\n");
    machine.File("sys/devices/pci0/usb1/1-1/serial", "A1B2C3\n");
    machine.Tty("ttyACM0", "pci0/usb1/1-2/1-2:1.0", "cdc_acm");
    machine.File("sys/devices/pci0/usb1/1-2/idVendor", "2341\n");
    machine.File("sys/devices/pci0/usb1/1-2/idProduct", "0043\n");
    // by-id wins over by-path; a link to another device is passed over.
    machine.Link("dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0", "../../ttyUSB0");
    machine.Link("dev/serial/by-id/usb-Arduino-if00", "../../ttyACM9");
    machine.Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
    machine.Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", "../../ttyACM0");
    // ttyACM0 is locked by a live process, ttyUSB0 open by another one; a
    // dead lock on ttyS1 is no holder.
    const pid_t parent = ::getppid();
    machine.File("lock/LCK..ttyACM0", std::to_string(parent) + "\n");
    machine.File("lock/LCK..ttyS1", "garbage\n");
    machine.File("proc/4242/comm", "minicom\n");
    machine.Link("proc/4242/fd/3", machine.Dev("ttyUSB0").string());
    machine.Link("proc/4242/fd/4", machine.Dev("ttyS9").string());
    machine.Link("proc/" + std::to_string(::getpid()) + "/fd/5", machine.Dev("ttyS1").string());  // we are nobody else

    // Joining an empty name leaves a trailing slash, so names can be appended directly.
    const std::string dev = machine.Dev("").string();
    std::ostringstream out, errors;
    EXPECT_EQ(ListPorts(out, errors, machine.Roots()), 0);
    // The lines are in the order of the tty names, not of creation. A port without a stable link
    // shows its device path on both sides of the arrow.
    EXPECT_EQ(out.str(),
              dev + "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0 -> " + dev + "ttyACM0  cdc_acm  2341:0043  held by PID " +
                  std::to_string(parent) + " (UUCP lock)\n" +
              dev + "ttyS1 -> " + dev + "ttyS1  serial  free\n" +
              dev + "ttyS2 -> " + dev + "ttyS2  serial8250  free\n" +
              dev + "serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0 -> " + dev +
                  "ttyUSB0  ftdi_sio  0403:6001  serial A1B2C3  open by PID 4242 (minicom)\n");
    EXPECT_EQ(errors.str(), "");
}

TEST(PortListTest, NoPortsIsNoFailure) {
    FakeMachine machine;
    machine.Virtual("tty1");
    std::ostringstream out, errors;
    EXPECT_EQ(ListPorts(out, errors, machine.Roots()), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(errors.str(), "pvzade ports: no serial devices found\n");
    // A sysfs folder that does not exist gives an empty list, not an exception.
    SystemRoots nothing;
    nothing.sys = machine.Roots().sys / "missing";
    EXPECT_TRUE(ListSerialPorts(nothing).empty());
}

}  // namespace
}  // namespace pv
