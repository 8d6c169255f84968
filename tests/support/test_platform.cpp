/*
 * Runs the program under test without a real keyboard, serial line, clock or shell. Keys and
 * device bytes are queued with the time they fall due, and time moves on when the code sleeps or
 * waits for a key. The constructor installs fakes that share one State: what is sent is recorded
 * in its FakeDevice, and replies scheduled there become readable once the clock reaches them. A
 * wait for a key when the script is empty ends in KeysRanDry instead of stalling the run. The
 * fakes keep plain pointers into State, so the platform is uninstalled before State goes.
 */
#include "tests/support/test_platform.h"

#include <algorithm>

#include "platform/error_trap.h"
#include "tests/support/temp_folder.h"

namespace pv::test {

namespace Key {
// The zero byte needs the count constructor: a plain "\0" literal would convert to an empty
// string. Up is thus the two bytes 0 and 72.
std::string Extended(int scanCode) { return std::string(1, '\0') + static_cast<char>(scanCode); }
// F(1) gives scan code 59 and F(10) gives 68; the offsets below work the same way for their own
// runs of ten.
std::string F(int n) { return Extended(58 + n); }
std::string ShiftF(int n) { return Extended(83 + n); }
std::string AltF(int n) { return Extended(103 + n); }
const std::string Enter = "\r", Esc = "\x1b", Backspace = "\b", Tab = "\t";
const std::string Up = Extended(72), Down = Extended(80), Left = Extended(75), Right = Extended(77),
                  Home = Extended(71), End = Extended(79), PgUp = Extended(73), PgDn = Extended(81),
                  Ins = Extended(82), Del = Extended(83), AltC = Extended(46), AltR = Extended(19);
}  // namespace Key

namespace {

// Marks a key that has no time of its own and goes down when the program waits for one. It is
// tested with ==, so it must be stored unchanged.
constexpr double Unreleased = 1e300;

// A test whose code waits on a clock that runs on for this long without
// anything happening has hung.
constexpr double HangLimitSeconds = 3 * 24 * 3600.0;

struct FakeClock : Clock {
    double now = 36000.0;
    // Adds up over all sleeps and is never reset. Time that ReadKey jumps over, or that a test
    // sets through Now(), does not count.
    double idle = 0.0;
    FakeDevice* device = nullptr;
    double SecondsSinceMidnight() override { return now; }
    // A sleep ends early at the next delivery: Sleep(5) at 36000 with bytes due at 36002 stops at
    // 36002. If the delivery is already overdue, the target would equal now, so the clock is
    // pushed on by a millisecond; without that, a polling loop would never see time pass.
    void Sleep(double seconds) override {
        if (seconds <= 0) seconds = 0.01;
        double target = now + seconds;
        if (device && !device->scheduled.empty()) target = std::min(target, std::max(now, device->scheduled.front().first));
        if (target <= now) target = now + 0.001;
        idle += target - now;
        if (idle > HangLimitSeconds) throw KeysRanDry();
        now = target;
    }
};

// Moves the bytes that are due into the readable buffer. Stopping at the first later entry is
// right because Schedule keeps the queue sorted by time.
void Release(FakeDevice& device) {
    while (!device.scheduled.empty() && device.scheduled.front().first <= *device.clock) {
        device.waiting += device.scheduled.front().second;
        device.scheduled.pop_front();
    }
}

// Holds a reference to the shared FakeDevice, so what was sent and what is waiting outlives the
// port being closed and opened again.
struct TestSerialDevice : SerialDevice {
    FakeDevice& fake;
    explicit TestSerialDevice(FakeDevice& device) : fake(device) {}
    void Send(const std::string& bytes) override {
        if (fake.hungUp) RaiseError(Failure::DeviceIoError);
        fake.sent += bytes;
        ++fake.sendCount;
        if (bytes.empty()) return;
        const auto code = static_cast<unsigned char>(bytes[0]);
        // Scheduled, not delivered at once, so that code waiting for the answer has to let
        // ackDelay pass on the clock.
        if (code == 177 && fake.autoAck) fake.Schedule(*fake.clock + fake.ackDelay, "\x06");
        // Plays back the lines stored so far, then a closing byte 4. It is due at the present
        // time, so the next BytesWaiting call finds it.
        if (code == 180 && fake.answerUpload) {
            std::string answer;
            for (const auto& line : fake.list) answer += line + "\r\n";
            fake.Schedule(*fake.clock, answer + "\x04");
        }
        if (code == 194) fake.list.clear();
        // Drops the leading code and the last two bytes: code, "AB", CR, LF is 5 bytes, so
        // substr(1, 2) keeps "AB". Anything under 3 bytes stores an empty line.
        if (code == 177) fake.list.push_back(bytes.substr(1, bytes.size() >= 3 ? bytes.size() - 3 : 0));
    }
    std::size_t BytesWaiting() override {
        if (fake.hungUp) RaiseError(Failure::DeviceIoError);
        Release(fake);
        return fake.waiting.size();
    }
    // Does not look at the schedule: bytes that have fallen due can be taken after BytesWaiting
    // has released them.
    std::string Receive(std::size_t count) override {
        count = std::min(count, fake.waiting.size());
        std::string taken = fake.waiting.substr(0, count);
        fake.waiting.erase(0, count);
        return taken;
    }
    int WaitHandle() const override { return -1; }
};

}  // namespace

void FakeDevice::Schedule(double atSeconds, const std::string& bytes) {
    // upper_bound puts a new entry behind those with the same time, so replies scheduled for one
    // moment arrive in the order they were scheduled.
    auto position = std::upper_bound(scheduled.begin(), scheduled.end(), atSeconds,
                                     [](double at, const auto& entry) { return at < entry.first; });
    scheduled.insert(position, {atSeconds, bytes});
}

void FakeDevice::Arrive(const std::string& bytes) { waiting += bytes; }

struct TestPlatform::State {
    const TempFolder root;
    struct ScriptedKey {
        std::string text;
        double releasedAt;  // clock time from which the key is waiting; +inf: when the program waits
    };
    std::deque<ScriptedKey> keys;
    // Looks at the front key alone: a later key stays behind it even if its own time has come.
    bool KeyWaiting(double now) const { return !keys.empty() && keys.front().releasedAt <= now; }
    // The queue must not be empty; callers check first.
    std::string TakeKey() {
        std::string key = keys.front().text;
        keys.pop_front();
        return key;
    }
    // Owned by the installed backends, not by State.
    FakeClock* clock = nullptr;
    FakeDevice device;
    int failNextOpen = 0;
    bool monochrome = false;
    std::vector<std::string> openedPorts;
    std::vector<std::string> commands;
    std::vector<ShellCommand> commandParts;
    std::vector<std::pair<int, int>> shapes;
};

namespace {

struct TestConsole : Console {
    TestPlatform::State* state;
    FakeClock* clock;
    TestConsole(TestPlatform::State* s, FakeClock* c) : state(s), clock(c) {}
    void Present(const ScreenBuffer&) override {}
    std::string ReadKey(int timeoutMs) override;
    bool WaitForKeyOr(int, int timeoutMs) override;
    void HandOver() override {}
    void TakeBack() override {}
    bool Monochrome() const override;
};

}  // namespace

}  // namespace pv::test

