/*
 * Checks the serial port from its settings text to the bytes on the line, without real hardware.
 * Texts are parsed into SerialSettings and compared field by field; for the rest a pseudo-terminal
 * mostly plays the device, with the port on its slave and the test on its master. FailureOf turns
 * a thrown PlatformError into its number, so that refusals compare like values. The environment
 * picks the devices and the lock folder, so a variable has to be set before the port is opened.
 * Forked children play what needs a process of its own, such as a dead lock holder or a death by
 * signal.
 */
#include "platform/serial/serial_port.h"
#include "platform/serial/line_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_error.h"
#include "platform/serial/uucp_lock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using test::ScopedEnv;
using test::TempFolder;

// Gives the number of the PlatformError the action throws, or 0 when it throws nothing. Other
// exceptions pass through and fail the test, so they are not taken for a refusal.
int FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PlatformError& error) {
        return error.Number();
    }
    return 0;
}

// ---------------------------------------------------------------- the settings text

struct ParseCase {
    const char* text;
    const char* com1;  // PVZADE_COM1 for the case, nullptr: unset
    const char* device;
    int speed;
    Parity parity;
    int dataBits;
    int stopBits;
};

// A field left empty or left out falls back to its default: "com1: ,N,,2" gives speed 300, no
// parity as asked, 7 data bits and 2 stop bits. No parity does not imply 8 bits, so "9600,N,CD0"
// keeps 7. A device path may hold colons itself; the one followed by a blank, or at the very end,
// closes it, as in the by-path case.
TEST(ParseSerialSettingsTest, ReadsPortSpeedFramingAndDevice) {
    const std::vector<ParseCase> cases = {
        {"com1: 9600,N,8,1,CD0,CS0,DS0,OP0", nullptr, "/dev/ttyS0", 9600, Parity::None, 8, 1},
        {"COM2: 9600,N,8,1,CD0,CS0,DS0,OP0", nullptr, "/dev/ttyS1", 9600, Parity::None, 8, 1},
        {"Com1: 9600,n,8,1,cd0,cs0,ds0,op0", "/dev/ttyUSB7", "/dev/ttyUSB7", 9600, Parity::None, 8, 1},
        {"com1: 9600,N,8,1", "", "/dev/ttyS0", 9600, Parity::None, 8, 1},  // an empty variable is no choice
        {"com1:1200,O,7", nullptr, "/dev/ttyS0", 1200, Parity::Odd, 7, 1},  // DOS needs no blank after COMn:
        {"com1: 19200,E,7,2", nullptr, "/dev/ttyS0", 19200, Parity::Even, 7, 2},
        {"com1: 2400,S,5,2", nullptr, "/dev/ttyS0", 2400, Parity::Space, 5, 2},
        {"com1: 4800,m,6", nullptr, "/dev/ttyS0", 4800, Parity::Mark, 6, 1},
        {"com1:", nullptr, "/dev/ttyS0", 300, Parity::Even, 7, 1},  // the DOS defaults
        {"com1: 110", nullptr, "/dev/ttyS0", 110, Parity::Even, 7, 2},  // slow lines default to 2 stop bits
        {"com1: ,N,,2", nullptr, "/dev/ttyS0", 300, Parity::None, 7, 2},
        {"com1: 9600,N,CD0", nullptr, "/dev/ttyS0", 9600, Parity::None, 7, 1},  // options may follow early
        {"/dev/ttyUSB0: 9600,N,8,1", nullptr, "/dev/ttyUSB0", 9600, Parity::None, 8, 1},
        {"/dev/ttyUSB0:", nullptr, "/dev/ttyUSB0", 300, Parity::Even, 7, 1},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0: 115200,N,8,1", nullptr,
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 115200, Parity::None, 8, 1},
    };
    ScopedEnv com2("PVZADE_COM2", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // nullptr removes the variable and "" sets it empty; both have to lead to the default
        // device.
        ScopedEnv com1("PVZADE_COM1", c.com1);
        const SerialSettings settings = ParseSerialSettings(c.text);
        EXPECT_EQ(settings.devicePath, c.device);
        EXPECT_EQ(settings.speed, c.speed);
        EXPECT_EQ(settings.parity, c.parity);
        EXPECT_EQ(settings.dataBits, c.dataBits);
        EXPECT_EQ(settings.stopBits, c.stopBits);
    }
}

TEST(ParseSerialSettingsTest, Com2FollowsItsOwnVariable) {
    ScopedEnv com1("PVZADE_COM1", "/dev/ttyUSB1");
    ScopedEnv com2("PVZADE_COM2", "/dev/ttyACM3");
    EXPECT_EQ(ParseSerialSettings("com2: 9600,N,8,1").devicePath, "/dev/ttyACM3");
    EXPECT_EQ(ParseSerialSettings("com1: 9600,N,8,1").devicePath, "/dev/ttyUSB1");
    EXPECT_EQ(ParseSerialSettings("com2: 9600,N,8,1").deviceSource, "set by PVZADE_COM2");
}

