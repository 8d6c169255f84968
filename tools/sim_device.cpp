#include "tools/sim_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "platform/serial/wire_text.h"
#include "vedoze/protocol.h"

namespace pv::sim {

LogFile::~LogFile() {
    if (file_ && file_ != stderr) std::fclose(file_);
}

bool LogFile::Open(const std::string& path) {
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

// Each line begins with the time it was written, in seconds of the
// monotonic clock (CLOCK_MONOTONIC, as Python's time.monotonic()), so that
// a test measures the device's waits by the device's own clock.
void LogFile::Line(const std::string& text) {
    const auto sinceBoot = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    std::fprintf(file_, "[%lld.%03lld] ", static_cast<long long>(sinceBoot / 1000),
                 static_cast<long long>(sinceBoot % 1000));
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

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

// ------------------------------------------------------------ the device

class Simulator {
public:
    Simulator(const Options& options, UniqueFd master, std::string slavePath, int signalFd, LogFile& log)
        : options_(options),
          master_(std::move(master)),
          slavePath_(std::move(slavePath)),
          signalFd_(signalFd),
          log_(log),
          random_(options.seeded ? options.seed : std::random_device{}()) {
        if (options_.baud > 0)
            byteTime_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(10.0 / options_.baud));
        watch_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (watch_.Get() >= 0 && ::inotify_add_watch(watch_.Get(), slavePath_.c_str(), IN_OPEN) < 0) watch_.Reset();
    }

    void SetList(std::vector<std::string> lines) { list_ = std::move(lines); }
    const std::vector<std::string>& List() const { return list_; }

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
                    // What the PC wrote before the signal came still counts,
                    // also when the signal is looked at first.
                    DrainMaster();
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
            ++listLines_;
            if (listLines_ == options_.hangupUnacked) {
                list_.push_back(body.substr(1));
                log_.Line("-- list line " + std::to_string(listLines_) + " stored, not acknowledged; hanging up");
                hangupAt_ = SteadyClock::now();
                return;
            }
            if (Chosen(options_.dropLines, options_.dropChance)) {
                log_.Line("-- list line " + std::to_string(listLines_) + " dropped: not stored, not acknowledged");
                return;
            }
            list_.push_back(body.substr(1));
            if (options_.noAck) return;
            int delay = options_.ackDelayMs;
            if (listLines_ == options_.lateAckLine) delay = options_.lateAckMs;
            const TimePoint ackAt = at + std::chrono::milliseconds(delay);
            Acknowledge(ackAt);
            if (options_.doubleAckMs >= 0 && Chance(options_.doubleAckChance))
                Send(std::string(1, ACK), ackAt + std::chrono::milliseconds(options_.doubleAckMs),
                     "second ACK of list line " + std::to_string(listLines_));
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

    bool Chance(int percent) {
        if (percent >= 100) return true;
        if (percent <= 0) return false;
        return std::uniform_int_distribution<int>(0, 99)(random_) < percent;
    }

    // Whether the fault falls on the list line just received: named, or by chance.
    bool Chosen(const std::vector<int>& lines, int percent) {
        if (std::find(lines.begin(), lines.end(), listLines_) != lines.end()) return true;
        return percent > 0 && Chance(percent);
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
        // In the order they are due: an answer due now does not wait behind
        // a late one (a second ACK some milliseconds on), and one written in
        // part stays first.
        auto at = output_.end();
        while (at != output_.begin() && std::prev(at)->notBefore > notBefore &&
               !(std::prev(at) == output_.begin() && txPartial_ > 0))
            --at;
        output_.insert(at, {bytes, notBefore, acknowledgement, what});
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
    int listLines_ = 0;
    std::optional<TimePoint> hangupAt_;
};

// The list as a whole new file (written beside, then renamed over), one line
// with CR LF each, as --list reads it.
bool DumpList(const std::string& path, const std::vector<std::string>& list) {
    const std::string fresh = path + ".parvane-sim." + std::to_string(::getpid());
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "parvane-sim: cannot write the list to %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    for (const std::string& line : list) text += line + "\r\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    const bool whole = done == text.size() && ::close(fd) == 0;
    if (!whole || ::rename(fresh.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "parvane-sim: cannot write the list to %s: %s\n", path.c_str(), std::strerror(errno));
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace

int RunSimulator(const Options& options, UniqueFd master, std::string slavePath, int signalFd, LogFile& log,
                 std::vector<std::string> startList) {
    Simulator simulator(options, std::move(master), std::move(slavePath), signalFd, log);
    simulator.SetList(std::move(startList));
    const int status = simulator.Run();
    if (!options.dump.empty() && !DumpList(options.dump, simulator.List())) return 1;
    return status;
}

}  // namespace pv::sim
