// parvane-sim: the Parvane on the far end of a pseudo-terminal, so that the
// program can be run and tested without the device. It keeps the list it is
// sent, acknowledges each list line, answers the upload request with its
// list and EOT, clears the list on Del-All, and logs every message it
// receives in readable form. Options make it misbehave on purpose.
//
// The PC program may close and reopen the line as often as it likes: the
// simulator holds no slave descriptor of its own (a held one would keep the
// PC's exclusive-use flag set after the PC died), and while nobody has the
// slave open it waits for the next open through inotify instead of spinning
// on the master's hang-up.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/sim_device.h"

namespace pv::sim {

namespace {

// Printed to standard output for --help and to standard error after a wrong option. Nothing ties
// it to ParseOptions, so an option changed there must be changed here too.
const char* const Usage =
    "usage: parvane-sim [options]\n"
    "The Parvane on the far end of a pseudo-terminal. Prints the line to open as\n"
    "\"parvane-sim: listening on /dev/pts/N\".\n"
    "  --link PATH        make PATH a symbolic link to the line (removed at exit)\n"
    "  --log FILE         log every message received (and sent) to FILE, appending\n"
    "                     (default: standard error)\n"
    "  --list FILE        the list to start with, one list line per line\n"
    "  --no-ack           never acknowledge a list line\n"
    "  --ack-delay MS     acknowledge MS milliseconds late\n"
    "  --baud N           pace both directions as a line of N baud (10 bits a byte)\n"
    "  --noise            send a few random letters around each acknowledgement\n"
    "  --hangup-after N   after acknowledging N list lines, close the line and exit\n"
    "  --double-ack MS    send a second ACK MS milliseconds after each line's ACK\n"
    "  --double-ack-chance PERCENT\n"
    "                     ... only after this share of the lines, at random\n"
    "  --drop-line N      lose list line N (from 1): neither store nor acknowledge it\n"
    "                     (may be given more than once)\n"
    "  --drop-chance PERCENT  lose each list line with this chance\n"
    "  --hangup-unacked N store list line N without acknowledging it, then close\n"
    "                     the line and exit\n"
    "  --late-ack N:MS    acknowledge list line N MS milliseconds late\n"
    "  --seed N           the seed of the chances (default: a random one)\n"
    "  --dump FILE        at the end, write the list held to FILE (as --list reads it)\n"
    "  --parent PID       end with process PID, the program that started the\n"
    "                     simulator (however it ends)\n"
    "  --help             show this text;  --version  the version\n";

// The whole text must be one decimal number from low to high: "12ms" and an empty text are
// refused. value is written only on success, so a refused text leaves the default in place. errno
// is cleared first because strtol sets it on overflow but does not reset it. The range is checked
// on the long, before it is narrowed to int.
bool ParseNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

// Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    // Options are taken from left to right. A later value replaces an earlier one, except for
    // --drop-line, which adds to a list.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Steps i past the value, so each option may call it only once. The next argument is taken
        // whatever it looks like: "--log --noise" logs to a file named "--noise".
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        // Status 2 marks a wrong command line; Main returns 1 when the setup fails.
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "parvane-sim: %s\n%s", why.c_str(), Usage);
            return 2;
        };
        // Ends the parsing at once: arguments after it are not looked at, while a wrong one before
        // it has already failed.
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (option == "--version") {
            // The two texts are joined by the compiler, so PVZADE_VERSION must be a string
            // literal.
            std::puts("parvane-sim " PVZADE_VERSION);
            return 0;
        } else if (option == "--no-ack") {
            options.noAck = true;
        } else if (option == "--noise") {
            options.noise = true;
        } else if (option == "--link" || option == "--log" || option == "--list" || option == "--dump") {
            const char* text = value();
            // An empty path is refused because Main reads an empty link or list as an option that
            // was not given.
            if (!text || !*text) return fail(option + " needs a path");
            (option == "--link" ? options.link : option == "--log" ? options.log : option == "--list" ? options.list : options.dump) = text;
        } else if (option == "--double-ack") {
            const char* text = value();
            if (!text || !ParseNumber(text, 0, 3600000, options.doubleAckMs)) return fail("--double-ack needs milliseconds");
        } else if (option == "--double-ack-chance" || option == "--drop-chance") {
            const char* text = value();
            int& chance = option == "--drop-chance" ? options.dropChance : options.doubleAckChance;
            if (!text || !ParseNumber(text, 0, 100, chance)) return fail(option + " needs a percentage (0 to 100)");
        } else if (option == "--drop-line" || option == "--hangup-unacked") {
            const char* text = value();
            int line = 0;
            // Read into a local first, since one option adds the number to a list and the other
            // stores it.
            if (!text || !ParseNumber(text, 1, 1000000000, line)) return fail(option + " needs a list line number (1 or more)");
            if (option == "--drop-line") options.dropLines.push_back(line);
            else options.hangupUnacked = line;
        } else if (option == "--late-ack") {
            const char* text = value();
            const char* colon = text ? std::strchr(text, ':') : nullptr;
            if (!colon || !ParseNumber(std::string(text, colon).c_str(), 1, 1000000000, options.lateAckLine) ||
                !ParseNumber(colon + 1, 0, 3600000, options.lateAckMs))
                return fail("--late-ack needs LINE:MILLISECONDS");
        } else if (option == "--seed") {
            const char* text = value();
            int seed = 0;
            if (!text || !ParseNumber(text, 0, std::numeric_limits<int>::max(), seed)) return fail("--seed needs a number");
            options.seed = static_cast<unsigned>(seed);
            // Tells a seed of 0 given on the command line from no seed at all.
            options.seeded = true;
        } else if (option == "--ack-delay") {
            const char* text = value();
            if (!text || !ParseNumber(text, 0, 3600000, options.ackDelayMs)) return fail("--ack-delay needs milliseconds");
        } else if (option == "--baud") {
            const char* text = value();
            if (!text || !ParseNumber(text, 1, 4000000, options.baud)) return fail("--baud needs a speed");
        } else if (option == "--parent") {
            const char* text = value();
            if (!text || !ParseNumber(text, 1, std::numeric_limits<int>::max(), options.parent))
                return fail("--parent needs a process id");
        } else if (option == "--hangup-after") {
            const char* text = value();
            if (!text || !ParseNumber(text, 1, 1000000000, options.hangupAfter))
                return fail("--hangup-after needs a number of lines (1 or more)");
        } else {
            return fail("unknown option " + option);
        }
    }
    return -1;
}

