// The real serial line: a terminal device driven raw through termios at the
// speed and framing the DOS settings text asks for, locked so that a second
// program cannot talk over the line. Received bytes wait in the kernel and
// then in a receive store of the block length, as in the DOS driver.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <termios.h>

#include "platform/backends.h"

namespace pv {

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Space = 'S', Mark = 'M' };

// What a DOS open text for a communications port says. The positional
// fields left out take the DOS defaults (300 baud, even parity, 7 data bits,
// 1 stop bit, 2 at 110 baud and below).
struct SerialSettings {
    std::string portName;    // as written before the colon: "com1", "COM2", "/dev/ttyUSB0"
    std::string devicePath;  // the host device that is opened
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

// Parses "com1: 9600,N,8,1,CD0,CS0,DS0,OP0": the port name, a colon, then
// the settings, which begin with a blank. "com1:" and "com2:" (any case)
// name the devices in PVZADE_COM1 and PVZADE_COM2 (default /dev/ttyS0 and
// /dev/ttyS1); a device path may stand in place of the com name, its colon
// followed by a blank or ending the text ("/dev/ttyUSB0: 9600,N,8,1"), so
// that paths holding colons still work. A malformed text raises 52.
SerialSettings ParseSerialSettings(const std::string& text);

// The terminal mode the settings ask for, built on the device's current one:
// raw (no echo, no CR/LF translation), the speed, parity, data and stop
// bits, CLOCAL and CREAD, no RTS/CTS or XON/XOFF flow control, and reads
// that never wait (VMIN 0, VTIME 0). The settings must be valid (parsed).
termios LineModeFor(const SerialSettings& settings, const termios& current);

class SerialPort : public SerialDevice {
public:
    // Opens and configures the device. Raises 68 when the device is missing
    // or not a terminal, 75 when access is denied or another program holds
    // the port, 57 on an input/output failure, 5 for a block length below 1.
    static std::unique_ptr<SerialPort> Open(const SerialSettings& settings, int blockLength);
    ~SerialPort() override;  // lets go of the lock and the exclusive use, then closes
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
    int WaitHandle() const override { return fd_; }

    const SerialSettings& Settings() const { return settings_; }

    static constexpr double SendStallSeconds = 2.0;

private:
    struct OpenedToken {  // only Open makes one: a port is never built half-open
        explicit OpenedToken() = default;
    };

public:
    SerialPort(OpenedToken, int fd, SerialSettings settings, std::size_t storeSize);

private:
    int fd_;
    SerialSettings settings_;
    std::size_t storeSize_;
    std::string store_;
    bool hungUp_ = false;
};

class SerialPortOpener : public SerialOpener {
public:
    std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) override;
};

}  // namespace pv
