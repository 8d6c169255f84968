// The terminal console on a real pseudo-terminal: the test plays the
// terminal emulator on the master side, typing key sequences and reading
// what the console sends.
#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/screen_buffer.h"
#include "tests/support/scoped_env.h"

namespace pv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Ext(int scanCode) { return std::string(1, '\0') + static_cast<char>(scanCode); }

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal of the given size; the console runs on the slave side.
class Pty {
public:
    Pty(int rows, int columns) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    }
    ~Pty() {
        CloseMaster();
        ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    int Slave() const { return slave_; }
    void Type(const std::string& bytes) const { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void Resize(int rows, int columns) const {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }
    termios Modes() const {
        termios modes{};
        ::tcgetattr(slave_, &modes);
        return modes;
    }
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// Reads everything the console sends, so that a full pty buffer never
// blocks it, and hands it out step by step.
class Wire {
public:
    explicit Wire(int master) : master_(master), reader_([this] { Run(); }) {}
    ~Wire() {
        stop_ = true;
        reader_.join();
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // What arrived since the last call, once the line has been quiet a while.
    std::string Take() {
        std::size_t seen = Size();
        auto quietSince = Clock::now();
        const auto limit = Clock::now() + 3s;
        while (Clock::now() - quietSince < 80ms && Clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
            const std::size_t now = Size();
            if (now != seen) {
                seen = now;
                quietSince = Clock::now();
            }
        }
        std::lock_guard lock(mutex_);
        std::string out;
        out.swap(bytes_);
        return out;
    }

private:
    std::size_t Size() {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    void Run() {
        char buffer[4096];
        while (!stop_) {
            pollfd watched{master_, POLLIN, 0};
            if (::poll(&watched, 1, 10) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            std::lock_guard lock(mutex_);
            bytes_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int master_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string bytes_;
    std::thread reader_;
};

// The environment of the terminal side: a UTF-8 locale, no size overrides.
class TerminalTest : public ::testing::Test {
protected:
    const test::ScopedEnv locale_{"LC_ALL", "C.UTF-8"};
    const test::ScopedEnv lines_{"LINES", nullptr};
    const test::ScopedEnv columns_{"COLUMNS", nullptr};
};

ScreenBuffer SampleScreen() {
    ScreenBuffer screen;
    screen.SetColours(7, 1);
    screen.ClearScreen();
    screen.SetCursor(3, 10);
    screen.PutText("PV Download Program");
    screen.SetCursor(10, 5);
    return screen;
}

// ---------------------------------------------------------------- keys

struct TypedKey {
    const char* name;
    std::string typed;
    std::string expected;
};

struct KeyScenario {
    const char* terminal;
    std::vector<TypedKey> keys;
};

// Shift-F1 to Shift-F10 as a terminal sends them.
std::vector<TypedKey> ShiftedFunctionKeys(const std::vector<std::string>& sequences) {
    static const char* const names[] = {"Shift-F1", "Shift-F2", "Shift-F3", "Shift-F4", "Shift-F5",
                                        "Shift-F6", "Shift-F7", "Shift-F8", "Shift-F9", "Shift-F10"};
    std::vector<TypedKey> keys;
    for (std::size_t n = 0; n < sequences.size(); ++n) keys.push_back({names[n], sequences[n], Ext(84 + static_cast<int>(n))});
    return keys;
}

const std::vector<std::string> XtermShifted = {"\x1b[1;2P",  "\x1b[1;2Q",  "\x1b[1;2R",  "\x1b[1;2S",  "\x1b[15;2~",
                                               "\x1b[17;2~", "\x1b[18;2~", "\x1b[19;2~", "\x1b[20;2~", "\x1b[21;2~"};
// rxvt and the Linux console: F11 to F20 (so Shift-F1 and F11 send the same).
const std::vector<std::string> Vt220Shifted = {"\x1b[23~", "\x1b[24~", "\x1b[25~", "\x1b[26~", "\x1b[28~",
                                               "\x1b[29~", "\x1b[31~", "\x1b[32~", "\x1b[33~", "\x1b[34~"};

// The keypad in application mode: + - * / Enter as characters, the
// movement keys (rxvt sends them whatever Num Lock says) as the grey keys.
std::vector<TypedKey> KeypadKeys() {
    return {
        {"keypad +", "\x1bOk", "+"},       {"keypad -", "\x1bOm", "-"},      {"keypad *", "\x1bOj", "*"},
        {"keypad /", "\x1bOo", "/"},       {"keypad Enter", "\x1bOM", "\r"}, {"keypad Up", "\x1bOx", Ext(72)},
        {"keypad Down", "\x1bOr", Ext(80)}, {"keypad Left", "\x1bOt", Ext(75)}, {"keypad Right", "\x1bOv", Ext(77)},
        {"keypad Home", "\x1bOw", Ext(71)}, {"keypad End", "\x1bOq", Ext(79)}, {"keypad PgUp", "\x1bOy", Ext(73)},
        {"keypad PgDn", "\x1bOs", Ext(81)}, {"keypad Ins", "\x1bOp", Ext(82)}, {"keypad Del", "\x1bOn", Ext(83)},
    };
}

// What xterm and tmux send, for every terminal type tmux and xterm run under.
std::vector<TypedKey> XtermStyleKeys() {
    std::vector<TypedKey> keys = {
        {"Esc alone", "\x1b", "\x1b"},
        {"F1", "\x1bOP", Ext(59)},
        {"F10", "\x1b[21~", Ext(68)},
        {"Alt-F1", "\x1b[1;3P", Ext(104)},
        {"Ctrl-Left", "\x1b[1;5D", Ext(115)},
        {"Ctrl-Right", "\x1b[1;5C", Ext(116)},
        {"Ctrl-Home", "\x1b[1;5H", Ext(119)},
        {"Ctrl-PgDn", "\x1b[6;5~", Ext(118)},
        {"Up, application mode", "\x1bOA", Ext(72)},
        {"Up, normal mode", "\x1b[A", Ext(72)},
        {"Home", "\x1b[1~", Ext(71)},
        {"Home, application mode", "\x1bOH", Ext(71)},
        {"End", "\x1b[4~", Ext(79)},
        {"End, application mode", "\x1bOF", Ext(79)},
        {"Ins", "\x1b[2~", Ext(82)},
        {"Del", "\x1b[3~", Ext(83)},
        {"Shift-Tab", "\x1b[Z", Ext(15)},
        {"Alt-C", "\x1b" "c", Ext(46)},
        {"Alt-R", "\x1bR", Ext(19)},
        {"Alt-O", "\x1bO", Ext(24)},
        {"Ctrl-C is a key", "\x03", "\x03"},
        {"Ctrl-A", "\x01", "\x01"},
        {"Enter", "\r", "\r"},
        {"Backspace", "\x7f", "\b"},
        {"Tab", "\t", "\t"},
        {"e acute", "\xc3\xa9", "\x82"},
        {"unknown sequence is swallowed", "\x1b[1;6Dk", "k"},
        {"unknown SS3 is swallowed", "\x1bOzk", "k"},
    };
    for (auto list : {ShiftedFunctionKeys(XtermShifted), KeypadKeys()}) keys.insert(keys.end(), list.begin(), list.end());
    return keys;
}

std::vector<TypedKey> RxvtKeys() {
    std::vector<TypedKey> keys = {
        {"F1", "\x1b[11~", Ext(59)},     {"F10", "\x1b[21~", Ext(68)},   {"Home", "\x1b[7~", Ext(71)},
        {"End", "\x1b[8~", Ext(79)},     {"Ins", "\x1b[2~", Ext(82)},    {"Del", "\x1b[3~", Ext(83)},
        {"Ctrl-Left", "\x1bOd", Ext(115)}, {"Alt-X", "\x1bx", Ext(45)},   {"Alt-F1", "\x1b\x1b[11~", Ext(104)},
        {"Esc alone", "\x1b", "\x1b"},
    };
    for (auto list : {ShiftedFunctionKeys(Vt220Shifted), KeypadKeys()}) keys.insert(keys.end(), list.begin(), list.end());
    return keys;
}

std::vector<TypedKey> LinuxConsoleKeys() {
    std::vector<TypedKey> keys = {
        {"F1", "\x1b[[A", Ext(59)},
        {"F5", "\x1b[[E", Ext(63)},
        {"Left", "\x1b[D", Ext(75)},
        {"Home", "\x1b[1~", Ext(71)},
        {"End", "\x1b[4~", Ext(79)},
        {"Ins", "\x1b[2~", Ext(82)},
        {"Del", "\x1b[3~", Ext(83)},
        {"keypad + (no application mode)", "+", "+"},
        {"Shift-Tab", "\x1b\t", Ext(15)},
        {"Shift-Tab, newer kernels", "\x1b[Z", Ext(15)},
        {"Esc alone", "\x1b", "\x1b"},
        {"Alt-X", "\x1bx", Ext(45)},
    };
    const auto shifted = ShiftedFunctionKeys(Vt220Shifted);
    keys.insert(keys.end(), shifted.begin(), shifted.end());
    return keys;
}

std::vector<KeyScenario> KeyScenarios() {
    std::vector<KeyScenario> scenarios;
    for (const char* terminal : {"xterm-256color", "tmux-256color", "screen-256color"})
        scenarios.push_back({terminal, XtermStyleKeys()});
    // Under screen itself the shifted keys of an rxvt or a Linux console
    // arrive as they were sent.
    auto screen = XtermStyleKeys();
    for (const auto& key : ShiftedFunctionKeys(Vt220Shifted)) screen.push_back(key);
    scenarios.push_back({"screen", screen});
    scenarios.push_back({"rxvt-unicode-256color", RxvtKeys()});
    scenarios.push_back({"rxvt", RxvtKeys()});
    scenarios.push_back({"linux", LinuxConsoleKeys()});
    return scenarios;
}

void PrintTo(const KeyScenario& scenario, std::ostream* out) { *out << scenario.terminal; }

class TerminalKeys : public TerminalTest, public ::testing::WithParamInterface<KeyScenario> {};

TEST_P(TerminalKeys, TypedSequencesArriveAsPcKeyTexts) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), GetParam().terminal);
    console.Present(SampleScreen());
    for (const auto& key : GetParam().keys) {
        pty.Type(key.typed);
        EXPECT_EQ(console.ReadKey(1000), key.expected) << key.name;
        EXPECT_EQ(console.ReadKey(0), "") << key.name << " left something behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalKeys, ::testing::ValuesIn(KeyScenarios()),
                         [](const auto& test) {
                             std::string name = test.param.terminal;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST_F(TerminalTest, EscAloneArrivesAtOnceAndApartFromALaterKey) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    console.Present(SampleScreen());

    pty.Type("\x1b");
    const auto start = Clock::now();
    EXPECT_EQ(console.ReadKey(1000), "\x1b");
    // Well before the terminal library's own Esc delay of a second, with room for a busy machine.
    EXPECT_LT(Clock::now() - start, 500ms);

    std::this_thread::sleep_for(60ms);
    pty.Type("x");
    EXPECT_EQ(console.ReadKey(1000), "x");

    // Two Esc presses in one burst are two keys.
    pty.Type("\x1b\x1b");
    EXPECT_EQ(console.ReadKey(1000), "\x1b");
    EXPECT_EQ(console.ReadKey(1000), "\x1b");
    EXPECT_EQ(console.ReadKey(0), "");
}

TEST_F(TerminalTest, KeysTypedTogetherComeOneByOneInOrder) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    console.Present(SampleScreen());
    pty.Type("a\x1bOPb\x1b[Bc");
    for (const std::string& expected : {std::string("a"), Ext(59), std::string("b"), Ext(80), std::string("c")})
        EXPECT_EQ(console.ReadKey(500), expected);
    EXPECT_EQ(console.ReadKey(0), "");
}

// ---------------------------------------------------------------- waiting

TEST_F(TerminalTest, WaitingBlocksWithoutUsingTheProcessor) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    console.Present(SampleScreen());

    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    EXPECT_EQ(console.ReadKey(300), "");
    EXPECT_GE(Clock::now() - start, 290ms);
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    const auto cpuMicros = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpuMicros(after) - cpuMicros(before), 30000) << "a wait of 300 ms must not spin";
}

TEST_F(TerminalTest, WaitForKeyOrWakesForEitherSide) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    console.Present(SampleScreen());
    int device[2];
    ASSERT_EQ(::pipe(device), 0);

    // Nothing on either side: the time runs out.
    auto start = Clock::now();
    EXPECT_FALSE(console.WaitForKeyOr(device[0], 80));
    EXPECT_GE(Clock::now() - start, 75ms);

    // The other descriptor: back at once, no key.
    ASSERT_EQ(::write(device[1], "x", 1), 1);
    start = Clock::now();
    EXPECT_FALSE(console.WaitForKeyOr(device[0], 2000));
    EXPECT_LT(Clock::now() - start, 500ms);
    char drained;
    ASSERT_EQ(::read(device[0], &drained, 1), 1);

    // A key: true, and the key is still there to read.
    std::thread typist([&] {
        std::this_thread::sleep_for(50ms);
        pty.Type("\x1bOQ");
    });
    EXPECT_TRUE(console.WaitForKeyOr(device[0], -1));
    typist.join();
    EXPECT_EQ(console.ReadKey(0), Ext(60));
    ::close(device[0]);
    ::close(device[1]);
}

// ---------------------------------------------------------------- presenting

TEST_F(TerminalTest, AnUnchangedScreenSendsAlmostNothing) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    ScreenBuffer screen = SampleScreen();
    console.Present(screen);
    EXPECT_TRUE(Contains(wire.Take(), "PV Download Program"));

    console.Present(screen);
    EXPECT_EQ(wire.Take(), "");

    // A pass that clears and redraws the same picture.
    screen.ClearScreen();
    screen.SetCursor(3, 10);
    screen.PutText("PV Download Program");
    screen.SetCursor(10, 5);
    console.Present(screen);
    EXPECT_LT(wire.Take().size(), 64u);

    // One changed cell sends that cell, not the screen.
    screen.PutCell(20, 40, Cell{'Q', 0x17});
    console.Present(screen);
    const std::string change = wire.Take();
    EXPECT_TRUE(Contains(change, "Q"));
    EXPECT_LT(change.size(), 64u);
}

TEST_F(TerminalTest, CellBytesShowAsGlyphsNeverAsControls) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    ScreenBuffer screen = SampleScreen();
    console.Present(screen);
    wire.Take();

    const std::uint8_t bytes[] = {0, 7, 8, 10, 13, 27, 155, 201, 205, 187, 'z'};
    int column = 20;
    for (const std::uint8_t byte : bytes) screen.PutCell(12, column++, Cell{byte, 0x17});
    console.Present(screen);
    const std::string sent = wire.Take();
    EXPECT_TRUE(Contains(sent, "•◘◙♪←¢╔═╗z")) << sent;
    EXPECT_FALSE(Contains(sent, std::string(1, '\0')));
    EXPECT_FALSE(Contains(sent, "\x07"));
    EXPECT_FALSE(Contains(sent, "\x9b\xc2") || Contains(sent, "\x1b\xc2"));
    // Every Esc on the wire opens a sequence of the terminal library.
    for (std::size_t at = sent.find('\x1b'); at != std::string::npos; at = sent.find('\x1b', at + 1)) {
        ASSERT_LT(at + 1, sent.size());
        EXPECT_TRUE(std::strchr("[()=>78", sent[at + 1]) != nullptr) << "raw Esc at " << at;
    }
}