TEST(ParseSerialSettingsTest, TheDefaultDeviceSaysHowToPickAnother) {
    ScopedEnv com2("PVZADE_COM2", nullptr);
    EXPECT_EQ(ParseSerialSettings("com2: 9600,N,8,1").deviceSource,
              "the default; set PVZADE_COM2 or give the device path as an argument");
    EXPECT_EQ(ParseSerialSettings("/dev/ttyUSB0: 9600,N,8,1").deviceSource, "");
}

TEST(ParseSerialSettingsTest, ReadsTheOptions) {
    const SerialSettings program = ParseSerialSettings("com1: 9600,N,8,1,CD0,CS0,DS0,OP0");
    EXPECT_EQ(program.carrierDetectMs, 0);
    EXPECT_EQ(program.clearToSendMs, 0);
    EXPECT_EQ(program.dataSetReadyMs, 0);
    EXPECT_EQ(program.openWaitMs, 0);
    EXPECT_FALSE(program.lineFeedAfterCr);
    EXPECT_FALSE(program.suppressRts);

    // Without a number CS stands for 1000 ms and OP for 10000; with one, the number counts, so
    // DS2000 gives 2000 and the CS0 above gives 0.
    const SerialSettings all = ParseSerialSettings("com2: 9600,N,8,1,RS,CS,DS2000,CD500,OP,LF,PE,ASC,RB2048,TB512");
    EXPECT_TRUE(all.suppressRts);
    EXPECT_EQ(all.clearToSendMs, 1000);
    EXPECT_EQ(all.dataSetReadyMs, 2000);
    EXPECT_EQ(all.carrierDetectMs, 500);
    EXPECT_EQ(all.openWaitMs, 10000);
    EXPECT_TRUE(all.lineFeedAfterCr);
    EXPECT_TRUE(all.parityCheck);
    EXPECT_TRUE(all.asciiMode);
    EXPECT_EQ(all.receiveBufferBytes, 2048);
    EXPECT_EQ(all.transmitBufferBytes, 512);
    EXPECT_FALSE(ParseSerialSettings("com1: 9600,N,8,1,ASC,BIN").asciiMode);
}

TEST(ParseSerialSettingsTest, MalformedTextsAreBadFileNames) {
    const std::vector<const char*> malformed = {
        "",
        "com1",
        "com1 9600,N,8,1",
        "com3: 9600,N,8,1",
        "lpt1: 9600,N,8,1",
        "ttyS0: 9600,N,8,1",
        "com1: 9601,N,8,1",
        "com1: fast,N,8,1",
        "com1: 9600,X,8,1",
        "com1: 9600,NN,8,1",
        "com1: 9600,N,9,1",
        "com1: 9600,N,4,1",
        "com1: 9600,N,8,3",
        "com1: 9600,N,8,1.5",
        "com1: 9600,N,8,1,1",
        "com1: 9600,N,8,1,XY",
        "com1: 9600,N,8,1,CDx",
        "com1: 9600,N,8,1,RB",
        "com1: 9600,N,8,1,RB0",
        "com1: -9600,N,8,1",
        "/dev/ttyUSB0",
        "/dev/ttyUSB0:9600,N,8,1",  // a path's colon needs the blank, or paths with colons could not work
    };
    for (const char* text : malformed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FailureOf([&] { ParseSerialSettings(text); }), Failure::BadFileNameOrNumber);
    }
}

// ---------------------------------------------------------------- the device

