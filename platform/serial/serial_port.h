// The real serial line: a terminal device driven raw through termios at the
// speed and framing the DOS settings text asks for, locked so that a second
// program cannot talk over the line. Received bytes wait in the kernel and
// then in a receive store of the block length, as in the DOS driver.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/backends.h"
#include "platform/platform_error.h"

namespace pv {

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Space = 'S', Mark = 'M' };

// What a DOS open text for a communications port says. The positional
// fields left out take the DOS defaults (300 baud, even parity, 7 data bits,
// 1 stop bit, 2 at 110 baud and below).
struct SerialSettings {
    std::string portName;    // as written before the colon: "com1", "COM2", "/dev/ttyUSB0"
    std::string devicePath;  // the host device that is opened
    // What named the device, for the user who has to change it: "set by
    // PVZADE_COM1", "the path argument"; for a com name without its variable
    // the default and how to pick another one.
    std::string deviceSource;
    int speed = 300;
    Parity parity = Parity::Even;
    int dataBits = 7;
    int stopBits = 1;
    // The modem-line waits CDn, CSn, DSn and OPn in milliseconds, absent when
    // not written. The Parvane has no handshake lines and the program writes
    // them all as 0, so the line is always opened with CLOCAL and no line is
    // watched; the values are kept so that a caller can see what was asked.
    std::optional<int> carrierDetectMs;
    std::optional<int> clearToSendMs;
    std::optional<int> dataSetReadyMs;
    std::optional<int> openWaitMs;
    // RBn and TBn: the DOS driver's buffer sizes. The kernel has its own
    // buffers and the receive store has the block length, so they are kept
    // for the record only.
    std::optional<int> receiveBufferBytes;
    std::optional<int> transmitBufferBytes;
    bool suppressRts = false;      // RS: RTS is dropped after opening
    bool lineFeedAfterCr = false;  // LF: every CR sent is followed by an LF
    bool parityCheck = false;      // PE: parity errors are checked (INPCK)
    bool asciiMode = false;        // ASC (BIN clears it); bytes still go out unchanged
};

// Why a port could not be opened, in words for the user: the port, its
// device, what went wrong, what to do about it, and what named the device.
struct PortOpenFailure {
    std::string port;    // "COM1", or the device path when no com name was used
    std::string device;  // "/dev/ttyUSB0"
    std::string cause;   // "no such device", "permission denied", "held by another program" ...
    std::string hint;    // what the user can do about it; may be empty
    std::string source;  // SerialSettings::deviceSource
};

// One line: "COM1, /dev/ttyUSB0 (set by PVZADE_COM1): permission denied; hint".
std::string FormatPortOpenFailure(const PortOpenFailure& failure);

// The failure of opening the device of these settings with this errno (and
// ENOTTY for a file that is not a terminal). For EACCES the hint names the
// group that owns the device, from its stat.
PortOpenFailure DescribeOpenFailure(const SerialSettings& settings, int error);

// The failure of a line that a live process holds (pid 0: not known), and
// how: "lock file /run/lock/LCK..ttyUSB0", or the command that has it open.
PortOpenFailure DescribeHeldLine(const SerialSettings& settings, long pid, const std::string& how);

// The failure a refused open raises: its number for the error trap, and the
// description for whoever tells the user more than the number's message.
class PortOpenError : public PlatformError {
public:
    PortOpenError(int number, PortOpenFailure description)
        : PlatformError(number), description_(std::move(description)) {}
    const PortOpenFailure& Description() const { return description_; }

private:
    PortOpenFailure description_;
};

// Parses "com1: 9600,N,8,1,CD0,CS0,DS0,OP0": the port name, a colon, then
// the settings, which begin with a blank. "com1:" and "com2:" (any case)
// name the devices in PVZADE_COM1 and PVZADE_COM2 (default /dev/ttyS0 and
// /dev/ttyS1); a device path may stand in place of the com name, its colon
// followed by a blank or ending the text ("/dev/ttyUSB0: 9600,N,8,1"), so
// that paths holding colons still work; so may a network line
// ("tcp:host:2000: 9600,N,8,1", network_line.h). A malformed text raises 52.
// otherDevice ends the hint of a com name left at its default device: how
// this program's user names another one.
inline const std::string DevicePathArgument = "give the device path as an argument";
SerialSettings ParseSerialSettings(const std::string& text, const std::string& otherDevice = DevicePathArgument);

class SerialPort : public SerialDevice {
public:
    // Takes the line's UUCP lock files, opens and configures the device.
    // Raises PortOpenError: 68 when the device is missing, not a terminal,
    // or the program's own terminal; 75 when access is denied or another
    // program holds the port (its lock file, or the device open); 57 on an
    // input/output failure. Raises 5 for a block length below 1.
    static std::unique_ptr<SerialPort> Open(const SerialSettings& settings, int blockLength);
    // Gives the line back the mode it had before the open, lets go of the
    // lock and the exclusive use, then closes.
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Writes every byte before returning; 57 when the line is dead, 24 when
    // it takes nothing for SendStallSeconds.
    void Send(const std::string& bytes) override;
    // Gathers what the kernel holds into the receive store, as much as fits,
    // and reports how many bytes the store holds; the rest waits in the
    // kernel for the next call. A line that has gone away raises 57 once the
    // store is empty.
    std::size_t BytesWaiting() override;
    std::string Receive(std::size_t count) override;  // at most what the store holds
    int WaitHandle() const override;
    std::size_t Stored() override;
    void NoteReadable() override;
    bool DrainOutput() override;
    std::string Name() const override;

    const SerialSettings& Settings() const;

    static constexpr double SendStallSeconds = 2.0;

private:
    struct State;  // the descriptor, the mode found, the lock: kept out of sight of the callers
    explicit SerialPort(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Opens the ports of the open texts: a network line for a tcp: or rfc2217:
// name, else the local device. A device path given to it stands for
// the device of whichever com port is opened, as a path on a serial tool's
// command line does. It keeps the description of the last open when that
// failed, so that the user can be told at the end which device failed and why.
class SerialPortOpener : public SerialOpener {
public:
    explicit SerialPortOpener(std::string devicePath = {}, std::string source = "the path argument",
                              std::string otherDevice = DevicePathArgument)
        : devicePath_(std::move(devicePath)), source_(std::move(source)), otherDevice_(std::move(otherDevice)) {}
    std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) override;
    const std::optional<PortOpenFailure>& LastFailure() const { return lastFailure_; }

private:
    std::string devicePath_;
    std::string source_;
    std::string otherDevice_;
    std::optional<PortOpenFailure> lastFailure_;
};

}  // namespace pv