TEST_F(TerminalTest, WithoutUtf8TheBoxesUseTheLineDrawingSet) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    const test::ScopedEnv locale("LC_ALL", "C");
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    ScreenBuffer screen = SampleScreen();
    for (int column = 1; column <= 10; ++column) screen.PutCell(5, column, Cell{205, 0x17});
    screen.PutCell(6, 1, Cell{27, 0x17});
    screen.PutCell(6, 2, Cell{155, 0x17});
    console.Present(screen);
    const std::string sent = wire.Take();
    // The double line goes out as the line-drawing set's horizontal line.
    EXPECT_TRUE(Contains(sent, "\x1b(0")) << sent;
    EXPECT_TRUE(Contains(sent, "q")) << sent;
    for (const char c : sent) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST_F(TerminalTest, CursorShapeFollowsTheModelWhereTheTerminalHasIt) {
    {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
        ScreenBuffer screen = SampleScreen();
        screen.SetCursorShape(6, 7);
        console.Present(screen);
        EXPECT_TRUE(Contains(wire.Take(), "\x1b[4 q")) << "underline for overwrite";

        screen.SetCursorShape(0, 7);
        console.Present(screen);
        EXPECT_TRUE(Contains(wire.Take(), "\x1b[2 q")) << "block for insert";

        screen.PutCell(1, 1, Cell{'x', 0x07});
        console.Present(screen);
        EXPECT_FALSE(Contains(wire.Take(), " q")) << "sent only when it changes";

        screen.SetCursorVisible(false);
        console.Present(screen);
        EXPECT_TRUE(Contains(wire.Take(), "\x1b[?25l")) << "hidden";
    }
    {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        {
            TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
            ScreenBuffer screen = SampleScreen();
            screen.SetCursorShape(0, 7);
            console.Present(screen);
            wire.Take();
        }
        EXPECT_TRUE(Contains(wire.Take(), "\x1b[0 q")) << "the terminal's own shape back at the end";
    }
    {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        {
            TerminalConsole console(pty.Slave(), pty.Slave(), "linux");
            ScreenBuffer screen = SampleScreen();
            console.Present(screen);
            screen.SetCursorShape(0, 7);
            console.Present(screen);
        }
        EXPECT_FALSE(Contains(wire.Take(), " q")) << "the Linux console gets no DECSCUSR";
    }
}