// ------------------------------------------------------------ small RAII helpers


// The symbolic link to the slave, removed again at exit if it still points there.
class Link {
public:
    Link() = default;
    // Not copyable: the first of two copies to be destroyed would remove the link that the other
    // still stands for.
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { Remove(); }

    bool Make(const std::string& path, const std::string& target) {
        struct stat info {};
        // lstat looks at the link itself, so one whose terminal is gone still counts as a link and
        // may be replaced. A plain file or a directory is left alone.
        if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            std::fprintf(stderr, "parvane-sim: %s exists and is not a link; not replacing it\n", path.c_str());
            return false;
        }
        // A stale link from an earlier run is replaced in one step.
        const std::string fresh = path + ".parvane-sim." + std::to_string(::getpid());
        ::unlink(fresh.c_str());
        // symlink fails on a name that exists, so the link is made under a name of this process
        // and then renamed over the old one. Whoever opens path meanwhile finds the old link or
        // the new one, never a gap.
        if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "parvane-sim: cannot make the link %s: %s\n", path.c_str(), std::strerror(errno));
            ::unlink(fresh.c_str());
            return false;
        }
        // Set only on success, so that after a failed Make the destructor removes nothing.
        path_ = path;
        target_ = target;
        return true;
    }

    void Remove() {
        if (path_.empty()) return;
        // readlink cuts a longer text short without saying so. The spare room shows the
        // difference: for the target "/dev/pts/1" a link to "/dev/pts/12" reads as 11 characters
        // and does not match.
        std::vector<char> buffer(target_.size() + 2);
        const ssize_t length = ::readlink(path_.c_str(), buffer.data(), buffer.size());
        // Another simulator may have taken the path over since; its link stays.
        if (length >= 0 && std::string(buffer.data(), static_cast<std::size_t>(length)) == target_) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
    std::string target_;
};

// ------------------------------------------------------------ the signals

int signalPipeWrite = -1;