// A pseudo-terminal pair: the port opens the slave by its path, the test
// plays the far end on the master.
class PtyPair {
public:
    // openpty fills in the slave's path, which the port then opens by name. The pair keeps a slave
    // descriptor of its own as well: through it the tests read and set the line's mode, and the
    // line lives on when the port closes.
    PtyPair() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        path_ = name;
    }
    ~PtyPair() {
        CloseMaster();
        ::close(slave_);
    }
    // A copy would close the same descriptors a second time.
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& Path() const { return path_; }
    // The settings begin with a blank because a path's colon has to be followed by one.
    std::string Text(const std::string& settings = " 9600,N,8,1,CD0,CS0,DS0,OP0") const { return path_ + ":" + settings; }
    int Master() const { return master_; }
    int Slave() const { return slave_; }
    // May run twice, from a test and then from the destructor: -1 marks the master as closed
    // already.
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    void Write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("writing to the master failed");
            done += static_cast<std::size_t>(n);
        }
    }
    // What the port sent, once `count` bytes have come (or after 2 s).
    std::string ReadMaster(std::size_t count) {
        std::string bytes;
        const auto deadline = SteadyClock::now() + 2s;
        // Waits in slices of 100 ms and gives up after 2 s with what came, so the caller's
        // comparison fails instead of the test hanging. A chunk can bring more than count bytes,
        // and these are returned too, so surplus output is seen.
        while (bytes.size() < count && SteadyClock::now() < deadline) {
            pollfd watched{master_, POLLIN, 0};
            if (::poll(&watched, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// The opener is gone on return and the port goes on without it; a test that wants LastFailure
// keeps an opener of its own. The 4096 is the size of the receive store, the most that
// BytesWaiting may give.
std::unique_ptr<SerialDevice> OpenPort(const std::string& text) { return SerialPortOpener().Open(text, 4096); }

// Lets the port gather until `count` bytes wait (or 2 s pass); the count it reached.
std::size_t GatherUntil(SerialDevice& port, std::size_t count) {
    // BytesWaiting is asked again after each poll, since that call takes in what has arrived. On a
    // time-out the smaller count is returned, for the caller to compare.
    const auto deadline = SteadyClock::now() + 2s;
    std::size_t waiting = port.BytesWaiting();
    while (waiting < count && SteadyClock::now() < deadline) {
        pollfd watched{port.WaitHandle(), POLLIN, 0};
        ::poll(&watched, 1, 50);
        waiting = port.BytesWaiting();
    }
    return waiting;
}

// Holds among others NUL, CR, LF, Ctrl-C, XON and XOFF, which a terminal in its usual mode would
// change or keep for itself.
std::string AllByteValues() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes;
}

TEST(SerialPortTest, OpenFailuresHaveTheirNumbers) {
    const TempFolder temporary;
    const auto& folder = temporary.Path();
    const auto plainFile = folder / "not-a-tty";
    std::ofstream(plainFile) << "x";

    EXPECT_EQ(FailureOf([&] { OpenPort((folder / "no-such-tty").string() + ": 9600,N,8,1"); }), Failure::DeviceUnavailable);
    EXPECT_EQ(FailureOf([&] { OpenPort(plainFile.string() + ": 9600,N,8,1"); }), Failure::DeviceUnavailable);
    EXPECT_EQ(FailureOf([&] { OpenPort(folder.string() + ": 9600,N,8,1"); }), Failure::DeviceUnavailable);
    {
        ScopedEnv com1("PVZADE_COM1", (folder / "gone").c_str());
        EXPECT_EQ(FailureOf([&] { OpenPort("com1: 9600,N,8,1,CD0,CS0,DS0,OP0"); }), Failure::DeviceUnavailable);
    }
    PtyPair pty;
    EXPECT_EQ(FailureOf([&] { SerialPortOpener().Open(pty.Text(), 0); }), Failure::IllegalCall);
    if (::geteuid() != 0) {  // the superuser may open anything
        ::chmod(pty.Path().c_str(), 0);
        // With mode 0 even the owner may not open the device, and that has another number than a
        // device that is missing. The mode is put back afterwards.
        EXPECT_EQ(FailureOf([&] { OpenPort(pty.Text()); }), Failure::PathFileAccessError);
        ::chmod(pty.Path().c_str(), 0620);
    }
}

TEST(SerialPortTest, ASecondOpenOfTheSamePortIsRefusedUntilTheFirstCloses) {
    PtyPair pty;
    auto first = OpenPort(pty.Text());
    // A lock file that names this process counts as its own, so what refuses the second open here
    // is the kernel's lock on the device.
    EXPECT_EQ(FailureOf([&] { OpenPort(pty.Text()); }), Failure::PathFileAccessError);
    first.reset();
    auto again = OpenPort(pty.Text());
    again->Send("A");
    EXPECT_EQ(pty.ReadMaster(1), "A");
}

// ---------------------------------------------------------------- telling the user why

TEST(SerialPortTest, AFailedOpenIsDescribedWithPortDeviceCauseAndSource) {
    const TempFolder temporary;
    const auto& folder = temporary.Path();
    const std::string missing = (folder / "ttyUSB9").string();
    const std::string plain = (folder / "not-a-tty").string();
    std::ofstream(plain) << "x";
    const auto lockFolder = temporary.Dir("locks");
    // Set before the first open, so that the holder's lock file lands in the folder where the
    // expected text looks for it.
    ScopedEnv locks("PVZADE_LOCK_DIR", lockFolder.string());
    PtyPair held;
    auto holder = OpenPort(held.Text());
    const std::string heldLock = (lockFolder / ("LCK.." + std::filesystem::path(held.Path()).filename().string())).string();
    ScopedEnv com1("PVZADE_COM1", missing.c_str());
    ScopedEnv com2("PVZADE_COM2", plain.c_str());
    struct Case {
        std::string pathArgument, text;
        int number;
        std::string line;
    };
    // The path argument goes before the port's variable: the fourth case asks for com2 and meets
    // the held line, not the plain file that PVZADE_COM2 names. The message keeps the port's name
    // and says where the device came from; for a path in the settings text it gives the path
    // alone.
    const std::vector<Case> cases = {
        {"", "com1: 9600,N,8,1", Failure::DeviceUnavailable, "COM1, " + missing + " (set by PVZADE_COM1): no such device"},
        {"", "com2: 9600,N,8,1", Failure::DeviceUnavailable, "COM2, " + plain + " (set by PVZADE_COM2): not a serial device"},
        {"", missing + ": 9600,N,8,1", Failure::DeviceUnavailable, missing + ": no such device"},
        {held.Path(), "com2: 9600,N,8,1", Failure::PathFileAccessError,
         "COM2, " + held.Path() + " (the path argument): held by PID " + std::to_string(::getpid()) + " (lock file " +
             heldLock + "); end it, or name another device"},
        {folder.string(), "com1: 9600,N,8,1", Failure::DeviceUnavailable,
         "COM1, " + folder.string() + " (the path argument): not a serial device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " with " + c.pathArgument);
        SerialPortOpener opener(c.pathArgument);
        EXPECT_EQ(FailureOf([&] { opener.Open(c.text, 4096); }), c.number);
        ASSERT_TRUE(opener.LastFailure());
        EXPECT_EQ(FormatPortOpenFailure(*opener.LastFailure()), c.line);
    }
    // The same opener, once the other program has let go: nothing left to tell.
    SerialPortOpener opener(held.Path());
    EXPECT_NE(FailureOf([&] { opener.Open("com1: 9600,N,8,1", 4096); }), 0);
    EXPECT_TRUE(opener.LastFailure());
    // Frees the device and its lock file. The open that follows also has to clear the failure
    // recorded by the one before.
    holder.reset();
    auto port = opener.Open("com1: 9600,N,8,1", 4096);
    EXPECT_FALSE(opener.LastFailure());
}

TEST(SerialPortTest, PermissionDeniedNamesTheGroupThatOwnsTheDevice) {
    const TempFolder temporary;
    const auto device = temporary / "device";
    std::ofstream(device) << "";
    // As the superuser the file can be given to the group serial devices
    // usually have; otherwise it keeps the user's own group.
    if (const group* dialout = ::getgrnam("dialout"); dialout && ::geteuid() == 0) {
        ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), dialout->gr_gid), 0);
    }
    struct stat info {};
    ASSERT_EQ(::stat(device.c_str(), &info), 0);
    const std::string groupName = ::getgrgid(info.st_gid)->gr_name;
    SerialSettings settings;
    settings.portName = "com1";
    settings.devicePath = device.string();
    settings.deviceSource = "set by PVZADE_COM1";

    ::chmod(device.c_str(), 0660);
    // The describing function gets EACCES directly, so no open has to fail; the superuser, whom
    // the mode would not stop, can run this part as well.
    PortOpenFailure failure = DescribeOpenFailure(settings, EACCES);
    EXPECT_EQ(FormatPortOpenFailure(failure),
              "COM1, " + device.string() + " (set by PVZADE_COM1): permission denied; the user must be in the group " +
                  groupName + " that owns the device (usermod -aG " + groupName + " $USER, then log in again)");
    ::chmod(device.c_str(), 0600);
    // With mode 0600 joining the group would not help, so the hint must not advise it.
    EXPECT_EQ(DescribeOpenFailure(settings, EACCES).hint, "the device lets not even its group " + groupName + " read and write it");
}

// Runs `body` in a child process and gives its exit status: what a process
// with another terminal or session sees, without touching the test's own.
int InChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    // _exit leaves out the exit handlers and stream buffers that the child has copied from the
    // test program.
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // 255 stands for a child that did not exit by itself; the bodies return 0 to 3, so the two
    // cannot be mixed up.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(SerialPortTest, TheProgramsOwnTerminalIsNeverAPort) {
    PtyPair pty;
    // 0: refused as the own terminal; 1: opened; 2: failed otherwise; 3: the child's set-up failed.
    const auto tryOpen = [](const std::string& path) {
        try {
            OpenPort(path + ": 9600,N,8,1");
            return 1;
        } catch (const PortOpenError& refused) {
            return refused.Number() == Failure::DeviceUnavailable &&
                           refused.Description().cause == "the program's own terminal"
                       ? 0
                       : 2;
        }
    };
    const std::string path = pty.Path();
    // The controlling terminal, by its own name and as /dev/tty.
    for (const std::string& name : {path, std::string("/dev/tty")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(InChild([&] {
                      // A child of fork leads no process group, so setsid can give it a new
                      // session, which has no controlling terminal. The terminal opened next
                      // becomes that one, and tcgetsid confirms it before the port is tried.
                      if (::setsid() < 0) return 3;
                      const int terminal = ::open(path.c_str(), O_RDWR);  // a session leader's first terminal
                      if (terminal < 0 || ::tcgetsid(terminal) < 0) return 3;
                      return tryOpen(name);
                  }),
                  0);
    }
    // Standard input, in a process that has another or no controlling terminal.
    EXPECT_EQ(InChild([&] {
                  if (::dup2(pty.Slave(), STDIN_FILENO) < 0) return 3;
                  return tryOpen(path);
              }),
              0);
    // Another terminal is a port like any other.
    EXPECT_EQ(InChild([&] { return tryOpen(path); }), 1);
}

struct ModeCase {
    const char* text;
    speed_t speed;
    tcflag_t size;
    tcflag_t parityBits;  // of PARENB | PARODD | CMSPAR
    bool twoStopBits;
};

// Every mode bit the line depends on, whatever mode the device had before.
void ExpectRawLocalLine(const termios& mode) {
    EXPECT_EQ(mode.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(mode.c_cflag & CRTSCTS, 0u);
    // Each of these would change, drop or act on received bytes, or send bytes of its own: ICRNL
    // turns CR into LF, ISTRIP cuts the eighth bit, and IXON takes XON and XOFF for itself.
    EXPECT_EQ(mode.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(mode.c_oflag & OPOST, 0u);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With VMIN and VTIME both 0 a read returns at once with what is there, or with nothing.
    EXPECT_EQ(mode.c_cc[VMIN], 0);
    EXPECT_EQ(mode.c_cc[VTIME], 0);
}

TEST(SerialPortTest, TheLineModeFollowsTheSettings) {
    // Mark and space parity are CMSPAR with and without PARODD: the extra bit is then fixed, at 1
    // for mark and 0 for space.
    const std::vector<ModeCase> cases = {
        {"com1: 9600,N,8,1,CD0,CS0,DS0,OP0", B9600, CS8, 0, false},
        {"com1: 1200,E,7,2", B1200, CS7, PARENB, true},
        {"com1: 19200,O,5,1", B19200, CS5, PARENB | PARODD, false},
        {"com1: 4800,M,6,1", B4800, CS6, PARENB | PARODD | CMSPAR, false},
        {"com1: 2400,S,8,1", B2400, CS8, PARENB | CMSPAR, false},
    };
    // A cooked terminal with hardware and software flow control on.
    termios cooked{};
    // The starting mode has bits set that the port must clear, so a bit merely left alone shows
    // up. CSTOPB, for one, is on, while four of the five cases want a single stop bit.
    cooked.c_iflag = ICRNL | IXON | IXOFF | INPCK | ISTRIP;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const termios mode = LineModeFor(ParseSerialSettings(c.text), cooked);
        EXPECT_EQ(::cfgetospeed(&mode), c.speed);
        EXPECT_EQ(::cfgetispeed(&mode), c.speed);
        EXPECT_EQ(mode.c_cflag & CSIZE, c.size);
        EXPECT_EQ(mode.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits);
        EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, c.twoStopBits);
        ExpectRawLocalLine(mode);
    }
    // INPCK is set in the cooked mode and has to be gone in the cases above; PE is what asks for
    // it.
    EXPECT_EQ(LineModeFor(ParseSerialSettings("com1: 9600,E,7,1,PE"), cooked).c_iflag & INPCK, tcflag_t{INPCK});
}

TEST(SerialPortTest, OpeningPutsTheDeviceInThatMode) {
    // A pseudo-terminal always frames as 8 bits without parity, so only the
    // rest of the mode can be seen on one.
    PtyPair pty;
    for (const char* settings : {" 9600,N,8,1,CD0,CS0,DS0,OP0", " 1200,N,8,2"}) {
        SCOPED_TRACE(settings);
        auto port = OpenPort(pty.Text(settings));
        termios mode{};
        ASSERT_EQ(::tcgetattr(pty.Slave(), &mode), 0);
        // The settings begin with a blank, so index 1 is the first digit of the speed: 9 for 9600
        // with one stop bit, 1 for 1200 with two.
        const speed_t speed = settings[1] == '9' ? B9600 : B1200;
        EXPECT_EQ(::cfgetospeed(&mode), speed);
        EXPECT_EQ(::cfgetispeed(&mode), speed);
        EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, settings[1] == '1');
        ExpectRawLocalLine(mode);
    }
}