TEST_F(TerminalTest, ColoursOrTheirMonochromeForms) {
    struct Case {
        const char* terminal;
        bool monochrome;
    };
    for (const Case c : {Case{"xterm-256color", false}, Case{"linux", false}, Case{"vt100", true}}) {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        TerminalConsole console(pty.Slave(), pty.Slave(), c.terminal);
        EXPECT_EQ(console.Monochrome(), c.monochrome) << c.terminal;
        ScreenBuffer screen = SampleScreen();
        for (int column = 1; column <= 80; ++column) screen.PutCell(1, column, Cell{'=', 0x70});
        console.Present(screen);
        const std::string sent = wire.Take();
        if (c.monochrome) {
            // Black on grey in reverse video: the attributes set just before the bar include 7.
            const std::size_t bar = sent.find("=====");
            ASSERT_NE(bar, std::string::npos) << sent;
            const std::size_t set = sent.rfind("\x1b[", bar);
            ASSERT_NE(set, std::string::npos);
            const std::string attributes = sent.substr(set, sent.find('m', set) - set);
            EXPECT_TRUE(attributes == "\x1b[7" || Contains(attributes, ";7")) << attributes;
        }
    }
}

TEST_F(TerminalTest, ASmallTerminalShowsANoticeUntilItGrows) {
    Pty pty(24, 80);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    console.Present(SampleScreen());
    const std::string notice = wire.Take();
    EXPECT_TRUE(Contains(notice, "PV Zade needs a terminal of at least 80 x 25 - this one is 80 x 24")) << notice;
    EXPECT_FALSE(Contains(notice, "PV Download Program"));

    // The window grows while the program waits for a key: it repaints at once.
    pty.Resize(30, 100);
    ::kill(::getpid(), SIGWINCH);
    EXPECT_EQ(console.ReadKey(200), "");
    EXPECT_TRUE(Contains(wire.Take(), "PV Download Program"));

    pty.Resize(20, 100);
    ::kill(::getpid(), SIGWINCH);
    EXPECT_EQ(console.ReadKey(200), "");
    EXPECT_TRUE(Contains(wire.Take(), "this one is 100 x 20"));
}

