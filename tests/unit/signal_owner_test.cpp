// Every way out by a signal, in each state the program can be in (a command
// mid-send, the screen, a child on the terminal, a command that waits for
// its end as events): the lock file goes, the line gets its old settings
// back and the terminal is given back, whether the signal is the first or
// the second of its kind. Each case
// runs in a process of its own, which the signal really ends.
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/exit_cleanup.h"
#include "platform/signal_owner.h"
#include "platform/terminal/headless_console.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

enum class State { MidSend, Screen, ChildRunning, Watching };

int reportFd = -1;  // the case's reports to the test: r ready, e event, c continued, R terminal back, S before a stop

void Report(char what) { [[maybe_unused]] const ssize_t ignored = ::write(reportFd, &what, 1); }
void GiveBack() { Report('R'); }
void BeforeStop() { Report('S'); }

// The case's process: a lock file and a line in a mode of the program's,
// both registered; the state's clients; then a loop that ends the normal
// way when the test says so.
[[noreturn]] void RunCase(State state, const fs::path& lock, int line, int control) {
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    termios shells{};
    ::tcgetattr(line, &shells);
    termios ours = shells;
    ::cfmakeraw(&ours);
    ::tcsetattr(line, TCSANOW, &ours);
    ExitCleanup mode = ExitCleanup::RestoreMode(line, shells);
    ::close(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ExitCleanup lockFile = ExitCleanup::RemoveFile(lock.string());
    std::optional<InterruptWatch> interrupts;
    std::optional<SignalEvents> events;  // a long-running command's SIGTERM, SIGINT and SIGHUP
    std::optional<ChildHasTerminal> child;
    if (state == State::MidSend) interrupts.emplace();
    if (state == State::Watching) events.emplace(std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP});
    const int wake = interrupts ? interrupts->WaitHandle() : events ? events->WaitHandle() : -1;
    const auto caught = [&] { return interrupts ? interrupts->Interrupted() : events && events->Caught(); };
    const bool screen = state == State::Screen || state == State::ChildRunning;
    if (screen) SetTerminalSignalHooks({GiveBack, BeforeStop});
    if (state == State::ChildRunning) child.emplace();
    Report('r');
    bool told = false;
    for (;;) {
        pollfd watched[2] = {{control, POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(watched, 2, 20);  // the flags are looked at again also when a signal came before the poll
        if (caught() && !told) {
            told = true;
            Report('e');
            char drained[8];
            while (::read(wake, drained, sizeof drained) > 0) {
            }
        }
        if (TakeContinued()) Report('c');
        if (watched[0].revents) break;
    }
    // The normal way out: what the owners undo themselves.
    ::tcsetattr(line, TCSANOW, &shells);
    ::unlink(lock.c_str());
    mode.Release();
    lockFile.Release();
    if (screen) Report('R');
    ::_exit(caught() ? 130 : 0);
}

struct Running {
    pid_t pid = -1;
    int reports = -1;
    int control = -1;
};

// The next report, or 0 once the case has ended (or has said nothing for
// far longer than any case takes: a fault shows as a failure, not a hang).
char NextReport(int fd) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) return 0;
    char what = 0;
    return ::read(fd, &what, 1) == 1 ? what : 0;
}

// Reads until `wanted` or the end; everything read goes into seen.
bool ReadUntil(int fd, char wanted, std::string& seen) {
    for (char what; (what = NextReport(fd)) != 0;) {
        seen += what;
        if (what == wanted) return true;
    }
    return false;
}

// Whether the signal is still pending for the process, as the system tells.
bool Pending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (signal - 1);
    for (std::string line; std::getline(status, line);) {
        // A process that has ended keeps what was sent to it pending.
        if (line.starts_with("State:") && line.find('Z') != std::string::npos) return false;
        if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
    return false;
}

// Until the process has taken the signal, or has ended.
void WaitUntilHandled(pid_t pid, int signal) {
    while (Pending(pid, signal)) ::sched_yield();
}

struct Fixture {
    test::TempFolder folder;
    fs::path lock = folder.Path() / "LCK..ttyParvane";
    int master = -1;
    int line = -1;
    termios before{};

    Fixture() {
        EXPECT_EQ(::openpty(&master, &line, nullptr, nullptr, nullptr), 0);
        ::tcgetattr(line, &before);
    }
    ~Fixture() {
        ::close(master);
        ::close(line);
    }

    Running Start(State state) {
        int reports[2], control[2];
        EXPECT_EQ(::pipe(reports), 0);
        EXPECT_EQ(::pipe(control), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A group of its own: a stop is discarded in a group that no
            // shell looks after (an orphaned one, as under a test runner).
            ::setpgid(0, 0);
            ::close(reports[0]);
            ::close(control[1]);
            reportFd = reports[1];
            RunCase(state, lock, line, control[0]);
        }
        ::close(reports[1]);
        ::close(control[0]);
        return {pid, reports[0], control[1]};
    }

