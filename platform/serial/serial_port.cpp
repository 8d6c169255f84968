#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos/dos_text.h"
#include "platform/exit_cleanup.h"
#include "platform/host_errors.h"
#include "platform/serial/line_channel.h"
#include "platform/serial/line_mode.h"
#include "platform/serial/network_line.h"
#include "platform/serial/port_list.h"
#include "platform/serial/port_words.h"
#include "platform/serial/uucp_lock.h"
#include "platform/unique_fd.h"

namespace pv {

namespace {

// ------------------------------------------------------------ settings text

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

[[noreturn]] void Malformed() { RaiseError(Failure::BadFileNameOrNumber); }

// A decimal number of at most 7 digits (no DOS option goes beyond 65535 ms).
int SmallNumber(const std::string& digits) {
    if (!AllDigits(digits) || digits.size() > 7) Malformed();
    return std::stoi(digits);
}

void ChooseComDevice(SerialSettings& settings, int number, const std::string& otherDevice) {
    const std::string variable = number == 1 ? "PVZADE_COM1" : "PVZADE_COM2";
    const char* value = std::getenv(variable.c_str());
    if (value && *value) {
        settings.deviceSource = "set by " + variable;
        // The variable takes the port words --port takes, bar the com names
        // it stands for.
        try {
            const PortWord word = ResolvePortWord(value);
            if (word.kind == PortWord::Kind::Com) throw PortWordError("a com name stands for a device, not for another com name");
            settings.devicePath = word.device;
            if (!word.source.empty()) settings.deviceSource += ", " + word.source;
        } catch (const std::runtime_error& refused) {
            PortOpenFailure failure{UpperAscii(settings.portName), value, refused.what(), {}, settings.deviceSource};
            throw PortOpenError(Failure::DeviceUnavailable, std::move(failure));
        }
        return;
    }
    settings.devicePath = number == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
    settings.deviceSource = "the default; set " + variable + " or " + otherDevice;
}

struct SpeedCode {
    int speed;
    speed_t code;
};

constexpr std::array<SpeedCode, 30> Speeds{{
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

std::optional<speed_t> SpeedCodeFor(int speed) {
    for (const auto& entry : Speeds)
        if (entry.speed == speed) return entry.code;
    return std::nullopt;
}

// An option field: a keyword, for some a number after it (CD0, RB2048).
void ApplyOption(SerialSettings& settings, const std::string& field) {
    const std::string word = UpperAscii(field);
    if (word == "RS") { settings.suppressRts = true; return; }
    if (word == "LF") { settings.lineFeedAfterCr = true; return; }
    if (word == "PE") { settings.parityCheck = true; return; }
    if (word == "ASC") { settings.asciiMode = true; return; }
    if (word == "BIN") { settings.asciiMode = false; return; }
    if (word.size() < 2) Malformed();
    const std::string key = word.substr(0, 2);
    const std::string rest = word.substr(2);
    // CS, DS, CD and OP may be written without a number; DOS then uses its
    // default wait, which this line never applies anyway.
    auto wait = [&](std::optional<int>& slot, int whenBare) { slot = rest.empty() ? whenBare : SmallNumber(rest); };
    if (key == "CD") return wait(settings.carrierDetectMs, 0);
    if (key == "CS") return wait(settings.clearToSendMs, 1000);
    if (key == "DS") return wait(settings.dataSetReadyMs, 1000);
    if (key == "OP") return wait(settings.openWaitMs, 10000);
    if (key == "RB" || key == "TB") {
        if (rest.empty()) Malformed();
        const int bytes = SmallNumber(rest);
        if (bytes < 1 || bytes > 32767) Malformed();
        (key == "RB" ? settings.receiveBufferBytes : settings.transmitBufferBytes) = bytes;
        return;
    }
    Malformed();
}

// An option keyword is two or three letters (and maybe digits); a parity
// letter is one, so a short settings text such as "9600,N,CD0" still reads.
bool LooksLikeOption(const std::string& field) {
    return field.size() >= 2 && std::isalpha(static_cast<unsigned char>(field[0]));
}

void ApplySettings(SerialSettings& settings, const std::string& text) {
    if (Trimmed(text).empty()) return;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        fields.push_back(Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    bool stopGiven = false;
    std::size_t index = 0;
    for (; index < fields.size() && index < 4; ++index) {
        const std::string& field = fields[index];
        if (LooksLikeOption(field)) break;
        if (field.empty()) continue;  // "9600,,8": this one keeps its default
        switch (index) {
        case 0: {
            if (!AllDigits(field) || field.size() > 7) Malformed();
            settings.speed = std::stoi(field);
            if (!SpeedCodeFor(settings.speed)) Malformed();
            break;
        }
        case 1: {
            if (field.size() != 1) Malformed();
            const char letter = UpperAscii(field[0]);
            switch (letter) {
            case 'N': settings.parity = Parity::None; break;
            case 'E': settings.parity = Parity::Even; break;
            case 'O': settings.parity = Parity::Odd; break;
            case 'S': settings.parity = Parity::Space; break;
            case 'M': settings.parity = Parity::Mark; break;
            default: Malformed();
            }
            break;
        }
        case 2:
            if (field.size() != 1 || field[0] < '5' || field[0] > '8') Malformed();
            settings.dataBits = field[0] - '0';
            break;
        case 3:
            if (field != "1" && field != "2") Malformed();
            settings.stopBits = field[0] - '0';
            stopGiven = true;
            break;
        }
    }
    if (!stopGiven) settings.stopBits = settings.speed <= 110 ? 2 : 1;
    for (; index < fields.size(); ++index) {
        if (fields[index].empty()) continue;  // a doubled comma between options
        ApplyOption(settings, fields[index]);
    }
}

// ------------------------------------------------------------ the device

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

// Access to a serial device is given through the group that owns it
// (dialout, uucp, tty ...), so that is the group to name.
std::string PermissionHint(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) return {};
    const std::string group = GroupName(info.st_gid);
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return "the device lets not even its group " + group + " read and write it";
    return "the user must be in the group " + group + " that owns the device (usermod -aG " + group +
           " $USER, then log in again)";
}

[[noreturn]] void Refuse(int number, PortOpenFailure description) {
    throw PortOpenError(number, std::move(description));
}

[[noreturn]] void Refuse(const SerialSettings& settings, int error) {
    const int number = FailureForHostError(error, HostOperation::Device);
    // Held without a lock file: by whoever has the device open, when we may see it.
    if (error == EBUSY || error == EWOULDBLOCK) {
        std::error_code unresolved;
        const auto device = std::filesystem::canonical(settings.devicePath, unresolved);
        if (!unresolved) {
            const auto holders = ProcessesWithOpen(device);
            if (!holders.empty()) Refuse(number, DescribeHeldLine(settings, holders.front().pid, holders.front().command));
        }
    }
    Refuse(number, DescribeOpenFailure(settings, error));
}

// The terminal the program itself runs in, whether named by its own device,
// by /dev/tty or by /dev/stdin: never a port, or the program would talk to
// its own screen and read its own keys as the device's bytes.
bool IsOwnTerminal(int fd) {
    struct stat device {};
    if (::fstat(fd, &device) != 0) return false;
    for (const int own : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat other {};
        if (::fstat(own, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == device.st_rdev) return true;
    }
    // Only the controlling terminal of the caller's own session has a session to report.
    return ::tcgetsid(fd) != -1;
}

void Configure(int fd, const SerialSettings& settings, const termios& before) {
    const termios mode = LineModeFor(settings, before);
    if (::tcsetattr(fd, TCSANOW, &mode) != 0) Refuse(settings, errno);
    if (settings.suppressRts) {
        int bits = TIOCM_RTS;
        ::ioctl(fd, TIOCMBIC, &bits);  // a pseudo-terminal has no RTS; nothing to do then
    }
    // A port opens empty, as the DOS driver's buffers did: whatever the far
    // end sent while nobody had the port open is not part of this session.
    ::tcflush(fd, TCIOFLUSH);
}

}  // namespace

termios LineModeFor(const SerialSettings& settings, const termios& current) {
    termios mode = current;
    ::cfmakeraw(&mode);
    const speed_t speed = SpeedCodeFor(settings.speed).value_or(B9600);
    ::cfsetispeed(&mode, speed);
    ::cfsetospeed(&mode, speed);
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (settings.dataBits) {
    case 5: mode.c_cflag |= CS5; break;
    case 6: mode.c_cflag |= CS6; break;
    case 7: mode.c_cflag |= CS7; break;
    default: mode.c_cflag |= CS8; break;
    }
    switch (settings.parity) {
    case Parity::None: break;
    case Parity::Even: mode.c_cflag |= PARENB; break;
    case Parity::Odd: mode.c_cflag |= PARENB | PARODD; break;
    case Parity::Space: mode.c_cflag |= PARENB | CMSPAR; break;
    case Parity::Mark: mode.c_cflag |= PARENB | CMSPAR | PARODD; break;
    }
    if (settings.stopBits == 2) mode.c_cflag |= CSTOPB;
    // No modem line is watched and the line is always readable.
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    if (settings.parityCheck) mode.c_iflag |= INPCK;
    // Reads never wait: the program asks how much is there and polls.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    return mode;
}

std::string FormatPortOpenFailure(const PortOpenFailure& failure) {
    std::string line = failure.port;
    if (failure.device != failure.port) line += ", " + failure.device;
    if (!failure.source.empty()) line += " (" + failure.source + ")";
    line += ": " + failure.cause;
    if (!failure.hint.empty()) line += "; " + failure.hint;
    return line;
}

PortOpenFailure DescribeOpenFailure(const SerialSettings& settings, int error) {
    PortOpenFailure failure{UpperAscii(settings.portName), settings.devicePath, {}, {}, settings.deviceSource};
    if (settings.portName == settings.devicePath) failure.port = settings.devicePath;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        failure.cause = "no such device";
        break;
    case EACCES:
    case EPERM:
        failure.cause = "permission denied";
        failure.hint = PermissionHint(settings.devicePath);
        break;
    case EBUSY:
    case EWOULDBLOCK:
        failure.cause = "held by another program";
        failure.hint = "end it, or name another device";
        break;
    case ENOTTY:
    case EISDIR:
        failure.cause = "not a serial device";
        break;
    case EIO:
        failure.cause = "input/output error";
        break;
    default:
        failure.cause = LowerAscii(std::strerror(error));
        break;
    }
    return failure;
}

PortOpenFailure DescribeHeldLine(const SerialSettings& settings, long pid, const std::string& how) {
    PortOpenFailure failure = DescribeOpenFailure(settings, EBUSY);
    if (pid > 0) failure.cause = "held by PID " + std::to_string(pid);
    if (!how.empty()) failure.cause += " (" + how + ")";
    return failure;
}

SerialSettings ParseSerialSettings(const std::string& text, const std::string& otherDevice) {
    SerialSettings settings;
    std::string rest;
    const std::string lowered = LowerAscii(text);
    if (lowered.size() >= 5 && lowered.compare(0, 3, "com") == 0 && (lowered[3] == '1' || lowered[3] == '2') &&
        lowered[4] == ':') {
        settings.portName = text.substr(0, 4);
        ChooseComDevice(settings, lowered[3] - '0', otherDevice);
        rest = text.substr(5);
    } else if (!text.empty() && (text[0] == '/' || IsNetworkLineName(text))) {
        // The path ends at the first colon that a blank follows or that ends
        // the text; by-path device names hold colons of their own.
        std::size_t colon = std::string::npos;
        for (std::size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1)) {
            if (at + 1 == text.size() || text[at + 1] == ' ') {
                colon = at;
                break;
            }
        }
        if (colon == std::string::npos || colon == 1) Malformed();
        settings.portName = text.substr(0, colon);
        settings.devicePath = settings.portName;
        rest = text.substr(colon + 1);
    } else {
        Malformed();
    }
    ApplySettings(settings, rest);
    return settings;
}

struct SerialPort::State {
    State(UniqueFd fd, const termios& found, SerialSettings lineSettings, std::size_t storeSize, UucpLock taken)
        : lock(std::move(taken)),
          before(found),
          modeBack(ExitCleanup::RestoreMode(fd.Get(), before)),
          settings(std::move(lineSettings)),
          channel(std::move(fd), LineKind::Terminal, storeSize) {
        // The slaves of the Unix 98 pseudo-terminals have the majors 136 to 143.
        struct stat device {};
        if (::fstat(channel.Fd(), &device) == 0 && S_ISCHR(device.st_mode))
            pseudoTerminal = major(device.st_rdev) >= 136 && major(device.st_rdev) <= 143;
    }
    UucpLock lock;  // let go of last, after the line has its mode back
    termios before;  // the line's mode when the program found it
    ExitCleanup modeBack;  // the same mode, put back on a signal or a crash
    SerialSettings settings;
    LineChannel channel;
    bool pseudoTerminal = false;  // a pty slave: its drain tells nothing of the far end
};

std::unique_ptr<SerialPort> SerialPort::Open(const SerialSettings& settings, int blockLength) {
    if (blockLength < 1) RaiseError(Failure::IllegalCall);
    if (!SpeedCodeFor(settings.speed) || settings.dataBits < 5 || settings.dataBits > 8 ||
        (settings.stopBits != 1 && settings.stopBits != 2) || settings.devicePath.empty())
        RaiseError(Failure::BadFileNameOrNumber);
    // The lock files first, as every careful serial tool does, so that the
    // open itself (which may raise the modem lines) never disturbs a line
    // somebody else holds. A device that is not there needs none.
    UucpLock lock;
    struct stat standing {};
    if (::stat(settings.devicePath.c_str(), &standing) == 0) {
        std::optional<UucpLockHolder> holder;
        lock = UucpLock::Take(settings.devicePath, UucpLockFolder(), holder);
        if (holder)
            Refuse(Failure::PathFileAccessError,
                   DescribeHeldLine(settings, holder->pid, "lock file " + holder->file.string()));
    }
    UniqueFd fd(::open(settings.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) Refuse(settings, errno);
    if (!::isatty(fd.Get())) Refuse(settings, ENOTTY);
    if (IsOwnTerminal(fd.Get())) {
        PortOpenFailure failure = DescribeOpenFailure(settings, ENOTTY);
        failure.cause = "the program's own terminal";
        failure.hint = "name the device the Parvane is connected to";
        Refuse(Failure::DeviceUnavailable, std::move(failure));
    }
    // TIOCEXCL keeps other opens out (except the superuser's); the lock is
    // what a second copy of this program, or any careful tool, also asks for.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) Refuse(settings, errno);
    termios before{};
    if (::tcgetattr(fd.Get(), &before) != 0) Refuse(settings, errno);
    ::ioctl(fd.Get(), TIOCEXCL);
    // From here on the port's destructor gives the line back as it was found.
    const int line = fd.Get();
    std::unique_ptr<SerialPort> port(new SerialPort(
        std::make_unique<State>(std::move(fd), before, settings, static_cast<std::size_t>(blockLength), std::move(lock))));
    Configure(line, settings, before);
    return port;
}

SerialPort::SerialPort(std::unique_ptr<State> state) : state_(std::move(state)) {}

SerialPort::~SerialPort() {
    const int fd = state_->channel.Fd();
    // What is still on its way goes out in the program's mode before the old
    // one comes back; a line that takes nothing is waited for no longer than
    // a send would be.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(SendStallSeconds);
    int queued = 0;
    while (!state_->channel.HungUp() && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::tcsetattr(fd, TCSANOW, &state_->before);
    state_->modeBack.Release();
    // The exclusive flag outlives this descriptor while anybody else still
    // has the device open, so it is cleared before closing.
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
}

void SerialPort::Send(const std::string& bytes) {
    const int stallMs = static_cast<int>(SendStallSeconds * 1000);
    if (!state_->settings.lineFeedAfterCr) return state_->channel.Send(bytes, stallMs);
    std::string wire;
    for (char c : bytes) {
        wire.push_back(c);
        if (c == '\r') wire.push_back('\n');
    }
    state_->channel.Send(wire, stallMs);
}

bool SerialPort::DrainOutput() {
    // A pseudo-terminal's drain returns once the bytes are in the master's
    // buffer, before the far end has read them: it tells nothing.
    if (state_->pseudoTerminal) return false;
    // A line that has gone away says so at the next read; the wait itself
    // only has to end.
    int result;
    while ((result = ::tcdrain(state_->channel.Fd())) == -1 && errno == EINTR) {
    }
    return result == 0;
}

std::size_t SerialPort::BytesWaiting() { return state_->channel.BytesWaiting(); }
std::string SerialPort::Receive(std::size_t count) { return state_->channel.Receive(count); }
int SerialPort::WaitHandle() const { return state_->channel.Fd(); }
std::size_t SerialPort::Stored() { return state_->channel.Stored(); }
void SerialPort::NoteReadable() { state_->channel.NoteReadable(); }
const SerialSettings& SerialPort::Settings() const { return state_->settings; }

std::string SerialPort::Name() const {
    const SerialSettings& settings = state_->settings;
    if (settings.deviceSource.empty()) return settings.devicePath;
    return settings.devicePath + " (" + settings.deviceSource + ")";
}

std::unique_ptr<SerialDevice> SerialPortOpener::Open(const std::string& portAndSettings, int blockLength) {
    SerialSettings settings = ParseSerialSettings(portAndSettings, otherDevice_);
    if (!devicePath_.empty() && settings.devicePath != settings.portName) {
        settings.devicePath = devicePath_;
        settings.deviceSource = source_;
    }
    try {
        std::unique_ptr<SerialDevice> port;
        if (IsNetworkLineName(settings.devicePath)) port = NetworkLine::Open(settings, blockLength);
        else port = SerialPort::Open(settings, blockLength);
        lastFailure_.reset();
        return port;
    } catch (const PortOpenError& refused) {
        lastFailure_ = refused.Description();
        throw;
    }
}

}  // namespace pv