// State is complete here; the console's members can reach it.
namespace pv::test {
namespace {
// A timeout of 0 is a poll and leaves an unreleased key alone. Any other timeout counts as a wait
// for the next key, whatever its length: the cursor shape is noted, and the clock jumps to the
// key's time if that is still ahead.
std::string TestConsole::ReadKey(int timeoutMs) {
    if (state->KeyWaiting(clock->now)) return state->TakeKey();
    if (timeoutMs == 0) return "";
    state->shapes.emplace_back(pv::Screen().CursorShapeStart(), pv::Screen().CursorShapeEnd());
    // The program waits: the operator presses the next key of the script.
    if (state->keys.empty()) throw KeysRanDry();
    const double at = state->keys.front().releasedAt;
    if (at != Unreleased && at > clock->now) clock->now = at;
    return state->TakeKey();
}
bool TestConsole::WaitForKeyOr(int, int timeoutMs) {
    if (state->KeyWaiting(clock->now)) return true;
    if (!state->keys.empty() && state->keys.front().releasedAt == Unreleased) {
        // Releasing the key without taking it keeps it at the front, where even a ReadKey(0) that
        // follows will find it.
        state->keys.front().releasedAt = clock->now;
        return true;
    }
    if (timeoutMs < 0 && state->device.scheduled.empty() && state->keys.empty()) throw KeysRanDry();
    // An endless wait goes in steps of a second at most, so it can return false and the caller
    // looks at the device again. With 500 ms and a key due in 0.25 s, the step is 0.25 and the
    // result true.
    double step = timeoutMs < 0 ? 1.0 : timeoutMs / 1000.0;
    if (!state->keys.empty()) step = std::min(step, std::max(0.0, state->keys.front().releasedAt - clock->now));
    clock->Sleep(step);
    return state->KeyWaiting(clock->now);
}
bool TestConsole::Monochrome() const { return state->monochrome; }

struct TestOpener : SerialOpener {
    TestPlatform::State* state;
    explicit TestOpener(TestPlatform::State* s) : state(s) {}
    std::unique_ptr<SerialDevice> Open(const std::string& text, int) override {
        state->openedPorts.push_back(text);
        if (state->failNextOpen != 0) {
            const int number = state->failNextOpen;
            // Cleared before raising, so the failure hits one open and the next one succeeds.
            state->failNextOpen = 0;
            RaiseError(number);
        }
        return std::make_unique<TestSerialDevice>(state->device);
    }
};

struct RecordingInterpreter : CommandInterpreter {
    TestPlatform::State* state;
    explicit RecordingInterpreter(TestPlatform::State* s) : state(s) {}
    void Run(const ShellCommand& command) override {
        state->commands.push_back(command.Text());
        state->commandParts.push_back(command);
    }
};
}  // namespace

TestPlatform::TestPlatform() : state_(std::make_unique<State>()) {
    auto clock = std::make_unique<FakeClock>();
    // The clock is reached through plain pointers taken here, before it is moved into the
    // backends. The move hands over ownership but leaves the object where it is, so they stay
    // valid.
    clock->device = &state_->device;
    state_->clock = clock.get();
    state_->device.clock = &clock->now;
    PlatformBackends backends;
    backends.console = std::make_unique<TestConsole>(state_.get(), clock.get());
    backends.serial = std::make_unique<TestOpener>(state_.get());
    backends.clock = std::move(clock);
    backends.interpreter = std::make_unique<RecordingInterpreter>(state_.get());
    backends.drive = std::make_unique<DosDrive>(state_->root.Path());
    InstallPlatform(std::move(backends));
    // The trap is shared by the whole process; resetting it here and in the destructor keeps one
    // test's state out of the next.
    Trap().Reset();
    Trap().SetMessageHandler(nullptr);
}

TestPlatform::~TestPlatform() {
    UninstallPlatform();
    Trap().Reset();
    Trap().SetMessageHandler(nullptr);
}

void TestPlatform::Press(const std::string& keyText) { state_->keys.push_back({keyText, Unreleased}); }
// A time of -1 lies before any time of day, so the key is already waiting once it reaches the
// front.
void TestPlatform::TypeAhead(const std::string& keyText) { state_->keys.push_back({keyText, -1.0}); }
void TestPlatform::PressAt(double seconds, const std::string& keyText) { state_->keys.push_back({keyText, seconds}); }
void TestPlatform::Press(std::initializer_list<std::string> keyTexts) {
    for (const auto& key : keyTexts) Press(key);
}
void TestPlatform::Type(const std::string& text) {
    // One key for each char, so the two-byte extended keys must go through Press.
    for (char c : text) Press(std::string(1, c));
}
std::size_t TestPlatform::KeysLeft() const { return state_->keys.size(); }
std::vector<std::pair<int, int>>& TestPlatform::ShapesAtKeyWaits() { return state_->shapes; }
double& TestPlatform::Now() { return state_->clock->now; }
FakeDevice& TestPlatform::Device() { return state_->device; }
void TestPlatform::FailNextOpen(int number) { state_->failNextOpen = number; }
std::vector<std::string>& TestPlatform::OpenedPorts() { return state_->openedPorts; }
std::vector<std::string>& TestPlatform::Commands() { return state_->commands; }
std::vector<ShellCommand>& TestPlatform::CommandParts() { return state_->commandParts; }
std::filesystem::path TestPlatform::Root() const { return state_->root.Path(); }
std::filesystem::path TestPlatform::MakeDir(const std::string& relative) { return state_->root.Dir(relative); }
std::filesystem::path TestPlatform::WriteFile(const std::string& relative, const std::string& contents) {
    return state_->root.File(relative, contents);
}
std::string TestPlatform::ReadFile(const std::string& relative) const { return FileBytes(state_->root / relative); }

ScreenBuffer& TestPlatform::Screen() { return pv::Screen(); }
std::string TestPlatform::Row(int row) { return pv::Screen().RowText(row); }
// Columns count from 1: column 1 is offset 0 of the row text.
std::string TestPlatform::Text(int row, int column, int length) { return Row(row).substr(column - 1, length); }
std::uint8_t TestPlatform::Attribute(int row, int column) { return pv::Screen().GetCell(row, column).attribute; }
void TestPlatform::SetMonochrome(bool monochrome) { state_->monochrome = monochrome; }
void TestPlatform::SetCommandTail(const std::string& tail) { Backends().commandTail = tail; }

// Keeps the CR LF ended lines that start with byte 177, without that byte. A tail with no line end
// is left out, so code, "AB", CR, LF, code, "C" gives just "AB".
std::vector<std::string> ListLinesOnTheWire(const std::string& sent) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < sent.size();) {
        const std::size_t end = sent.find("\r\n", at);
        if (end == std::string::npos) break;
        if (static_cast<unsigned char>(sent[at]) == 177) lines.push_back(sent.substr(at + 1, end - at - 1));
        at = end + 2;
    }
    return lines;
}

}  // namespace pv::test