TEST(SerialPortTest, ClosingGivesTheLineBackItsMode) {
    PtyPair pty;
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &before), 0);
    // Made unlike the port's own mode, or a close that restored nothing would pass the comparison
    // at the end.
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL | IXON;
    before.c_oflag |= OPOST | ONLCR;
    before.c_cc[VMIN] = 1;
    ::cfsetispeed(&before, B1200);
    ::cfsetospeed(&before, B1200);
    ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &before), 0);

    auto port = OpenPort(pty.Text());
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &during), 0);
    ExpectRawLocalLine(during);
    port->Send("\xB9\r\n");
    port.reset();

    termios after{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], 1);
    EXPECT_EQ(::cfgetospeed(&after), speed_t{B1200});
    EXPECT_EQ(pty.ReadMaster(3), "\xB9\r\n");  // what was sent went out before
}

TEST(SerialPortTest, BytesGoOutExactlyAsSent) {
    PtyPair pty;
    auto port = OpenPort(pty.Text());
    const std::string all = AllByteValues();
    port->Send(all);
    // Output processing could turn LF into CR LF, and 0x1a is the DOS end-of-file mark; both have
    // to go through as they are.
    port->Send("\r\n\n\r\t\x1a");
    EXPECT_EQ(pty.ReadMaster(all.size() + 6), all + "\r\n\n\r\t\x1a");
}