TEST_F(TerminalTest, KeysTypedWhileTheNoticeStandsAreDroppedNotKept) {
    Pty pty(25, 80);
    Wire wire(pty.Master());
    TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
    console.Present(SampleScreen());
    // A key waiting from before the window shrank goes with the screen.
    pty.Type("a");
    EXPECT_TRUE(console.WaitForKeyOr(-1, 1000));
    pty.Resize(24, 80);
    ::kill(::getpid(), SIGWINCH);
    pty.Type("+\x1b[19;2~\x1b[3~y");
    EXPECT_EQ(console.ReadKey(300), "");
    EXPECT_FALSE(console.WaitForKeyOr(-1, 100));
    const std::string notice = wire.Take();
    EXPECT_TRUE(Contains(notice, "this one is 80 x 24")) << notice;
    EXPECT_TRUE(Contains(notice, "25 rows high to go on")) << notice;

    pty.Resize(25, 80);
    ::kill(::getpid(), SIGWINCH);
    EXPECT_EQ(console.ReadKey(200), "");
    EXPECT_TRUE(Contains(wire.Take(), "PV Download Program")) << "the screen again";
    pty.Type("z");
    EXPECT_EQ(console.ReadKey(1000), "z") << "and the keys act again";
}

// The notice wraps at blanks to the window, and says how to go on and how to leave.
TEST_F(TerminalTest, TheNoticeWrapsAtBlanksToTheWindow) {
    struct Case {
        int rows, columns;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {24, 80,
         {"PV Zade needs a terminal of at least 80 x 25 - this one is 80 x 24.",
          "Make the window at least 80 columns wide and 25 rows high to go on; until then",
          "keys are ignored.", "Ctrl-C ends the program."}},
        {12, 40,
         {"PV Zade needs a terminal of at least 80", "x 25 - this one is 40 x 12.",
          "Make the window at least 80 columns wide", "and 25 rows high to go on; until then",
          "keys are ignored.", "Ctrl-C ends the program."}},
        // Too few rows for it all: the way out stays, on the last row.
        {3, 30, {"PV Zade needs a terminal of at", "least 80 x 25 - this one is 30", "Ctrl-C ends the program."}},
        {1, 30, {"Ctrl-C ends the program."}},
    };
    for (const Case& c : cases) {
        Pty pty(c.rows, c.columns);
        Wire wire(pty.Master());
        TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
        console.Present(SampleScreen());
        const std::string sent = wire.Take();
        for (const std::string& line : c.lines) {
            // Each line whole, and at the start of a row: after a cursor move
            // (row and column, row, the clearing) or a line break.
            const std::size_t at = sent.find(line);
            ASSERT_NE(at, std::string::npos) << c.columns << ": " << line << "\n" << sent;
            EXPECT_TRUE(at > 0 && std::strchr("HdJ\n", sent[at - 1]) != nullptr) << c.columns << ": " << line;
            const std::size_t after = at + line.size();
            EXPECT_TRUE(after == sent.size() || sent[after] == '\r' || sent[after] == '\x1b')
                << c.columns << ": the line goes on after " << line;
        }
    }
}

