#include "platform/process/child_process.h"

#include "platform/signal_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace pv {

namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The program's environment with the given "NAME=value" texts in place of
// the variables of those names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> texts;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const std::string& change) { return change.rfind(name, 0) == 0; });
        if (!changed) texts.push_back(text);
    }
    texts.insert(texts.end(), changes.begin(), changes.end());
    return texts;
}

// The given descriptors as the standard streams. Each is first moved above
// 2, so that none is overwritten before it is put in its place.
bool PutStreams(const std::array<int, 3>& streams) {
    int moved[3] = {-1, -1, -1};
    for (int fd = 0; fd < 3; ++fd) {
        const int stream = streams[static_cast<std::size_t>(fd)];
        if (stream >= 0 && (moved[fd] = ::fcntl(stream, F_DUPFD_CLOEXEC, 3)) < 0) return false;
    }
    for (int fd = 0; fd < 3; ++fd)
        if (moved[fd] >= 0 && ::dup2(moved[fd], fd) < 0) return false;
    return true;
}

// After the fork: only async-signal-safe calls, nothing allocated. Every
// signal is held until the mask is cleared below.
[[noreturn]] void StartInChild(const char* program, char* const* argv, char* const* shellArgv, char* const* envp,
                               const std::vector<const char*>& folders, const std::array<int, 3>& streams,
                               int report, int terminal, bool ownGroup, int parentDeathSignal, pid_t parent) {
    if (ownGroup && terminal < 0) ::setpgid(0, 0);
    if (parentDeathSignal != 0) {
        ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
        if (::getppid() != parent) ::raise(parentDeathSignal);  // the program is gone already
    }
    if (terminal >= 0) {
        // Taking the terminal from the background would stop us: SIGTTOU
        // stays blocked until the mask is cleared below.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        ::setpgid(0, 0);
        ::tcsetpgrp(terminal, ::getpid());
    }
    // The program's handlers are not the child's: a signal before the exec
    // must not run the program's cleanup (its lock, its line) in the child.
    DefaultSignalsInChild();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (PutStreams(streams)) {
        // The first folder that can be entered; else where we are: the
        // program may still be of use.
        for (const char* folder : folders)
            if (::chdir(folder) == 0) break;
        ::execve(program, argv, envp);
        if (errno == ENOEXEC && shellArgv) ::execve("/bin/sh", shellArgv, envp);
    }
    const int error = errno;
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

std::string FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path && *path ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const auto end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return name;
}

ChildProcess::ChildProcess(const ChildPlan& plan) {
    if (plan.argv.empty()) {
        error_ = EINVAL;
        return;
    }
    const std::string program = FindOnPath(plan.argv[0]);
    std::vector<std::string> argvTexts = plan.argv;
    std::vector<char*> argv = Pointers(argvTexts);
    std::vector<std::string> shellArgvTexts{"/bin/sh", program};
    shellArgvTexts.insert(shellArgvTexts.end(), plan.argv.begin() + 1, plan.argv.end());
    std::vector<char*> shellArgv = Pointers(shellArgvTexts);
    std::vector<std::string> environmentTexts = ChildEnvironment(plan.environment);
    std::vector<char*> envp = Pointers(environmentTexts);
    std::vector<const char*> folders;
    for (const auto& folder : plan.folders) folders.push_back(folder.c_str());

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error_ = errno;
        return;
    }
    report_ = UniqueFd(report[0]);
    UniqueFd reportWrite(report[1]);
    const SignalsHeldForFork held;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = errno;
        report_.Reset();
        return;
    }
    if (pid_ == 0)
        StartInChild(program.c_str(), argv.data(), plan.scriptsBySh ? shellArgv.data() : nullptr, envp.data(),
                     folders, plan.streams, report[1], plan.terminal, plan.ownGroup, plan.parentDeathSignal, parent);
    if (plan.ownGroup && plan.terminal < 0) ::setpgid(pid_, pid_);
    if (plan.terminal >= 0) {
        // Both sides make the group and hand it the terminal, whichever
        // comes first; the program is still the foreground here.
        terminal_ = plan.terminal;
        ::setpgid(pid_, pid_);
        ::tcsetpgrp(terminal_, pid_);
    }
}

void ChildProcess::Reaped() {
    reaped_ = true;
    if (terminal_ < 0) return;
    GiveTerminalBack();
    terminal_ = -1;
}

void ChildProcess::GiveTerminalBack() {
    // The program's group is in the background now: SIGTTOU is held back
    // while it takes the terminal again.
    sigset_t ttou, saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &saved);
    ::tcsetpgrp(terminal_, ::getpgrp());
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

ChildProcess::~ChildProcess() { End(); }

int ChildProcess::Started() {
    if (report_.Get() >= 0) {
        // Nothing comes when the exec succeeded: it closes the other end.
        int error = 0;
        ssize_t got;
        do {
            got = ::read(report_.Get(), &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof error)) error_ = error;
        report_.Reset();
    }
    return error_;
}

bool ChildProcess::Ended() {
    if (Running() && ::waitpid(pid_, &status_, WNOHANG) == pid_) Reaped();
    return !Running();
}

int ChildProcess::Wait() {
    while (Running()) {
        // With the terminal's foreground of its own, a child stopped by
        // Ctrl-Z stops this program too, as a shell's job would, so that the
        // user's shell gets the terminal; when this program goes on again,
        // so does the child, with the terminal.
        const pid_t done = ::waitpid(pid_, &status_, terminal_ >= 0 ? WUNTRACED : 0);
        if (done < 0 && errno == EINTR) continue;
        if (done == pid_ && WIFSTOPPED(status_)) {
            GiveTerminalBack();
            ::raise(SIGSTOP);
            ::tcsetpgrp(terminal_, pid_);
            ::kill(-pid_, SIGCONT);
            continue;
        }
        Reaped();
    }
    return status_;
}

void ChildProcess::Interrupt() {
    if (Running()) ::kill(pid_, SIGINT);
}

void ChildProcess::End(std::chrono::milliseconds patience) {
    if (!Running()) return;
    ::kill(terminal_ >= 0 ? -pid_ : pid_, SIGTERM);
    const auto step = std::chrono::milliseconds(10);
    for (auto waited = std::chrono::milliseconds(0); waited < patience; waited += step) {
        if (::waitpid(pid_, &status_, WNOHANG) != 0) {
            Reaped();
            return;
        }
        std::this_thread::sleep_for(step);
    }
    ::kill(terminal_ >= 0 ? -pid_ : pid_, SIGKILL);
    Wait();
}

int OwnProcessId() { return static_cast<int>(::getpid()); }

UniqueFd OpenNullDevice() { return UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)); }

}  // namespace pv