TEST(SerialPortTest, TheLfOptionAddsALineFeedAfterEachCr) {
    PtyPair pty;
    auto port = OpenPort(pty.Text(" 9600,N,8,1,LF"));
    // Five bytes in, six out: the added LF follows the CR and the LF sent by the caller stays, so
    // the line ends in CR LF LF.
    port->Send(std::string("\xB1" "AB\r\n", 5));
    EXPECT_EQ(pty.ReadMaster(6), "\xB1" "AB\r\n\n");
}

TEST(SerialPortTest, BytesInAreGatheredAndReceivedInOrder) {
    PtyPair pty;
    auto port = OpenPort(pty.Text());
    EXPECT_EQ(port->BytesWaiting(), 0u);
    EXPECT_EQ(port->Receive(0), "");
    const std::string all = AllByteValues();
    pty.Write(all);
    ASSERT_EQ(GatherUntil(*port, all.size()), all.size());
    EXPECT_EQ(port->Receive(10), all.substr(0, 10));
    // Receive takes bytes off the front: 256 less 10 leaves 246, three more make 249, and asking
    // for 1000 then gives those 249.
    EXPECT_EQ(port->BytesWaiting(), all.size() - 10);
    pty.Write("\r\n\x06");
    ASSERT_EQ(GatherUntil(*port, all.size() - 10 + 3), all.size() - 10 + 3);
    EXPECT_EQ(port->Receive(1000), all.substr(10) + "\r\n\x06");  // no more than is there
    EXPECT_EQ(port->BytesWaiting(), 0u);
}

