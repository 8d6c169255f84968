/*
 * Keeps the one installed set of backends, with the state that goes with it, and offers screen,
 * keyboard, serial line, files, shell and clock as free functions over it. They reach that state
 * through S(), so InstallPlatform has to come first. Text files and the serial port share one
 * table of numbered slots, and the number is what callers hold on to. Drawing changes only the
 * screen buffer; the terminal sees it when a key read, a wait or a shell command brings about
 * PresentScreen. Failing operations raise PlatformError, while a missing installation or drive is
 * a std::logic_error, which a handler for PlatformError does not catch.
 */
#include "platform/platform_services.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"

namespace pv {

namespace {

constexpr int MaxFiles = 255;
// While a transfer runs the screen is brought to the terminal at most this often.
constexpr auto PresentInterval = std::chrono::milliseconds(33);

// One open file or the open serial port, under its file number.
struct FileSlot {
    std::unique_ptr<TextFile> text;
    std::unique_ptr<SerialDevice> serial;
    // A slot holds a text file or a serial device, not both: each open call fills one pointer of a
    // free slot. Both null means the number is free.
    bool InUse() const { return text || serial; }
};

struct Services {
    PlatformBackends backends;
    ScreenBuffer screen;
    std::array<FileSlot, MaxFiles + 1> files;  // index 0 unused
    // The screen generation last shown on the console; a difference from screen.Generation() means
    // there is drawing the terminal has not had yet.
    std::uint64_t presentedGeneration = 0;
    std::chrono::steady_clock::time_point lastPresent{};
    int errorCode = 0;
    std::string standardInputName;  // the file name that reads standard input, if any
    std::string textName;           // the file name that reads textInPlace, if any
    std::string textInPlace;
};

std::unique_ptr<Services>& Installed() {
    static std::unique_ptr<Services> services;
    return services;
}

Services& S() {
    auto& services = Installed();
    if (!services) throw std::logic_error("platform services used before InstallPlatform");
    return *services;
}

FileSlot& SlotFor(int fileNumber) {
    // The range test comes first so that the array is not indexed outside its bounds. A closed
    // DeviceChannel holds 0 and so ends here as well.
    if (fileNumber < 1 || fileNumber > MaxFiles || !S().files[fileNumber].InUse())
        RaiseError(Failure::BadFileNameOrNumber);
    return S().files[fileNumber];
}

TextFile& TextFor(int fileNumber) {
    FileSlot& slot = SlotFor(fileNumber);
    // The number is in use but belongs to the serial port, hence a mode failure and not a bad
    // number.
    if (!slot.text) RaiseError(Failure::BadFileMode);
    return *slot.text;
}

SerialDevice& DeviceFor(const DeviceChannel& channel) {
    FileSlot& slot = SlotFor(channel.fileNumber);
    if (!slot.serial) RaiseError(Failure::BadFileMode);
    return *slot.serial;
}

// Gives the lowest free number: with 1 closed and 2 still open, the next open gets 1. Nothing is
// reserved, so the slot counts as free until the caller stores something in it.
int FreeFileNumber() {
    for (int number = 1; number <= MaxFiles; ++number)
        if (!S().files[number].InUse()) return number;
    RaiseError(Failure::TooManyFiles);
}

void PresentIfDue() {
    auto now = std::chrono::steady_clock::now();
    if (now - S().lastPresent >= PresentInterval) PresentScreen();
}

}  // namespace

// ---------------------------------------------------------------- installation

void InstallPlatform(PlatformBackends backends) {
    auto services = std::make_unique<Services>();
    services->backends = std::move(backends);
    Installed() = std::move(services);
}

void UninstallPlatform() {
    if (!Installed()) return;
    // Files are closed quietly: a failure to flush here has nobody to tell.
    for (auto& slot : Installed()->files) {
        if (slot.text) {
            try {
                slot.text->Close();
            } catch (const PlatformError&) {
            }
        }
        // Emptying the slot also releases a serial device, which gets no separate close call here.
        slot = FileSlot{};
    }
    Installed().reset();
}

PlatformBackends& Backends() { return S().backends; }
ScreenBuffer& Screen() { return S().screen; }
DosDrive& Drive() {
    if (!S().backends.drive) throw std::logic_error("no DOS drive installed");
    return *S().backends.drive;
}

// ---------------------------------------------------------------- screen

void ClearScreen() { Screen().ClearScreen(); }
void ClearTextWindow() { Screen().ClearTextWindow(); }
void ResetTextWindow() { Screen().ResetTextWindow(); }

// The old bounds are read in the initialisers, before the body sets the new ones. Nested scopes
// therefore restore each other's window in reverse order.
TextWindowScope::TextWindowScope(int top, int bottom)
    : top_(Screen().WindowTop()), bottom_(Screen().WindowBottom()) {
    Screen().SetTextWindow(top, bottom);
}
TextWindowScope::~TextWindowScope() { Screen().SetTextWindow(top_, bottom_); }

void SetCursor(int row, int column, Visibility visibility) {
    Screen().SetCursor(row, column);
    if (visibility != Visibility::Unchanged) Screen().SetCursorVisible(visibility == Visibility::Shown);
}

int CursorRow() { return Screen().CursorRow(); }
int CursorColumn() { return Screen().CursorColumn(); }
CursorShape GetCursorShape() { return {Screen().CursorShapeStart(), Screen().CursorShapeEnd()}; }
void SetCursorShape(int start, int end) { Screen().SetCursorShape(start, end); }
void SetColours(int foreground, int background) { Screen().SetColours(foreground, background); }
void PutText(const std::string& text) { Screen().PutText(text); }
void PutLine(const std::string& text) { Screen().PutLine(text); }
void PutZoned(const std::string& text) { Screen().PutZoned(text); }

bool MonochromeDisplay() {
    auto& console = S().backends.console;
    return console && console->Monochrome();
}

void PresentScreen() {
    Services& services = S();
    // Taken before the drawing, so the interval runs from start to start. It is set without a
    // console too, while presentedGeneration then stays behind.
    services.lastPresent = std::chrono::steady_clock::now();
    if (!services.backends.console) return;
    services.backends.console->Present(services.screen);
    services.presentedGeneration = services.screen.Generation();
}

// ---------------------------------------------------------------- keyboard

std::string PollKey() {
    // A loop that polls for keys keeps the screen fresh this way without redrawing at each call.
    PresentIfDue();
    return S().backends.console->ReadKey(0);
}

std::string WaitKeyText() {
    PresentScreen();
    for (;;) {
        std::string key = S().backends.console->ReadKey(-1);
        // An empty text is input that is no key, so the wait goes on. Callers can rely on at least
        // one byte, as WaitKeyPress does when it takes key[0].
        if (!key.empty()) return key;
    }
}

KeyPress WaitKeyPress() {
    const std::string key = WaitKeyText();
    // Cursor up arrives as NUL + 72 and gives {0, 72}; a plain "A" gives {65, 0}.
    if (key.size() >= 2 && key[0] == '\0') return {0, static_cast<std::uint8_t>(key[1])};
    return {static_cast<std::uint8_t>(key[0]), 0};
}

// ---------------------------------------------------------------- serial port

DeviceChannel OpenSerialPort(const std::string& portAndSettings, int blockLength) {
    auto& opener = S().backends.serial;
    if (!opener) RaiseError(Failure::DeviceUnavailable);
    // The number is looked up before the port is opened, so a full table fails without touching
    // the port. The device is stored only after Open returns, so a failing Open leaves the slot
    // free.
    const int number = FreeFileNumber();
    auto device = opener->Open(portAndSettings, blockLength);
    S().files[number].serial = std::move(device);
    return DeviceChannel{number};
}

void SerialSend(const DeviceChannel& channel, const std::string& text, bool lineEnd) {
    SerialDevice& device = DeviceFor(channel);
    // The bytes of one message go out together.
    device.Send(lineEnd ? text + "\r\n" : text);
}

int SerialBytesWaiting(const DeviceChannel& channel) {
    return static_cast<int>(DeviceFor(channel).BytesWaiting());
}

std::string SerialReceive(const DeviceChannel& channel, int count) {
    // Comes before the channel is looked up, so asking for nothing does not raise even on a closed
    // channel. It also keeps a negative count from becoming a huge size_t.
    if (count <= 0) return {};
    return DeviceFor(channel).Receive(static_cast<std::size_t>(count));
}

void SerialNote(const DeviceChannel& channel, const std::string& event) {
    if (!channel.IsOpen() || channel.fileNumber > MaxFiles) return;
    // A slot without a serial device is passed over silently; a note is no reason to raise a
    // failure.
    if (SerialDevice* device = S().files[channel.fileNumber].serial.get()) device->Note(event);
}

// On a serial line this means only that no byte is waiting now; it can turn false again when more
// arrive.
bool AtEndOfFile(const DeviceChannel& channel) { return SerialBytesWaiting(channel) == 0; }

bool SerialDrainOutput(const DeviceChannel& channel) { return DeviceFor(channel).DrainOutput(); }

// Does not tell why it returned, and may return before maxSeconds is up, so callers must check
// their own condition again and call once more if need be.
void WaitForActivity(const DeviceChannel& channel, bool watchKeys, double maxSeconds) {
    // A screen drawn just before a long wait must not stay unseen for the
    // whole wait: wait only until it is due, and the next call presents it.
    if (S().screen.Generation() != S().presentedGeneration) {
        // Example: with the last update 10 ms ago and a wait of 5 s asked for, the wait is cut to
        // about 23 ms.
        const auto sinceLast = std::chrono::steady_clock::now() - S().lastPresent;
        if (sinceLast >= PresentInterval)
            PresentScreen();
        else
            maxSeconds = std::min(maxSeconds, std::chrono::duration<double>(PresentInterval - sinceLast).count());
    }
    SerialDevice* device = nullptr;
    // With a closed channel the device stays null, and the wait is for a key or the time alone.
    if (channel.IsOpen() && channel.fileNumber <= MaxFiles) device = S().files[channel.fileNumber].serial.get();
    // Bytes already gathered end the wait; bytes still in the kernel make
    // the poll below return at once.
    if (device && device->Stored() > 0) return;
    const int fd = device ? device->WaitHandle() : -1;
    // Rounds part milliseconds up: 0.0001 s becomes 1 ms, not 0, which would make a waiting loop
    // spin. The lower bound of 0 matters because poll takes a negative timeout as no limit.
    const int timeoutMs = std::max(0, static_cast<int>(maxSeconds * 1000.0 + 0.999));
    if (watchKeys) {
        S().backends.console->WaitForKeyOr(fd, timeoutMs);
    } else if (fd >= 0) {
        pollfd watched{fd, POLLIN, 0};
        // Only readable input without a hang-up is noted. A signal makes poll return -1, which
        // ends the wait early just as a timeout does.
        if (::poll(&watched, 1, timeoutMs) > 0 && (watched.revents & POLLIN) && !(watched.revents & POLLHUP))
            device->NoteReadable();
    } else {
        S().backends.clock->Sleep(maxSeconds);
    }
}

// ---------------------------------------------------------------- files and directories

namespace {

// A file is open already when an open slot holds the same file, by device
// and inode, whatever names the two were opened by.
bool IsOpenAlready(const FileIdentity& identity) {
    // Serial slots have no text file and are skipped. A new file must be tested before it goes
    // into its slot, or it would match itself.
    for (const auto& slot : S().files)
        if (slot.text && slot.text->Identity() == identity) return true;
    return false;
}

}  // namespace

void ReadStandardInputAs(const std::string& name) { S().standardInputName = name; }

void ReadTextAs(const std::string& name, std::string text) {
    S().textName = name;
    // An empty name drops the text as well, so a long one is not kept for nothing.
    S().textInPlace = name.empty() ? std::string() : std::move(text);
}

int OpenTextFile(const std::string& name, FileMode mode) {
    const std::string trimmed = TrimTrailingBlanks(name);
    if (trimmed.empty()) RaiseError(Failure::BadFileName);
    const int number = FreeFileNumber();
    std::unique_ptr<TextFile> file;
    if (mode == FileMode::Input && !S().standardInputName.empty() && trimmed == S().standardInputName) {
        file = TextFile::StandardInput();
    } else if (mode == FileMode::Input && !S().textName.empty() && trimmed == S().textName) {
        file = TextFile::FromText(S().textInPlace);
    } else {
        const auto host = mode == FileMode::Input ? Drive().ExistingHostPath(trimmed) : Drive().HostPath(trimmed);
        // Writing empties the file at the name, unless it has other names
        // (then it gets a new file): an open file that is the only one of
        // its name would be emptied under its reader.
        FileIdentity there;
        std::uint64_t links = 0;
        // Has to come before TextFile::Open, since by the check further down the file would
        // already be empty.
        if (mode == FileMode::Output && IdentityAt(host, there, links) && links == 1 && IsOpenAlready(there))
            RaiseError(Failure::FileAlreadyOpen);
        file = TextFile::Open(host, mode);
    }
    // Catches the other cases, such as a second open for reading. The slot is filled only after
    // this, so a refusal leaves the number free.
    if (IsOpenAlready(file->Identity())) RaiseError(Failure::FileAlreadyOpen);
    S().files[number].text = std::move(file);
    return number;
}

bool TextFileProgress(int fileNumber, std::uint64_t& bytesRead, std::uint64_t& bytesTotal) {
    const LineReader* reader = TextFor(fileNumber).Reader();
    // No reader means the file is not open for input; the two results are then left untouched.
    if (!reader) return false;
    bytesRead = reader->BytesRead();
    bytesTotal = reader->Size();
    return true;
}

std::string ReadTextLine(int fileNumber) { return TextFor(fileNumber).ReadLine(); }
void WriteTextLine(int fileNumber, const std::string& text) { TextFor(fileNumber).WriteLine(text); }
void WriteTextLines(int fileNumber, const std::vector<std::string>& texts, std::size_t* stored) {
    // Set before the number is checked, so a bad file number also leaves a count of 0.
    if (stored) *stored = 0;
    TextFor(fileNumber).WriteLines(texts, stored);
}
bool AtEndOfFile(int fileNumber) {
    FileSlot& slot = SlotFor(fileNumber);
    if (slot.serial) return slot.serial->BytesWaiting() == 0;
    // SlotFor lets only slots in use through, so without a serial device the text file must be
    // there.
    return slot.text->AtEnd();
}

void CloseFile(int fileNumber) {
    if (fileNumber < 1 || fileNumber > MaxFiles) RaiseError(Failure::BadFileNameOrNumber);
    // The slot is emptied before Close, so the number is free again even when Close raises. A
    // number in range that is not in use closes nothing and raises nothing.
    FileSlot slot = std::move(S().files[fileNumber]);
    S().files[fileNumber] = FileSlot{};
    if (slot.text) slot.text->Close();
}

void CloseFile(int first, int second) {
    CloseFile(first);
    CloseFile(second);
}

void CloseFile() {
    int failure = 0;
    for (int number = 1; number <= MaxFiles; ++number) {
        if (!S().files[number].InUse()) continue;
        try {
            CloseFile(number);
        } catch (const PlatformError& error) {
            // One failure does not stop the rest from being closed; the first number is kept and
            // raised at the end. If file 2 fails with 61 and file 5 with 57, the caller gets 61.
            if (failure == 0) failure = error.Number();
        }
    }
    if (failure != 0) RaiseError(failure);
}

int OpenFileCount() {
    return static_cast<int>(std::count_if(S().files.begin(), S().files.end(),
                                          [](const FileSlot& slot) { return slot.InUse(); }));
}

void DeleteFiles(const std::string& pattern) { Drive().DeleteFiles(TrimTrailingBlanks(pattern)); }
void MakeDirectory(const std::string& path) { Drive().MakeDirectory(TrimTrailingBlanks(path)); }
void ChangeDirectory(const std::string& path) { Drive().ChangeDirectory(TrimTrailingBlanks(path)); }
std::string CurrentDirectory(const std::string& drive) {
    // Answers with an empty text where Drive() would throw, so it can be called with nothing
    // installed.
    if (!Installed() || !S().backends.drive) return "";
    return Drive().CurrentDirectory(drive);
}

// ---------------------------------------------------------------- interpreter, clock, tail

void RunShellCommand(const ShellCommand& command) {
    PresentScreen();
    S().backends.interpreter->Run(command);
}

double SecondsSinceMidnight() { return S().backends.clock->SecondsSinceMidnight(); }

std::string CommandTail() {
    std::string tail = S().backends.commandTail;
    // A tail of blanks only gives npos here, and erase then clears the whole text.
    tail.erase(0, tail.find_first_not_of(' '));
    return UpperAscii(std::move(tail));
}

int ErrorCode() { return S().errorCode; }
void SetErrorCode(int number) { S().errorCode = number; }

// ---------------------------------------------------------------- error trap

ErrorTrap& Trap() {
    static ErrorTrap trap;
    return trap;
}

void ErrorTrap::Handle(int number) {
    // Set first, so that the message function already finds the number in ErrorCode(). This needs
    // installed services, though the trap itself lives apart from them.
    SetErrorCode(number);
    if (showMessage_) showMessage_(number);
}

}  // namespace pv

namespace pv {

namespace {
class SystemClock : public Clock {
public:
    // Falls back to 0 at midnight, so a difference of two readings has to allow for that.
    double SecondsSinceMidnight() override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // The local time of day is worked out once a second (a thread's own):
        // the acknowledgement wait reads the clock a few times a list line,
        // and localtime would be the dearest part of a fast send.
        thread_local time_t shownSecond = -1;
        thread_local double secondOfDay = 0;
        // The start value -1 makes a thread's first call work out the time.
        if (now.tv_sec != shownSecond) {
            tm local{};
            localtime_r(&now.tv_sec, &local);
            secondOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
            shownSecond = now.tv_sec;
        }
        // Hundredths, as the PC clock gives them.
        return secondOfDay + static_cast<double>(now.tv_nsec / 10000000) / 100.0;
    }
    void Sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};
}  // namespace

std::unique_ptr<Clock> MakeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace pv