    bool LineAsBefore() const {
        termios now{};
        ::tcgetattr(line, &now);
        return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag && now.c_lflag == before.c_lflag &&
               now.c_cflag == before.c_cflag && std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc) == 0;
    }
};

const char* StateName(State state) {
    switch (state) {
    case State::MidSend: return "a command mid-send";
    case State::Screen: return "the screen";
    case State::ChildRunning: return "a child running";
    case State::Watching: return "a command watching for its end";
    }
    return "";
}

TEST(SignalOwner, EveryWayOutCleansUpFirstAndThenEndsAsTheSignalWould) {
    struct Case {
        State state;
        int signal;
        int times;      // the first, or the first and the second
        int endSignal;  // the signal that ends the program, 0 for an exit
        int status;     // the exit status when it exits
    };
    // The case may have ended before it is told to: no SIGPIPE for the test.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    std::vector<Case> cases;
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        for (const int times : {1, 2}) {
            // Mid-send, the first Ctrl-C stops the transfer (status 130);
            // the second ends the program by the signal.
            if (signal == SIGINT) cases.push_back({State::MidSend, signal, times, times == 2 ? SIGINT : 0, 130});
            else cases.push_back({State::MidSend, signal, times, signal, 0});
            cases.push_back({State::Screen, signal, times, signal, 0});
            // Ctrl-C and Ctrl-\ are the child's: the program waits on.
            const bool childs = signal == SIGINT || signal == SIGQUIT;
            cases.push_back({State::ChildRunning, signal, times, childs ? 0 : signal, 0});
            // SIGTERM, SIGINT and SIGHUP are events of its loop, once each.
            const bool event = signal != SIGQUIT;
            cases.push_back({State::Watching, signal, times, event && times == 1 ? 0 : signal, 130});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(StateName(c.state)) + ", " + ::strsignal(c.signal) + (c.times == 2 ? " twice" : ""));
        Fixture fixture;
        const Running running = fixture.Start(c.state);
        std::string seen;
        ASSERT_TRUE(ReadUntil(running.reports, 'r', seen));
        for (int i = 0; i < c.times; ++i) {
            if (::kill(running.pid, c.signal) != 0) break;
            // The next signal only once this one has been handled (two
            // pending signals of one kind are one).
            WaitUntilHandled(running.pid, c.signal);
        }
        [[maybe_unused]] const ssize_t ignored = ::write(running.control, "x", 1);
        int status = 0;
        ASSERT_EQ(::waitpid(running.pid, &status, 0), running.pid);
        while (char what = NextReport(running.reports)) seen += what;
        ::close(running.reports);
        ::close(running.control);
        if (c.endSignal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endSignal) << "status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << "status " << status;
        }
        EXPECT_FALSE(fs::exists(fixture.lock));
        EXPECT_TRUE(fixture.LineAsBefore());
        if (c.state == State::Screen || c.state == State::ChildRunning) {
            EXPECT_NE(seen.find('R'), std::string::npos) << seen;
        }
    }
    std::signal(SIGPIPE, previousPipe);
}

TEST(SignalOwner, AStopGivesTheTerminalItsOwnSettingsAndTheProgramGoesOnAfterIt) {
    Fixture fixture;
    const Running running = fixture.Start(State::Screen);
    std::string seen;
    ASSERT_TRUE(ReadUntil(running.reports, 'r', seen));
    ASSERT_EQ(::kill(running.pid, SIGTSTP), 0);
    ASSERT_TRUE(ReadUntil(running.reports, 'S', seen));
    int status = 0;
    ASSERT_EQ(::waitpid(running.pid, &status, WUNTRACED), running.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    ASSERT_EQ(::kill(running.pid, SIGCONT), 0);
    EXPECT_TRUE(ReadUntil(running.reports, 'c', seen)) << seen;
    [[maybe_unused]] const ssize_t ignored = ::write(running.control, "x", 1);
    ASSERT_EQ(::waitpid(running.pid, &status, 0), running.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(fixture.lock));
    ::close(running.reports);
    ::close(running.control);
}

// A watcher's loop: SIGHUP again and again (each rearmed after it was taken)
// stays an event, the stop is one too, and the wake-up empties with Drain.
TEST(SignalOwner, EventsOfALongRunningCommandComeAgainOnceRearmed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        {
            SignalEvents events{SIGTERM, SIGINT, SIGHUP};
            pollfd wake{events.WaitHandle(), POLLIN, 0};
            for (int round = 0; round < 3; ++round) {
                ::raise(SIGHUP);
                if (::poll(&wake, 1, 1000) != 1 || !events.Caught(SIGHUP)) failed |= 1;
                events.Drain();
                events.Rearm(SIGHUP);
                if (events.Caught(SIGHUP) || ::poll(&wake, 1, 0) != 0) failed |= 2;
            }
            ::raise(SIGTERM);
            events.Drain();
            if (!events.Caught(SIGTERM) || events.First() != SIGTERM || events.Caught(SIGINT)) failed |= 4;
        }
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pv