TEST(SerialPortTest, BytesLeftWaitingBeforeTheOpenAreNotPartOfTheSession) {
    PtyPair pty;
    {
        auto earlier = OpenPort(pty.Text());
        // These bytes are never received: the poll waits until they have come through to the
        // slave, and the port is then closed with them still in the line. The next open has to
        // discard them, or Receive would begin with "stale".
        pty.Write("stale");
        pollfd watched{earlier->WaitHandle(), POLLIN, 0};
        ::poll(&watched, 1, 1000);
    }
    auto port = OpenPort(pty.Text());
    pty.Write("\x06");
    ASSERT_EQ(GatherUntil(*port, 1), 1u);
    EXPECT_EQ(port->Receive(1), "\x06");
}

TEST(SerialPortTest, MoreThanTheBlockLengthWaitsInTheLineAndNothingIsLost) {
    PtyPair pty;
    auto port = OpenPort(pty.Text());
    std::string sent;
    // A running alphabet over 10000 bytes, more than twice the receive store, so a lost or swapped
    // piece shows in the comparison.
    for (int i = 0; i < 10000; ++i) sent += static_cast<char>('A' + i % 26);
    pty.Write(sent);

    std::string received;
    const auto deadline = SteadyClock::now() + 3s;
    while (SteadyClock::now() < deadline && received.size() < sent.size()) {
        pollfd watched{port->WaitHandle(), POLLIN, 0};
        ::poll(&watched, 1, 50);
        const std::size_t waiting = port->BytesWaiting();
        EXPECT_LE(waiting, 4096u);  // never more than the receive store holds
        received += port->Receive(waiting);
    }
    EXPECT_EQ(received, sent);
}

TEST(SerialPortTest, AClosedMasterIsADeviceIoError) {
    PtyPair pty;
    auto port = OpenPort(pty.Text());
    pty.CloseMaster();
    EXPECT_EQ(FailureOf([&] { port->BytesWaiting(); }), Failure::DeviceIoError);
    EXPECT_EQ(FailureOf([&] { port->BytesWaiting(); }), Failure::DeviceIoError);  // and stays so
    EXPECT_EQ(FailureOf([&] { port->Send("\xB9\r\n"); }), Failure::DeviceIoError);
}

// ---------------------------------------------------------------- UUCP lock files

// A lock folder of the test's own, and the port opened on it.
class LockFolder {
public:
    LockFolder() : env_("PVZADE_LOCK_DIR", folder_.Path().string()) {}
    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }
    const std::filesystem::path& Path() const { return folder_.Path(); }
    std::string Name(const std::string& device) const { return "LCK.." + std::filesystem::path(device).filename().string(); }
    void Write(const std::string& name, const std::string& content) const { folder_.File(name, content); }

private:
    // Stands before env_ because members are built in the order declared, and env_ needs the
    // folder's path.
    TempFolder folder_{"pvzade-locks-"};
    ScopedEnv env_;
};

std::string OurLockContent() {
    char text[16];
    // PID 1234 gives six blanks, the four digits and a newline: 11 bytes, which fit the 16
    // together with the closing NUL.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    return text;
}