TEST_F(TerminalTest, AShortWindowIsAskedToGrowAndGetsItsSizeBackIfItStillHasTheAskedSize) {
    struct Case {
        const char* terminal;
        int rows, columns;
        bool asks;
        int rowsAtEnd, columnsAtEnd;  // the window when the program ends
        bool givesBack;
    };
    const Case cases[] = {
        {"xterm-256color", 24, 80, true, 25, 80, true},           // it grew as asked
        {"rxvt-unicode-256color", 24, 70, true, 25, 80, true},
        {"xterm-256color", 24, 80, true, 24, 80, false},          // the request was ignored (VTE, a stock xterm)
        {"xterm-256color", 24, 80, true, 40, 120, false},         // the user made it larger meanwhile
        {"xterm-256color", 25, 80, false, 25, 80, false},
        {"tmux-256color", 24, 80, false, 24, 80, false},          // a pane's size is tmux's business
        {"linux", 24, 80, false, 24, 80, false},
    };
    const auto request = [](int rows, int columns) {
        return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.terminal) + " " + std::to_string(c.columns) + " x " +
                                 std::to_string(c.rows) + " -> " + std::to_string(c.columnsAtEnd) + " x " +
                                 std::to_string(c.rowsAtEnd);
        Pty pty(c.rows, c.columns);
        Wire wire(pty.Master());
        const std::string grow = request(25, 80);
        const std::string back = request(c.rows, c.columns);
        {
            TerminalConsole console(pty.Slave(), pty.Slave(), c.terminal);
            console.Present(SampleScreen());
            EXPECT_EQ(Contains(wire.Take(), grow), c.asks) << name;
            pty.Resize(c.rowsAtEnd, c.columnsAtEnd);
        }
        EXPECT_EQ(Contains(wire.Take(), back), c.givesBack) << name;
    }
}

// The cursor colour where the description says how to set and how to reset
// it (Cs, Cr), with its own strings; xterm's Alt as an Esc prefix, the
// user's own setting saved and put back. The terminal's own while a child runs.
TEST_F(TerminalTest, OwnSettingsWhereTheTerminalTakesThemAndGivenBack) {
    struct Case {
        const char* terminal;
        bool colour, meta;
    };
    const std::string colour = "\x1b]12;rgb:aa/aa/aa\x07";
    const std::string colourBack = "\x1b]112\x07";
    const std::string meta = "\x1b[?1036s\x1b[?1036h";
    const std::string metaBack = "\x1b[?1036r";
    for (const Case c : {Case{"xterm-256color", true, true}, Case{"xterm", true, true},
                         Case{"tmux-256color", true, false},
                         Case{"rxvt-unicode-256color", false, false},  // no Cr: urxvt keeps a colour it is given
                         Case{"linux", false, false}, Case{"screen", false, false}}) {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        const auto expect = [&](const std::string& sent, const char* when, bool ours) {
            EXPECT_EQ(Contains(sent, colour), c.colour && ours) << c.terminal << " " << when;
            EXPECT_EQ(Contains(sent, colourBack), c.colour && !ours) << c.terminal << " " << when;
            EXPECT_EQ(Contains(sent, meta), c.meta && ours) << c.terminal << " " << when;
            EXPECT_EQ(Contains(sent, metaBack), c.meta && !ours) << c.terminal << " " << when;
            EXPECT_FALSE(Contains(sent, "\x1b[?1036l")) << c.terminal << " " << when;
        };
        {
            TerminalConsole console(pty.Slave(), pty.Slave(), c.terminal);
            console.Present(SampleScreen());
            expect(wire.Take(), "at start", true);
            console.HandOver();
            expect(wire.Take(), "for a child", false);
            console.TakeBack();
            console.Present(SampleScreen());
            expect(wire.Take(), "after the child", true);
        }
        expect(wire.Take(), "at the end", false);
    }
}

