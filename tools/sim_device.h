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
    // Faults of the acknowledgement, each on chosen list lines (counted from
    // 1 since the start) or by chance, in percent a line.
    int doubleAckMs = -1;         // a second ACK this long after a line's; -1: none
    int doubleAckChance = 100;    // of the lines acknowledged
    std::vector<int> dropLines;   // lost: neither stored nor acknowledged
    int dropChance = 0;
    int hangupUnacked = 0;        // stored, not acknowledged, then the line closes; 0: never
    int lateAckLine = 0;          // this line's ACK comes lateAckMs late; 0: none
    int lateAckMs = 0;
    unsigned seed = 0;            // of the chances; 0: a random one
    bool seeded = false;
    std::string dump;             // the list is written to this file at the end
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