// A PID that is surely dead: a child that has been waited for.
pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(UucpLockTest, AnOpenLineHoldsItsLockFilesAndCloseRemovesThem) {
    LockFolder locks;
    PtyPair pty;
    const TempFolder links;
    const auto byId = links / "usb-FTDI_FT232R_A1B2-if00-port0";
    std::filesystem::create_symlink(pty.Path(), byId);
    {
        // A link of the user's own: the device it resolves to is locked, the link's name is no device name.
        auto port = OpenPort(byId.string() + ": 9600,N,8,1");
        EXPECT_EQ(test::FileBytes(locks / locks.Name(pty.Path())), OurLockContent());  // HDB: 10 characters, newline
        EXPECT_FALSE(std::filesystem::exists(locks / locks.Name(byId.string())));
    }
    EXPECT_TRUE(std::filesystem::is_empty(locks.Path()));
    // A link in the device folder (a /dev/serial/by-id name) is locked under both names.
    std::optional<UucpLockHolder> heldBy;
    {
        // The last argument names the folder taken for the device folder, so a link in it counts
        // as a device name. heldBy is filled in when another process holds the line and stays
        // empty here.
        UucpLock lock = UucpLock::Take(byId.string(), locks.Path(), heldBy, links.Path());
        EXPECT_FALSE(heldBy);
        for (const std::string& name : {locks.Name(pty.Path()), locks.Name(byId.string())}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(test::FileBytes(locks / name), OurLockContent());
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(locks.Path()));
}

TEST(UucpLockTest, ALiveHolderUnderEitherNameRefusesTheLineAndKeepsItsLock) {
    LockFolder locks;
    PtyPair pty;
    const TempFolder links;
    const auto byId = links / "usb-FTDI-port0";
    std::filesystem::create_symlink(pty.Path(), byId);
    const pid_t holder = ::getppid();  // alive as long as the test runs
    char content[16];
    std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(holder));
    // Under the device's own name, as the commands and the screen tell it.
    const std::string name = locks.Name(pty.Path());
    locks.Write(name, content);
    SerialPortOpener opener;
    // The port is asked for by the link but the lock bears the device's own name, so the link has
    // to be resolved before the locks are looked up.
    EXPECT_EQ(FailureOf([&] { opener.Open(byId.string() + ": 9600,N,8,1", 4096); }), Failure::PathFileAccessError);
    ASSERT_TRUE(opener.LastFailure());
    EXPECT_EQ(FormatPortOpenFailure(*opener.LastFailure()),
              byId.string() + ": held by PID " + std::to_string(holder) + " (lock file " + (locks / name).string() +
                  "); end it, or name another device");
    EXPECT_EQ(test::FileBytes(locks / name), content);
    std::filesystem::remove(locks / name);
    // Under the link's name in the device folder, taken after the device's own.
    locks.Write(locks.Name(byId.string()), content);
    std::optional<UucpLockHolder> heldBy;
    // The device's own name is free and is locked first; the holder under the link's name then
    // refuses the line, and the lock already taken has to be given back.
    UucpLock lock = UucpLock::Take(byId.string(), locks.Path(), heldBy, links.Path());
    ASSERT_TRUE(heldBy);
    EXPECT_EQ(heldBy->pid, holder);
    EXPECT_TRUE(lock.Files().empty());
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(locks.Path()), {}),
              std::vector<std::filesystem::path>{locks / locks.Name(byId.string())});  // nothing of ours left behind
}

