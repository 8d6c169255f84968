// The seam below the platform services: what the services need from the
// machine. The real backends drive a terminal, a serial port, the host shell
// and the clock; the test backends are scripted.
#pragma once

#include <memory>
#include <string>

#include "platform/terminal/screen_buffer.h"
#include "platform/process/shell_command.h"

namespace pv {

// Screen presenter and keyboard in one, since both are the terminal.
class Console {
public:
    virtual ~Console() = default;
    // Bring the terminal up to date with the model (cells, cursor, shape).
    virtual void Present(const ScreenBuffer& screen) = 0;
    // The next key press as a PC key text (1 byte, or NUL + scan code);
    // "" when none arrives within timeoutMs (0: just look; -1: wait for one).
    virtual std::string ReadKey(int timeoutMs) = 0;
    // Block until a key is waiting or otherFd (when >= 0) is readable or
    // timeoutMs passes (-1: no limit). Returns true when a key is waiting.
    virtual bool WaitForKeyOr(int otherFd, int timeoutMs) = 0;
    // Hand the terminal to a child program and take it back afterwards.
    virtual void HandOver() = 0;
    virtual void TakeBack() = 0;
    // A display without colours: the field editor picks its cursor shapes by it.
    virtual bool Monochrome() const = 0;
};

// One open serial connection.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    virtual void Send(const std::string& bytes) = 0;       // raises 57 on a dead line
    virtual std::size_t BytesWaiting() = 0;                // gathers from the kernel; 69 on overflow, 57 on hang-up
    virtual std::string Receive(std::size_t count) = 0;    // at most what BytesWaiting reported
    virtual int WaitHandle() const = 0;                    // descriptor to poll, -1 for none
    // What BytesWaiting has already gathered, without asking the kernel.
    virtual std::size_t Stored() { return BytesWaiting(); }
    // A wait on WaitHandle saw it readable: the next BytesWaiting may read at once.
    virtual void NoteReadable() {}
    // Returns once every byte sent has left the port (a local line's
    // tcdrain): what arrives before then cannot answer those bytes. True
    // only for a line that can tell; one that cannot (a network line, a
    // pseudo-terminal, whose drain returns before the far end has read)
    // returns false at once, and what waits then may well be an answer.
    virtual bool DrainOutput() { return false; }
    // An event on the line that only the caller knows of (an acknowledgement
    // that did not come), for a wire log to mark; the line itself ignores it.
    virtual void Note(const std::string& /*event*/) {}
    // The device the line is, for the logs: "/dev/ttyUSB0 (set by
    // PVZADE_COM1)", "tcp:host:2000"; empty when not known.
    virtual std::string Name() const { return {}; }
};

class SerialOpener {
public:
    virtual ~SerialOpener() = default;
    // "com1: 9600,N,8,1,CD0,CS0,DS0,OP0"; raises 68, 52/64, 75 ... on failure.
    virtual std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual double SecondsSinceMidnight() = 0;  // local time of day, hundredths
    // Let the time run on by up to this much (a test clock just moves on).
    virtual void Sleep(double seconds) = 0;
};

class CommandInterpreter {
public:
    virtual ~CommandInterpreter() = default;
    // Runs the command to its end; its exit status is not reported.
    // Raises 5 (cannot start) or 7 (no memory) like the DOS interpreter.
    virtual void Run(const ShellCommand& command) = 0;
};

}  // namespace pv
