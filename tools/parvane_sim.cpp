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
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include "platform/serial/wire_text.h"
#include "platform/unique_fd.h"
#include "vedoze/protocol.h"

namespace pv::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Duration = SteadyClock::duration;

// Bytes that never end in CR LF are logged once nothing more has come for this long.
constexpr auto FragmentPatience = std::chrono::seconds(1);
// A message longer than this can only be garbage; it is logged and dropped.
constexpr std::size_t LongestMessage = 4096;
// After the last acknowledgement before a hang-up, the PC gets this long to
// take the ACK: closing the master throws away what the slave has not read.
constexpr auto HangupGrace = std::chrono::milliseconds(250);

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
    "  --parent PID       end with process PID, the program that started the\n"
    "                     simulator (however it ends)\n"
    "  --help             show this text;  --version  the version\n";

struct Options {
    std::string link;
    std::string log;
    std::string list;
    bool noAck = false;
    int ackDelayMs = 0;
    int baud = 0;
    bool noise = false;
    int hangupAfter = 0;  // 0: never
    int parent = 0;       // 0: none
};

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
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        auto fail = [&](const std::string& why) {
            std::fprintf(stderr, "parvane-sim: %s\n%s", why.c_str(), Usage);
            return 2;
        };
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (option == "--version") {
            std::puts("parvane-sim " PVZADE_VERSION);
            return 0;
        } else if (option == "--no-ack") {
            options.noAck = true;
        } else if (option == "--noise") {
            options.noise = true;
        } else if (option == "--link" || option == "--log" || option == "--list") {
            const char* text = value();
            if (!text || !*text) return fail(option + " needs a path");
            (option == "--link" ? options.link : option == "--log" ? options.log : options.list) = text;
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
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { Remove(); }

    bool Make(const std::string& path, const std::string& target) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            std::fprintf(stderr, "parvane-sim: %s exists and is not a link; not replacing it\n", path.c_str());
            return false;
        }
        // A stale link from an earlier run is replaced in one step.
        const std::string fresh = path + ".parvane-sim." + std::to_string(::getpid());
        ::unlink(fresh.c_str());
        if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "parvane-sim: cannot make the link %s: %s\n", path.c_str(), std::strerror(errno));
            ::unlink(fresh.c_str());
            return false;
        }
        path_ = path;
        target_ = target;
        return true;
    }

    void Remove() {
        if (path_.empty()) return;
        std::vector<char> buffer(target_.size() + 2);
        const ssize_t length = ::readlink(path_.c_str(), buffer.data(), buffer.size());
        if (length >= 0 && std::string(buffer.data(), static_cast<std::size_t>(length)) == target_) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
    std::string target_;
};