// A child that lives until it is killed, whose PID's low byte is an ASCII
// digit: its binary lock begins as a text lock would.
pid_t LiveChildWithDigitLowByte() {
    // A child that does not fit is killed and waited for before the next one. Ten low bytes of 256
    // fit, 0x30 to 0x39, so with PIDs handed out in sequence 2000 tries are plenty.
    for (int tries = 0; tries < 2000; ++tries) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        if ((child & 0xFF) >= '0' && (child & 0xFF) <= '9') return child;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

TEST(UucpLockTest, BinaryLocksAndTheStableNamesOfTheDeviceAreHonouredAndOurOwnPidIsOurs) {
    LockFolder locks;
    PtyPair pty;
    const TempFolder dev;  // stands for /dev, with its serial/by-id and by-path links
    std::filesystem::create_directories(dev / "serial/by-id");
    std::filesystem::create_directories(dev / "serial/by-path");
    const auto byId = dev / "serial/by-id/usb-FTDI_A1-if00-port0";
    const auto byPath = dev / "serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    std::filesystem::create_symlink(pty.Path(), byId);
    std::filesystem::create_symlink(pty.Path(), byPath);
    std::filesystem::create_symlink("/dev/null", dev / "serial/by-id/usb-other-port0");  // another device
    // The device's own name comes first, then by-id, then by-path. The link to /dev/null is left
    // out because it resolves to another device.
    EXPECT_EQ(UucpLockNames(pty.Path(), dev.Path()),
              (std::vector<std::string>{locks.Name(pty.Path()), locks.Name(byId.string()), locks.Name(byPath.string())}));

    const pid_t holder = LiveChildWithDigitLowByte();
    // A -1 from the search has to end the test here: given to kill below, it would mean every
    // process the caller may signal.
    ASSERT_GT(holder, 0);
    const int binary = static_cast<int>(holder);
    // The binary form is an int's bytes as they lie in memory. On a little-endian machine the low
    // byte comes first, here an ASCII digit, so a look at the first byte alone cannot tell this
    // form from text.
    const std::string binaryLock(reinterpret_cast<const char*>(&binary), sizeof binary);
    char textLock[16];
    std::snprintf(textLock, sizeof textLock, "%10d\n", binary);
    struct Case {
        std::string name;
        std::string content;
    };
    // The lock stands under one name at a time while the line is asked for by the device path, so
    // each of the three names has to be looked at.
    for (const Case& c : {Case{locks.Name(pty.Path()), binaryLock}, Case{locks.Name(byId.string()), textLock},
                          Case{locks.Name(byPath.string()), binaryLock}}) {
        SCOPED_TRACE(c.name);
        locks.Write(c.name, c.content);
        std::optional<UucpLockHolder> heldBy;
        UucpLock lock = UucpLock::Take(pty.Path(), locks.Path(), heldBy, dev.Path());
        ASSERT_TRUE(heldBy);
        EXPECT_EQ(heldBy->pid, holder);
        EXPECT_EQ(test::FileBytes(locks / c.name), c.content);
        std::filesystem::remove(locks / c.name);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // A lock that names this very program is its own, in either form.
    const int own = static_cast<int>(::getpid());
    // On finding its own PID the program takes the lock over and writes it anew as text, whichever
    // form it was in. The files go when the lock object ends with each pass, as the empty folder
    // at the end shows.
    for (const std::string& content : {OurLockContent(), std::string(reinterpret_cast<const char*>(&own), sizeof own)}) {
        locks.Write(locks.Name(pty.Path()), content);
        std::optional<UucpLockHolder> heldBy;
        UucpLock lock = UucpLock::Take(pty.Path(), locks.Path(), heldBy, dev.Path());
        EXPECT_FALSE(heldBy);
        EXPECT_EQ(lock.Files().size(), 3u);  // the device and both of its stable names
        for (const auto& file : lock.Files()) EXPECT_EQ(test::FileBytes(file), OurLockContent());
    }
    EXPECT_TRUE(std::filesystem::is_empty(locks.Path()));
}

TEST(UucpLockTest, StaleLocksAreRemovedAndALinkAtTheNameIsNeverWrittenThrough) {
    LockFolder locks;
    PtyPair pty;
    const TempFolder elsewhere;
    const auto victim = elsewhere.File("victim", "keep me");
    const int dead = static_cast<int>(DeadPid());
    char deadAscii[16];
    std::snprintf(deadAscii, sizeof deadAscii, "%10d\n", dead);
    const std::string deadBinary(reinterpret_cast<const char*>(&dead), sizeof dead);
    const std::string name = locks.Name(pty.Path());
    // Contents that name no live process: the dead PID padded, bare and in binary, then an empty
    // file, a word, a number with a letter behind it, and 100 digits, which fit no PID. "link" is
    // not written as content but asks for a symbolic link.
    for (const std::string& stale : {std::string(deadAscii), std::to_string(dead), deadBinary, std::string(),
                                     std::string("garbage\n"), std::string("  12x\n"), std::string(100, '7'),
                                     std::string("link")}) {
        SCOPED_TRACE(stale);
        // The link leads to an existing file, which a lock written through the link would
        // overwrite.
        if (stale == "link") std::filesystem::create_symlink(victim, locks / name);
        else locks.Write(name, stale);
        {
            auto port = OpenPort(pty.Text());
            EXPECT_FALSE(std::filesystem::is_symlink(locks / name));
            EXPECT_EQ(test::FileBytes(locks / name), OurLockContent());
        }
        // symlink_status looks at the name itself, so a link left behind would be noticed even if
        // its target were gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(locks / name)));
    }
    EXPECT_EQ(test::FileBytes(victim), "keep me");
}

TEST(UucpLockTest, AFolderThatCannotBeWrittenLeavesTheLineToTheKernelsLocks) {
    const TempFolder temporary;
    PtyPair pty;
    // One path does not exist and the other is a file where a folder is needed. No lock file can
    // be made in either, yet the port has to open.
    for (const auto& folder : {temporary / "missing", temporary.File("a-file")}) {
        SCOPED_TRACE(folder);
        ScopedEnv env("PVZADE_LOCK_DIR", folder.string());
        auto port = OpenPort(pty.Text());
        EXPECT_EQ(FailureOf([&] { OpenPort(pty.Text()); }), Failure::PathFileAccessError);  // flock still holds it
    }
}

// A child opens the line, changes nothing else, and dies by the signal: its
// lock files go and the line has its old mode back, as after a normal close.
TEST(UucpLockTest, ASignalOrACrashStillGivesTheLineBackAndRemovesTheLock) {
    LockFolder locks;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(signal));
        PtyPair pty;
        termios before{};
        ASSERT_EQ(::tcgetattr(pty.Slave(), &before), 0);
        before.c_lflag |= ICANON | ECHO;
        ::cfsetospeed(&before, B1200);
        ::cfsetispeed(&before, B1200);
        ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &before), 0);
        // The child opens the port itself, so whatever the open sets up for signals belongs to the
        // child alone. It gets to _exit(3) if the open fails or the signal does not end it, and
        // WIFSIGNALED is then false.
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                auto port = OpenPort(pty.Text());
                ::raise(signal);
            } catch (...) {
            }
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        // Tidying up must not swallow the signal: the parent has to see the death by that very
        // signal, crashes included.
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(std::filesystem::is_empty(locks.Path()));
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.Slave(), &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(::cfgetospeed(&after), speed_t{B1200});
    }
}

TEST(SerialPortTest, ASendThatTheLineNeverTakesEndsInATimeOut) {
    PtyPair pty;  // nobody reads the master
    auto port = OpenPort(pty.Text());
    // 4 MiB is far more than the pseudo-terminal holds, so the send gets stuck with bytes left
    // over and has to give up by itself.
    const std::string flood(4 << 20, 'x');
    const auto start = SteadyClock::now();
    EXPECT_EQ(FailureOf([&] { port->Send(flood); }), Failure::DeviceTimeout);
    EXPECT_LT(SteadyClock::now() - start, 10s);
}

}  // namespace
}  // namespace pv
