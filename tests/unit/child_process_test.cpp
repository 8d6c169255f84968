// Starting a child: what it gets (arguments, environment, folder, streams),
// a failed start told with its errno, and ending one that will not go.
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/unique_fd.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FileBytes;
using test::ScopedEnv;
using test::TempFolder;

// Starts real child processes and judges them by what they leave behind: files, pipe output and
// exit codes. A test fills a ChildPlan, builds a ChildProcess from it, asks Started() for 0 or the
// errno of a failed start, and passes the raw status from Wait() to ExitCode. The children are
// small shell scripts written into a temporary folder or given with -c. The terminal test does its
// work in a forked session and can report only through that process's exit code.
fs::path Executable(const TempFolder& folder, const std::string& name, const std::string& text) {
    const fs::path path = folder.File(name, text);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// A child ended by a signal gives -1, outside the 0 to 255 of real exit codes, so it cannot pass
// for one that exited.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(ChildProcess, TheChildGetsItsArgumentsEnvironmentFolderAndStreams) {
    const TempFolder folder;
    const fs::path recorder = Executable(folder, "recorder",
                                         "#!/bin/sh\n"
                                         "pwd\n"
                                         "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                                         "printf '%s|%s|%s\\n' \"$PV_CHANGED\" \"$PV_ADDED\" \"$PV_KEPT\"\n"
                                         "echo on-errors >&2\n");
    // PV_CHANGED is set both here and in the plan, PV_KEPT only here and PV_ADDED only in the
    // plan, so "after|new|kept" shows the plan's entries laid over the inherited ones.
    const ScopedEnv changed("PV_CHANGED", "before");
    const ScopedEnv kept("PV_KEPT", "kept");
    const UniqueFd output(::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const UniqueFd errors(::open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ChildPlan plan;
    // A shell in between would split or expand these words. The empty last one must still arrive
    // as an argument, printed as [].
    plan.argv = {recorder.string(), "two words", "it's", "$HOME", ""};
    plan.environment = {"PV_CHANGED=after", "PV_ADDED=new"};
    // The first folder does not exist, so the child has to go on to the second; its pwd line tells
    // which one it got.
    plan.folders = {(folder / "missing").string(), folder.Dir("start").string()};
    plan.streams = {-1, output.Get(), errors.Get()};
    ChildProcess child(plan);
    EXPECT_EQ(child.Started(), 0);
    EXPECT_EQ(ExitCode(child.Wait()), 0);
    EXPECT_EQ(FileBytes(folder / "out"),
              (folder / "start").string() + "\n[two words]\n[it's]\n[$HOME]\n[]\nafter|new|kept\n");
    EXPECT_EQ(FileBytes(folder / "err"), "on-errors\n");
}

TEST(ChildProcess, AFailedStartIsToldWithItsErrno) {
    const TempFolder folder;
    const fs::path plain = folder.File("plain", "echo never\n");  // no execute permission
    // Executable but without a #! line, which the kernel refuses with ENOEXEC. "$0.out" puts the
    // result beside the script, where the check after the loop reads it.
    const fs::path withoutFirstLine = Executable(folder, "bare", "echo ran-by-sh > \"$0.out\"\n");
    struct Case {
        const char* what;
        std::string program;
        std::array<int, 3> streams;
        bool scriptsBySh;
        int error;
    };
    // The case with descriptor 999 lets sh run the script, so the program itself could start and
    // EBADF comes from the stream alone.
    const Case cases[] = {
        {"a missing program", (folder / "none").string(), {-1, -1, -1}, false, ENOENT},
        {"a folder", folder.Path().string(), {-1, -1, -1}, false, EACCES},
        {"a file that may not run", plain.string(), {-1, -1, -1}, false, EACCES},
        {"a closed descriptor as a stream", withoutFirstLine.string(), {-1, 999, -1}, true, EBADF},
        {"a script without its first line", withoutFirstLine.string(), {-1, -1, -1}, false, ENOEXEC},
        {"the same, run by sh", withoutFirstLine.string(), {-1, -1, -1}, true, 0},
    };
    for (const Case& c : cases) {
        ChildPlan plan;
        plan.argv = {c.program};
        plan.streams = c.streams;
        plan.scriptsBySh = c.scriptsBySh;
        ChildProcess child(plan);
        EXPECT_EQ(child.Started(), c.error) << c.what;
        // Wait() may be called after a failed start too; it then gives 127, the code shells use
        // for a command not found.
        EXPECT_EQ(ExitCode(child.Wait()), c.error == 0 ? 0 : 127) << c.what;
    }
    EXPECT_EQ(FileBytes(withoutFirstLine.string() + ".out"), "ran-by-sh\n");
    ChildProcess none(ChildPlan{});
    EXPECT_EQ(none.Started(), EINVAL);
}

TEST(ChildProcess, EndKillsAChildThatIgnoresTheRequest) {
    int ready[2];
    // The child writes "ready" only once its trap is set. An End before that could kill the shell
    // by SIGTERM, and the step to SIGKILL would not be reached.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const UniqueFd readyRead(ready[0]);
    ChildPlan plan;
    // SIGTERM stays ignored through the exec of sleep.
    plan.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 30"};
    plan.streams[1] = ready[1];
    ChildProcess child(plan);
    ::close(ready[1]);
    ASSERT_EQ(child.Started(), 0);
    char line[6] = {};
    ASSERT_EQ(::read(readyRead.Get(), line, sizeof line), 6);
    const auto start = std::chrono::steady_clock::now();
    child.End(200ms);
    // Only a lower bound: the full 200 ms of grace must pass before the kill, while a slow machine
    // may take longer without failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(child.Ended());
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ChildProcess, ABareNameIsFoundOnPath) {
    const TempFolder folder;
    folder.File("first/tool", "not executable");
    const fs::path tool = Executable(folder, "second/tool", "#!/bin/sh\nexit 7\n");
    const ScopedEnv path("PATH", (folder / "first").string() + ":" + (folder / "second").string());
    struct Case {
        std::string name, found;
    };
    // "none" is on no PATH folder and comes back as given; "./tool" holds a slash, so it is not
    // looked up although a tool exists. "tool" skips the first folder, whose file may not be
    // executed.
    for (const Case& c : {Case{"tool", tool.string()}, Case{"none", "none"}, Case{"./tool", "./tool"}})
        EXPECT_EQ(FindOnPath(c.name), c.found) << c.name;
    ChildPlan plan;
    plan.argv = {"tool"};
    ChildProcess child(plan);
    EXPECT_EQ(child.Started(), 0);
    EXPECT_EQ(ExitCode(child.Wait()), 7);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// With a terminal, the child leads a group of its own that is the
// terminal's foreground while it runs: the terminal's keys and an ending
// reach every program it starts, and the terminal comes back after. Run in
// a session of its own with a pseudo-terminal as its controlling terminal.
TEST(ChildProcess, WithATerminalTheChildsGroupHasItUntilItEnds) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slaveName = ::ptsname(master);
    const UniqueFd owner(master);
    // setsid fails for the leader of a process group, which a freshly forked process is not. The
    // branch leaves only by _exit, so the test runner's copy in it never goes on.
    const pid_t session = ::fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        // 1: no terminal, 2: the child not in front, 3: not back after,
        // 4: a grandchild outlived End.
        ::setsid();
        // Opened without O_NOCTTY by a session leader that has no terminal yet, so it becomes the
        // controlling terminal with this group in front.
        const int terminal = ::open(slaveName.c_str(), O_RDWR);
        if (terminal < 0 || ::tcgetpgrp(terminal) != ::getpgrp()) ::_exit(1);
        {
            ChildPlan plan;
            // The terminal's foreground group, field 8 of the shell's stat.
            plan.argv = {"/bin/sh", "-c", "[ \"$(cut -d' ' -f8 /proc/$$/stat)\" = \"$$\" ]"};
            plan.terminal = terminal;
            ChildProcess child(plan);
            // The script succeeds only if the terminal's foreground group equals its own pid, that
            // is, if it leads that group.
            if (child.Started() != 0 || ExitCode(child.Wait()) != 0) ::_exit(2);
            if (::tcgetpgrp(terminal) != ::getpgrp()) ::_exit(3);
        }
        pid_t grandchild = 0;
        {
            int pids[2];
            if (::pipe(pids) != 0) ::_exit(4);
            ChildPlan plan;
            // Without job control the background sleep stays in the shell's group, so an ending
            // sent to the shell alone would leave it running.
            plan.argv = {"/bin/sh", "-c", "sleep 30 & echo $! >&3; wait", "sh"};
            plan.terminal = terminal;
            // The grandchild's pid comes back on descriptor 3.
            if (::dup2(pids[1], 3) < 0) ::_exit(4);
            ChildProcess child(plan);
            if (child.Started() != 0) ::_exit(4);
            char text[32] = {};
            // Waits until the shell has started the sleep and written its pid; the byte held back
            // keeps the text zero-terminated for atoi.
            if (::read(pids[0], text, sizeof text - 1) <= 0) ::_exit(4);
            grandchild = static_cast<pid_t>(std::atoi(text));
            child.End(200ms);
            if (::tcgetpgrp(terminal) != ::getpgrp()) ::_exit(3);
        }
        // Gone, or a zombie waiting for whoever adopted it.
        const auto alive = [grandchild] {
            // The file begins "pid (sleep) state", three words without inner spaces. A process
            // already reaped has no such file, so the read fails and counts as not alive.
            std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
            std::string pid, name, state;
            return static_cast<bool>(stat >> pid >> name >> state) && state != "Z";
        };
        // The kill takes effect a little later than End returns, so this allows up to 100 waits of
        // 10 ms, about a second.
        for (int i = 0; i < 100 && alive(); ++i) ::usleep(10000);
        ::_exit(alive() ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(session, &status, 0), session);
    EXPECT_EQ(ExitCode(status), 0) << "1: no terminal, 2: child not in front, 3: not given back, 4: grandchild left";
}

}  // namespace
}  // namespace pv