// A description that cannot place the cursor is refused, as an unknown one
// is (the end-to-end tests show both; curses keeps memory of its own after a
// failed start with an unknown type, which the leak checker would report),
// and leaves the terminal as it was.
TEST_F(TerminalTest, ATerminalThatCannotMoveTheCursorIsRefused) {
    for (const char* terminal : {"dumb"}) {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        const termios original = pty.Modes();
        try {
            TerminalConsole console(pty.Slave(), pty.Slave(), terminal);
            ADD_FAILURE() << terminal << " was taken";
        } catch (const std::runtime_error& refused) {
            EXPECT_TRUE(Contains(refused.what(), std::string("\"") + terminal + "\"")) << refused.what();
        }
        EXPECT_TRUE(SameModes(pty.Modes(), original)) << terminal;
        // Refused before anything was drawn or asked.
        EXPECT_FALSE(Contains(wire.Take(), "\x1b[8;")) << terminal;
    }
}

TEST_F(TerminalTest, TheCopyOfTheScreenLeftForAChildIsClearedAtTheEnd) {
    for (const bool handedOver : {false, true}) {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        {
            TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
            console.Present(SampleScreen());
            if (handedOver) {
                console.HandOver();
                EXPECT_TRUE(Contains(wire.Take(), "PV Download Program")) << "the child finds the screen";
                console.TakeBack();
                console.Present(SampleScreen());
            }
            wire.Take();
        }
        const std::string end = wire.Take();
        const std::size_t normal = end.find("\x1b[?1049l");
        ASSERT_NE(normal, std::string::npos);
        // After leaving the program's screen, the normal one is cleared (only
        // where a copy was put there).
        EXPECT_EQ(end.find("\x1b[H\x1b[2J", normal) != std::string::npos, handedOver) << end;
    }
}

// A child (a pager, an editor, the shell) begins where the program's cursor
// stands (F5's shell at row 3, column 3), unless text stands left of it on
// its row: then at column 1 of the next, or "more" would lose the first
// characters of the help.
TEST_F(TerminalTest, AChildBeginsAtTheCursorOrAFreshLineAfterText) {
    struct Case {
        const char* name;
        int row, column;
        std::string endsWith;
    };
    // The output modes are the shell's again: a line feed goes out as CR LF.
    const Case cases[] = {
        {"column 5 of an empty row", 10, 5, "\x1b[10;5H"},
        {"column 1 of an empty row (after a line break)", 12, 1, "\x1b[12;1H"},
        {"column 1 of a row with text right of it", 3, 1, "\x1b[3;1H"},
        {"F5's shell prompt: row 3, column 3", 3, 3, "\x1b[3;3H"},
        {"just after the text of a row", 3, 29, "\x1b[3;1H\r\n"},
        {"the last row, with text", 25, 40, "\x1b[25;1H\r\n"},
    };
    for (const Case& c : cases) {
        Pty pty(30, 100);
        Wire wire(pty.Master());
        TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
        ScreenBuffer screen = SampleScreen();
        screen.SetCursor(25, 1);
        screen.PutText(" Help    edL-Send");
        screen.SetCursor(c.row, c.column);
        console.Present(screen);
        wire.Take();
        console.HandOver();
        const std::string sent = wire.Take();
        EXPECT_TRUE(Contains(sent, "PV Download Program")) << c.name;
        EXPECT_TRUE(sent.ends_with(c.endsWith)) << c.name << ": " << testing::PrintToString(sent.substr(sent.size() > 40 ? sent.size() - 40 : 0));
        console.TakeBack();
    }
}

// ---------------------------------------------------------------- terminal modes

TEST_F(TerminalTest, ModesComeBackAfterTheConsoleAndAroundAHandOver) {
    Pty pty(30, 100);
    Wire wire(pty.Master());
    const termios original = pty.Modes();
    {
        TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
        console.Present(SampleScreen());
        EXPECT_FALSE(pty.Modes().c_lflag & ICANON) << "raw while the console runs";
        wire.Take();

        console.HandOver();
        EXPECT_TRUE(SameModes(pty.Modes(), original)) << "a child gets the terminal as it was";
        EXPECT_TRUE(Contains(wire.Take(), "\x1b[?1049l")) << "normal screen for the child";

        console.TakeBack();
        EXPECT_FALSE(pty.Modes().c_lflag & ICANON);
        console.Present(SampleScreen());
        EXPECT_TRUE(Contains(wire.Take(), "PV Download Program")) << "the whole picture again";
        pty.Type("\x1bOP");
        EXPECT_EQ(console.ReadKey(500), Ext(59));
    }
    EXPECT_TRUE(SameModes(pty.Modes(), original));
}

