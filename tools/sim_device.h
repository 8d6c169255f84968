// The simulated Parvane itself: what it keeps, how it frames what arrives on
// the master side of its pseudo-terminal, and what it answers. parvane_sim.cpp
// reads the options and sets up the line, the log and the signals around it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace pv::sim {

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

// The log of every message; standard error when no file is named.
class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();
    bool Open(const std::string& path);
    // One line at a time, flushed, so that a reader sees it at once; each
    // begins with the time of the monotonic clock ("[12345.678] ").
    void Line(const std::string& text);

private:
    std::FILE* file_ = nullptr;
};

// Runs the device on the master side of the line until a signal (a byte on
// signalFd) or the planned hang-up; the exit status.
int RunSimulator(const Options& options, UniqueFd master, std::string slavePath, int signalFd, LogFile& log,
                 std::vector<std::string> startList);

}  // namespace pv::sim
