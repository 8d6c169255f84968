#include "platform/process/child_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pv {

PipeEnds MakePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    PipeEnds pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    ::fcntl(pipe.read.Get(), F_SETFL, ::fcntl(pipe.read.Get(), F_GETFL) | O_NONBLOCK);
    return pipe;
}

void LineCollector::Add(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (kept_ >= mostLines_) {
        ++leftOut_;
        return;
    }
    ++kept_;
    lines_.push_back(std::move(line));
}

bool LineCollector::ReadFrom(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                Add(std::move(partial_));
                partial_.clear();
                cut_ = false;
            } else if (partial_.size() < mostBytes_) {
                partial_ += buffer[i];
            } else if (!cut_) {
                partial_ += "...";
                cut_ = true;
            }
        }
    }
}

void LineCollector::Finish() {
    if (!partial_.empty()) Add(std::move(partial_));
    partial_.clear();
}

std::vector<std::string> LineCollector::TakeLines() { return std::exchange(lines_, {}); }

std::vector<bool> WaitReadable(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> watched;
    for (int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
    std::vector<bool> ready(fds.size(), false);
    if (::poll(watched.data(), watched.size(), timeoutMs) <= 0) return ready;
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i] >= 0 && (watched[i].revents & (POLLIN | POLLHUP | POLLERR));
    return ready;
}

ChildEnding EndingOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return {true, WEXITSTATUS(waitStatus)};
    if (WIFSIGNALED(waitStatus)) return {false, WTERMSIG(waitStatus)};
    return {false, 0};
}

std::string ChildEnding::Describe() const {
    if (exited) return "exit status " + std::to_string(status);
    const char* name = ::strsignal(status);
    return "killed by signal " + std::to_string(status) + (name ? std::string(" (") + name + ")" : std::string());
}

// The link itself, not where it points: it stays the running program's file
// even when a newer one has been installed over its name since.
std::filesystem::path OwnProgramFile() { return "/proc/self/exe"; }

}  // namespace pv