// Every way out of the program gives the terminal back: each case runs the
// console in a child process on the pseudo-terminal and ends it.
enum class Ending { Signal, Fault, UncaughtException, HangUp, InterruptWhileHandedOver, SignalWhileAChildRuns, CtrlCUnderTheNotice };

struct ExitCase {
    const char* name;
    Ending ending;
    int signal;          // sent for Ending::Signal; the one the child must die of
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

[[noreturn]] void ThrowSomething() { throw std::runtime_error("lost"); }
void CallWithoutCatching() noexcept { ThrowSomething(); }

// Plays the terminal for a while: what the program sends is added to sent.
void ReadWire(const Pty& pty, std::string& sent, std::chrono::milliseconds forAtMost) {
    const auto end = Clock::now() + forAtMost;
    if (pty.Master() < 0) std::this_thread::sleep_for(forAtMost);
    char buffer[4096];
    while (Clock::now() < end && pty.Master() >= 0) {
        pollfd watched{pty.Master(), POLLIN, 0};
        if (::poll(&watched, 1, 20) <= 0) continue;
        const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
        if (n <= 0) break;
        sent.append(buffer, static_cast<std::size_t>(n));
    }
}

class TerminalExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TerminalExit, TerminalIsRestored) {
    const ExitCase& c = GetParam();
    Pty pty(30, 100);
    const termios original = pty.Modes();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pty.Master());  // the parent's end alone: closing it must hang the line up
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::close(ready[0]);
        ::dup2(pty.Slave(), STDERR_FILENO);  // a last message goes to the terminal, as it would for the operator
        TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
        console.Present(SampleScreen());
        if (c.ending == Ending::InterruptWhileHandedOver || c.ending == Ending::SignalWhileAChildRuns)
            console.HandOver();
        if (c.ending == Ending::SignalWhileAChildRuns) {
            // The program waits for a child that has the terminal.
            const pid_t grandchild = ::fork();
            if (grandchild == 0) {
                for (;;) ::pause();
            }
            const ForegroundChild registered(grandchild);
            (void)!::write(ready[1], &grandchild, sizeof grandchild);
            for (;;) ::waitpid(grandchild, nullptr, 0);
        }
        (void)!::write(ready[1], "r", 1);
        if (c.ending == Ending::UncaughtException) CallWithoutCatching();
        if (c.ending == Ending::Fault) {
            // A store into a page that allows nothing: a real fault, which no
            // sanitizer takes for a null pointer and reports first.
            void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        }
        for (;;) {
            if (c.ending == Ending::InterruptWhileHandedOver) ::pause();
            console.ReadKey(-1);
        }
    }
    ::close(ready[1]);

    // Play the terminal: keep reading until the child is up.
    std::string sent;
    const auto readWire = [&](std::chrono::milliseconds forAtMost) { ReadWire(pty, sent, forAtMost); };
    pollfd up{ready[0], POLLIN, 0};
    for (int i = 0; i < 100 && ::poll(&up, 1, 0) == 0; ++i) readWire(20ms);
    pid_t grandchild = 0;
    if (c.ending == Ending::SignalWhileAChildRuns) {
        ASSERT_EQ(::read(ready[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    } else {
        char r;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
    }

    if (c.ending == Ending::Signal || c.ending == Ending::SignalWhileAChildRuns) ::kill(child, c.signal);
    if (c.ending == Ending::CtrlCUnderTheNotice) {
        // A window that cannot grow: every key but Ctrl+C stays dropped.
        pty.Resize(24, 80);
        ::kill(child, SIGWINCH);
        readWire(200ms);
        ASSERT_TRUE(Contains(sent, "Ctrl-C ends the program.")) << sent;
        pty.Type("x\r\x1b\x1b[21~q");
        readWire(200ms);
        int early = 0;
        EXPECT_EQ(::waitpid(child, &early, WNOHANG), 0) << "a key other than Ctrl+C ended the program";
        pty.Type("\x03");
    }
    if (c.ending == Ending::HangUp) pty.CloseMaster();
    if (c.ending == Ending::InterruptWhileHandedOver) {
        // Ctrl+C in a child program reaches the whole process group; the
        // program waiting for its child must not die of it.
        ::kill(child, SIGINT);
        ::kill(child, SIGQUIT);
        readWire(200ms);
        int early = 0;
        EXPECT_EQ(::waitpid(child, &early, WNOHANG), 0) << "the program died while its child had the terminal";
        ::kill(child, c.signal);
    }

    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 150 && done == 0; ++i) {
        readWire(20ms);
        done = ::waitpid(child, &status, WNOHANG);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    ::close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    if (c.ending == Ending::SignalWhileAChildRuns) {
        // Ended and waited for before the program left.
        EXPECT_NE(::kill(grandchild, 0), 0) << "the child program outlived the program";
        if (::kill(grandchild, 0) == 0) ::kill(grandchild, SIGKILL);
    }
    if (c.ending == Ending::HangUp) return;  // nobody left to show anything to
    EXPECT_TRUE(SameModes(pty.Modes(), original));
    if (c.ending == Ending::InterruptWhileHandedOver || c.ending == Ending::SignalWhileAChildRuns)
        return;  // the terminal was the child's already
    // What came after the last picture.
    const std::size_t picture = sent.rfind("PV Download Program");
    ASSERT_NE(picture, std::string::npos);
    const std::string last = sent.substr(picture);
    EXPECT_TRUE(Contains(last, "\x1b[?1049l")) << "normal screen back";
    EXPECT_TRUE(Contains(last, "\x1b[?25h")) << "cursor shown";
    EXPECT_TRUE(Contains(last, "\x1b[0 q")) << "default cursor shape";
    EXPECT_TRUE(Contains(last, "\x1b]112\x07")) << "the terminal's own cursor colour";
    EXPECT_TRUE(Contains(last, "\x1b[?1036r")) << "the user's own Alt setting";
    if (c.ending == Ending::UncaughtException) {
        // The runtime's last words come after the normal screen is back, so they stay readable.
        const std::size_t words = last.find("lost");
        ASSERT_NE(words, std::string::npos) << last;
        EXPECT_GT(words, last.find("\x1b[?1049l"));
    }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalExit,
                         ::testing::Values(ExitCase{"SIGTERM", Ending::Signal, SIGTERM},
                                           ExitCase{"SIGHUP", Ending::Signal, SIGHUP},
                                           ExitCase{"SIGINT", Ending::Signal, SIGINT},
                                           ExitCase{"SIGQUIT", Ending::Signal, SIGQUIT},
                                           ExitCase{"SIGSEGV", Ending::Signal, SIGSEGV},
                                           ExitCase{"SIGBUS", Ending::Signal, SIGBUS},
                                           ExitCase{"SIGFPE", Ending::Signal, SIGFPE},
                                           ExitCase{"SIGILL", Ending::Signal, SIGILL},
                                           ExitCase{"AFault", Ending::Fault, SIGSEGV},
                                           ExitCase{"SIGTERMWhileAChildRuns", Ending::SignalWhileAChildRuns, SIGTERM},
                                           ExitCase{"SIGHUPWhileAChildRuns", Ending::SignalWhileAChildRuns, SIGHUP},
                                           ExitCase{"UncaughtException", Ending::UncaughtException, SIGABRT},
                                           ExitCase{"TerminalHangsUp", Ending::HangUp, SIGHUP},
                                           ExitCase{"InterruptWhileHandedOver", Ending::InterruptWhileHandedOver, SIGTERM},
                                           ExitCase{"CtrlCUnderTheSizeNotice", Ending::CtrlCUnderTheNotice, SIGINT}),
                         [](const auto& test) { return std::string(test.param.name); });

// A stop from outside (SIGTSTP) gives xterm its own cursor colour and Alt
// setting back for the shell; after SIGCONT the program sets its own again.
TEST(TerminalStop, TheTerminalHasItsOwnSettingsWhileTheProgramIsStopped) {
    Pty pty(30, 100);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setpgid(0, 0);  // a stop is discarded in an orphaned group (as under a test runner)
        ::close(ready[0]);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        TerminalConsole console(pty.Slave(), pty.Slave(), "xterm-256color");
        console.Present(SampleScreen());
        (void)!::write(ready[1], "r", 1);
        for (;;) console.ReadKey(-1);
    }
    ::close(ready[1]);
    std::string sent;
    const auto readWire = [&](std::chrono::milliseconds forAtMost) { ReadWire(pty, sent, forAtMost); };
    pollfd up{ready[0], POLLIN, 0};
    for (int i = 0; i < 100 && ::poll(&up, 1, 0) == 0; ++i) readWire(20ms);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    readWire(100ms);
    const std::string colour = "\x1b]12;rgb:aa/aa/aa\x07";
    const std::string meta = "\x1b[?1036s\x1b[?1036h";
    ASSERT_TRUE(Contains(sent, colour) && Contains(sent, meta)) << "the program's own settings first";
    sent.clear();

    ASSERT_EQ(::kill(child, SIGTSTP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    readWire(100ms);
    EXPECT_TRUE(Contains(sent, "\x1b]112\x07")) << "the terminal's own cursor colour while stopped";
    EXPECT_TRUE(Contains(sent, "\x1b[?1036r")) << "the user's own Alt setting while stopped";
    sent.clear();

    ASSERT_EQ(::kill(child, SIGCONT), 0);
    for (int i = 0; i < 50 && !(Contains(sent, colour) && Contains(sent, meta)); ++i) readWire(20ms);
    EXPECT_TRUE(Contains(sent, colour)) << "the program's cursor colour again";
    EXPECT_TRUE(Contains(sent, meta)) << "Alt as an Esc prefix again";
    EXPECT_TRUE(Contains(sent, "PV Download Program")) << "and the screen painted again";

    ::kill(child, SIGTERM);
    for (int i = 0; i < 150 && ::waitpid(child, &status, WNOHANG) == 0; ++i) readWire(20ms);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ::close(ready[0]);
}

}  // namespace
}  // namespace pv
