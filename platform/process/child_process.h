// Starting a child program, the one way the program starts any: with an
// argument vector, never through a shell. Everything the child needs is made
// before the fork; after it, the child only sets its standard streams, its
// signals and its folder and starts the program. A start that fails in the
// child is reported back with the host's errno.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace pv {

struct ChildPlan {
    // argv[0] names the program: a path, or a bare name found on PATH.
    std::vector<std::string> argv;
    // "NAME=value" texts in place of the program's own variables of those names.
    std::vector<std::string> environment;
    // The child starts in the first of these it can enter; with none (or
    // none it can enter) in the program's own folder.
    std::vector<std::string> folders;
    // Descriptors that become the child's standard input, output and errors;
    // -1 leaves it the program's own. They stay the caller's.
    std::array<int, 3> streams{-1, -1, -1};
    // A file without its "#!" line is run by /bin/sh, as a shell would.
    bool scriptsBySh = false;
    // A terminal (>= 0): the child leads a process group of its own, made
    // the terminal's foreground while it runs, so that the terminal's keys
    // and an ending of this program reach every program it starts; the
    // terminal comes back to the program's group when the child has ended.
    int terminal = -1;
    // Without a terminal: the child leads a process group of its own all
    // the same, so that a Ctrl-C at the program's terminal reaches only the
    // program, which tells the child itself (a supervisor of jobs).
    bool ownGroup = false;
    // Not 0: the child gets this signal when the program ends without
    // ending it (killed by SIGKILL), so that no job outlives its supervisor.
    int parentDeathSignal = 0;
};

// PATH's program of that name (an empty PATH means /bin:/usr/bin, an empty
// folder in it the current one); a name with a "/", or one found nowhere,
// comes back as it is.
std::string FindOnPath(const std::string& name);

// The program's own process id, for names that must differ from run to run.
int OwnProcessId();

// The null device, opened for reading and writing: standard streams that
// take nothing and give nothing.
UniqueFd OpenNullDevice();

// One child, from its start to its end. Without a terminal in its plan the
// child stays in the program's process group.
class ChildProcess {
public:
    explicit ChildProcess(const ChildPlan& plan);
    // A child still running is ended as End ends it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Id() const { return pid_; }  // -1 when there is no child
    // Waits until the child runs its program: 0, or the errno of what failed
    // (the fork, a stream, the exec). A child that failed so ends at once.
    int Started();
    // Without waiting: whether the child has ended.
    bool Ended();
    // Waits for the child's end; its wait status.
    int Wait();
    // Ctrl-C for the child (SIGINT): the commands stop after the line in flight.
    void Interrupt();
    // Asks the child to end (SIGTERM) and kills it (SIGKILL) when it has
    // not ended within the patience.
    void End(std::chrono::milliseconds patience = std::chrono::seconds(1));

private:
    bool Running() const { return pid_ > 0 && !reaped_; }
    void Reaped();             // and gives the terminal back
    void GiveTerminalBack();   // to the program's group
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int error_ = 0;
    int terminal_ = -1;
    UniqueFd report_;  // the child's errno comes here when its start fails
};

}  // namespace pv