// Does only what a signal handler may: write is async-signal-safe, and errno is put back for the
// code that was interrupted. The byte makes the pipe's read end, which RunSimulator gets,
// readable.
extern "C" void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// nullopt means that the file could not be opened; an empty file gives an empty list. Blank lines
// are kept as empty entries, and a last line without a line end counts: "A\r\n\r\nB" gives "A", ""
// and "B".
std::optional<std::vector<std::string>> ReadList(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Sets everything up in order (options, list, log, signals, terminal, link) and announces the line
// only once all of it stands. Each early return gives up what was made so far through the
// destructors.
int Main(int argc, char** argv) {
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status >= 0) return status;

    std::vector<std::string> startList;
    if (!options.list.empty()) {
        auto lines = ReadList(options.list);
        if (!lines) {
            std::fprintf(stderr, "parvane-sim: cannot read the list %s: %s\n", options.list.c_str(), std::strerror(errno));
            return 1;
        }
        startList = std::move(*lines);
    }

    LogFile log;
    if (!log.Open(options.log)) return 1;

    int pipeEnds[2];
    // Non-blocking, so that a full pipe makes the handler's write fail at once instead of hanging
    // the process inside the handler.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("parvane-sim: pipe");
        return 1;
    }
    UniqueFd signalRead(pipeEnds[0]);
    UniqueFd signalWrite(pipeEnds[1]);
    // Set before the handlers are installed, as the first signal may come right after. signalWrite
    // still owns the descriptor; the handler has only its number.
    signalPipeWrite = signalWrite.Get();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The flags are zero, without SA_RESTART, so a blocking call that a signal interrupts can
    // return with EINTR.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    if (options.parent > 0) {
        // The parent's end, by a signal or a crash included, comes as SIGTERM;
        // one that ended before this line was reached shows as a new parent.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Must follow prctl: a parent that ended between an earlier check and prctl would go
        // unnoticed. The SIGTERM handler is already in place, so the parent's end arrives like any
        // other SIGTERM.
        if (::getppid() != options.parent) {
            std::fprintf(stderr, "parvane-sim: the program that started it (%d) is gone\n", options.parent);
            return 1;
        }
    }

    // O_NOCTTY keeps the pseudo-terminal from becoming the simulator's controlling terminal. The
    // slave can be opened only after unlockpt, so both calls come before its name is given out.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
        std::perror("parvane-sim: cannot make a pseudo-terminal");
        return 1;
    }
    const char* slaveName = ::ptsname(master.Get());
    if (!slaveName) {
        std::perror("parvane-sim: ptsname");
        return 1;
    }
    // Copied because ptsname returns a static buffer that a later call may overwrite.
    const std::string slavePath = slaveName;
    // Raw from the start: on a pseudo-terminal the master's mode is the
    // slave's, so nothing is echoed or translated even before the PC sets it.
    termios mode{};
    // A failure here does not end the run; the terminal then keeps the mode it had.
    if (::tcgetattr(master.Get(), &mode) == 0) {
        ::cfmakeraw(&mode);
        // Set after cfmakeraw, which writes these two itself. With both at 0 a read on the slave
        // returns at once, with 0 bytes when nothing has come.
        mode.c_cc[VMIN] = 0;
        mode.c_cc[VTIME] = 0;
        ::tcsetattr(master.Get(), TCSANOW, &mode);
    }

    // Destroyed on each way out of Main, which removes the link; a process killed by SIGKILL
    // leaves it behind for the next Make to replace.
    Link link;
    if (!options.link.empty() && !link.Make(options.link, slavePath)) return 1;

    log.Line("-- parvane-sim on " + slavePath + (options.link.empty() ? "" : " (" + options.link + ")"));
    std::printf("parvane-sim: listening on %s\n", slavePath.c_str());
    // Standard output into a pipe is buffered in full: without the flush, a program waiting for
    // this line would not see it while the simulator runs.
    std::fflush(stdout);
    // The master and the list are handed over and must not be used here afterwards; the signal
    // pipe is only lent, by number. The result becomes the exit status.
    return RunSimulator(options, std::move(master), slavePath, signalRead.Get(), log, std::move(startList));
}

}  // namespace

}  // namespace pv::sim

int main(int argc, char** argv) { return pv::sim::Main(argc, argv); }