class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() {
        if (file_ && file_ != stderr) std::fclose(file_);
    }
    bool Open(const std::string& path) {
        if (path.empty()) {
            file_ = stderr;
            return true;
        }
        // Appended to, never through a symbolic link.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        file_ = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
        if (!file_ && fd >= 0) ::close(fd);
        if (!file_) std::fprintf(stderr, "parvane-sim: cannot open the log %s: %s\n", path.c_str(), std::strerror(errno));
        return file_ != nullptr;
    }
    // One line at a time, flushed, so that a reader sees it at once; each
    // begins with the time it was written, in seconds of the monotonic clock
    // (CLOCK_MONOTONIC, as Python's time.monotonic()), so that a test
    // measures the device's waits by the device's own clock.
    void Line(const std::string& text) {
        const auto sinceBoot =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
        std::fprintf(file_, "[%lld.%03lld] ", static_cast<long long>(sinceBoot / 1000),
                     static_cast<long long>(sinceBoot % 1000));
        std::fputs(text.c_str(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

// ------------------------------------------------------------ the signals

int signalPipeWrite = -1;

extern "C" void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// ------------------------------------------------------------ the device

class Simulator {
public:
    Simulator(const Options& options, UniqueFd master, std::string slavePath, int signalFd, LogFile& log)
        : options_(options),
          master_(std::move(master)),
          slavePath_(std::move(slavePath)),
          signalFd_(signalFd),
          log_(log),
          random_(std::random_device{}()) {
        if (options_.baud > 0)
            byteTime_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(10.0 / options_.baud));
        watch_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (watch_.Get() >= 0 && ::inotify_add_watch(watch_.Get(), slavePath_.c_str(), IN_OPEN) < 0) watch_.Reset();
    }

    void SetList(std::vector<std::string> lines) { list_ = std::move(lines); }

    // Runs until a signal or the planned hang-up; the exit status.
    int Run() {
        while (true) {
            const TimePoint now = SteadyClock::now();
            FrameArrived(now);
            FlushStaleFragment(now);
            if (!WriteDue(now)) return 1;
            if (hangupAt_ && output_.empty() && now >= *hangupAt_) {
                Finish();
                log_.Line("-- hanging up after " + std::to_string(acknowledged_) + " acknowledged list lines");
                master_.Reset();
                return 0;
            }

            std::optional<TimePoint> deadline = NextDeadline();
            std::vector<pollfd> watched;
            watched.push_back({signalFd_, POLLIN, 0});
            if (connected_) {
                short events = POLLIN;
                if (waitingForRoom_) events |= POLLOUT;
                watched.push_back({master_.Get(), events, 0});
            }
            if (watch_.Get() >= 0) watched.push_back({watch_.Get(), POLLIN, 0});
            // Without inotify a closed line is looked at again now and then.
            if (!connected_ && watch_.Get() < 0) {
                const TimePoint retry = now + std::chrono::milliseconds(200);
                if (!deadline || retry < *deadline) deadline = retry;
            }

            timespec timeout{};
            timespec* limit = nullptr;
            if (deadline) {
                const auto wait = std::max(Duration::zero(), *deadline - now);
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
                timeout.tv_nsec = static_cast<long>(ns % 1000000000);
                limit = &timeout;
            }
            const int ready = ::ppoll(watched.data(), watched.size(), limit, nullptr);
            if (ready < 0 && errno != EINTR) {
                log_.Line(std::string("-- poll failed: ") + std::strerror(errno));
                return 1;
            }
            if (ready <= 0) {
                if (!connected_ && watch_.Get() < 0) CheckReopened();
                continue;
            }
            for (const pollfd& entry : watched) {
                if (!entry.revents) continue;
                if (entry.fd == signalFd_) {
                    Finish();
                    log_.Line("-- stopped by a signal");
                    return 0;
                }
                if (entry.fd == master_.Get()) {
                    if (entry.revents & POLLOUT) waitingForRoom_ = false;
                    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) ReadMaster(entry.revents);
                }
                if (entry.fd == watch_.Get()) {
                    DrainWatch();
                    if (!connected_) CheckReopened();
                }
            }
        }
    }

private:
    struct Arrived {
        char byte;
        TimePoint at;  // when the last bit of it is in, on a paced line
    };
    struct Outgoing {
        std::string bytes;
        TimePoint notBefore;
        bool acknowledgement = false;
        std::string what;  // logged when the last byte is written
    };

    // ---- reception

    void ReadMaster(short revents) {
        if (!DrainMaster() || (revents & POLLHUP)) LineClosed();
    }

    // Takes everything the master holds; false once no slave is open (EIO).
    bool DrainMaster() {
        char chunk[4096];
        while (true) {
            const ssize_t got = ::read(master_.Get(), chunk, sizeof chunk);
            if (got > 0) {
                Receive(std::string(chunk, static_cast<std::size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    void Receive(const std::string& bytes) {
        const TimePoint now = SteadyClock::now();
        for (char byte : bytes) {
            TimePoint at = now;
            if (options_.baud > 0) {
                at = std::max(now, rxLineFree_) + byteTime_;
                rxLineFree_ = at;
            }
            arrived_.push_back({byte, at});
        }
    }

    void LineClosed() {
        if (!connected_) return;
        // What was in flight still counts as arrived: the PC did send it.
        Finish();
        connected_ = false;
        waitingForRoom_ = false;
        std::size_t unsent = 0;
        for (const auto& item : output_) unsent += item.bytes.size();
        output_.clear();
        txPartial_ = 0;
        log_.Line("-- the PC closed the line" +
                  (unsent ? "; " + std::to_string(unsent) + " bytes not sent" : std::string()));
    }

    void DrainWatch() {
        char events[4096];
        while (::read(watch_.Get(), events, sizeof events) > 0) {
        }
    }

    void CheckReopened() {
        pollfd probe{master_.Get(), POLLIN, 0};
        if (::poll(&probe, 1, 0) < 0) return;
        // A PC that opened, wrote and closed again before we looked still
        // gets what it sent logged.
        if (probe.revents & POLLIN) DrainMaster();
        if (probe.revents & POLLHUP) return;  // still nobody there
        connected_ = true;
        log_.Line("-- the PC opened the line");
    }

    // Everything received counts as arrived, framed and logged: the end.
    void Finish() {
        const TimePoint now = SteadyClock::now();
        for (auto& entry : arrived_) entry.at = std::min(entry.at, now);
        finishing_ = true;  // answers to these would never go out
        FrameArrived(now);
        finishing_ = false;
        FlushFragment("Incomplete");
    }

    // Frames messages by CR LF out of the bytes that have arrived by now.
    void FrameArrived(TimePoint now) {
        while (!arrived_.empty() && arrived_.front().at <= now) {
            const Arrived next = arrived_.front();
            arrived_.pop_front();
            message_ += next.byte;
            lastByteAt_ = next.at;
            if (message_.size() >= 2 && message_.compare(message_.size() - 2, 2, "\r\n") == 0) {
                const std::string message = std::move(message_);
                message_.clear();
                Handle(message, next.at);
            } else if (message_.size() > LongestMessage) {
                FlushFragment("Unknown (too long, no CR LF)");
            }
        }
    }

    void FlushStaleFragment(TimePoint now) {
        if (!message_.empty() && now >= lastByteAt_ + FragmentPatience) FlushFragment("Incomplete");
    }

    void FlushFragment(const char* what) {
        if (message_.empty()) return;
        log_.Line("RX " + WireHex(message_) + "  " + what);
        message_.clear();
    }

    // One whole message, CR LF included, that arrived at the given time.
    void Handle(const std::string& message, TimePoint at) {
        const std::string body = message.substr(0, message.size() - 2);
        const std::string name = DescribeMessage(body);
        log_.Line("RX " + WireHex(message) + "  " + name);
        if (hangupAt_) return;  // going away: nothing more is answered
        const unsigned char code = body.empty() ? 0 : static_cast<unsigned char>(body[0]);
        if (code == CmdListLine) {
            list_.push_back(body.substr(1));
            if (!options_.noAck) Acknowledge(at + std::chrono::milliseconds(options_.ackDelayMs));
        } else if (code == CmdUploadRequest && body.size() == 1) {
            for (const std::string& line : list_) Send(line + "\r\n", at, DescribeListLine(line));
            Send(std::string(1, EOT), at, "EOT");
        } else if (code == CmdDeleteAll && body.size() == 1) {
            list_.clear();
        }
    }

    void Acknowledge(TimePoint at) {
        std::string bytes;
        if (options_.noise) bytes += Noise();
        bytes += ACK;
        if (options_.noise) bytes += Noise();
        Send(bytes, at, options_.noise ? "ACK with noise" : "ACK", true);
    }

    // One to three letters: never ACK, EOT or CR, so they only test that the
    // PC passes over what it does not expect.
    std::string Noise() {
        static const char* const Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::uniform_int_distribution<int> count(1, 3);
        std::uniform_int_distribution<int> letter(0, 51);
        std::string bytes;
        for (int n = count(random_); n > 0; --n) bytes += Letters[letter(random_)];
        return bytes;
    }

    // ---- sending

    void Send(const std::string& bytes, TimePoint notBefore, const std::string& what, bool acknowledgement = false) {
        if (!connected_ || finishing_) {
            log_.Line("-- not sent (the line is closing): " + WireHex(bytes) + "  " + what);
            return;
        }
        output_.push_back({bytes, notBefore, acknowledgement, what});
    }

    // Writes what is due; false on a failure of the master.
    bool WriteDue(TimePoint now) {
        while (connected_ && !output_.empty() && !waitingForRoom_) {
            Outgoing& item = output_.front();
            if (now < item.notBefore) return true;
            std::size_t count = item.bytes.size() - txPartial_;
            if (options_.baud > 0) {
                // One byte at a time, each when its last bit would be out.
                const TimePoint finish = std::max(item.notBefore, txLineFree_) + byteTime_;
                if (now < finish) return true;
                count = 1;
            }
            const ssize_t written = ::write(master_.Get(), item.bytes.data() + txPartial_, count);
            if (written < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    waitingForRoom_ = true;
                    return true;
                }
                if (errno == EIO) {
                    LineClosed();
                    return true;
                }
                log_.Line(std::string("-- writing to the line failed: ") + std::strerror(errno));
                return false;
            }
            if (options_.baud > 0) txLineFree_ = std::max(item.notBefore, txLineFree_) + byteTime_;
            txPartial_ += static_cast<std::size_t>(written);
            if (txPartial_ < item.bytes.size()) continue;
            log_.Line("TX " + WireHex(item.bytes) + "  " + item.what);
            const bool acknowledgement = item.acknowledgement;
            output_.pop_front();
            txPartial_ = 0;
            if (acknowledgement) {
                ++acknowledged_;
                if (options_.hangupAfter > 0 && acknowledged_ >= options_.hangupAfter && !hangupAt_)
                    hangupAt_ = SteadyClock::now() + HangupGrace;
            }
        }
        return true;
    }

    std::optional<TimePoint> NextDeadline() const {
        std::optional<TimePoint> deadline;
        auto consider = [&](TimePoint at) {
            if (!deadline || at < *deadline) deadline = at;
        };
        if (!arrived_.empty()) consider(arrived_.front().at);
        if (!message_.empty()) consider(lastByteAt_ + FragmentPatience);
        if (connected_ && !output_.empty() && !waitingForRoom_) {
            const Outgoing& item = output_.front();
            consider(options_.baud > 0 ? std::max(item.notBefore, txLineFree_) + byteTime_ : item.notBefore);
        }
        if (hangupAt_) consider(*hangupAt_);
        return deadline;
    }

    const Options& options_;
    UniqueFd master_;
    std::string slavePath_;
    int signalFd_;
    LogFile& log_;
    UniqueFd watch_;
    std::mt19937 random_;
    Duration byteTime_{};

    bool finishing_ = false;
    bool connected_ = true;  // until the first hang-up: before any open the master just waits
    std::vector<std::string> list_;
    std::deque<Arrived> arrived_;
    TimePoint rxLineFree_{};
    std::string message_;
    TimePoint lastByteAt_{};
    std::deque<Outgoing> output_;
    std::size_t txPartial_ = 0;
    TimePoint txLineFree_{};
    bool waitingForRoom_ = false;
    int acknowledged_ = 0;
    std::optional<TimePoint> hangupAt_;
};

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
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("parvane-sim: pipe");
        return 1;
    }
    UniqueFd signalRead(pipeEnds[0]);
    UniqueFd signalWrite(pipeEnds[1]);
    signalPipeWrite = signalWrite.Get();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    if (options.parent > 0) {
        // The parent's end, by a signal or a crash included, comes as SIGTERM;
        // one that ended before this line was reached shows as a new parent.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != options.parent) {
            std::fprintf(stderr, "parvane-sim: the program that started it (%d) is gone\n", options.parent);
            return 1;
        }
    }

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
    const std::string slavePath = slaveName;
    // Raw from the start: on a pseudo-terminal the master's mode is the
    // slave's, so nothing is echoed or translated even before the PC sets it.
    termios mode{};
    if (::tcgetattr(master.Get(), &mode) == 0) {
        ::cfmakeraw(&mode);
        mode.c_cc[VMIN] = 0;
        mode.c_cc[VTIME] = 0;
        ::tcsetattr(master.Get(), TCSANOW, &mode);
    }

    Link link;
    if (!options.link.empty() && !link.Make(options.link, slavePath)) return 1;

    Simulator simulator(options, std::move(master), slavePath, signalRead.Get(), log);
    simulator.SetList(std::move(startList));
    log.Line("-- parvane-sim on " + slavePath + (options.link.empty() ? "" : " (" + options.link + ")"));
    std::printf("parvane-sim: listening on %s\n", slavePath.c_str());
    std::fflush(stdout);
    return simulator.Run();
}

}  // namespace

}  // namespace pv::sim

int main(int argc, char** argv) { return pv::sim::Main(argc, argv); }
