// What a supervisor needs of its children besides starting them: a pipe
// for a child's messages, read as they come and never beyond a bound; a
// wait on several descriptors at once; and how a child ended, in words.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace pv {

struct PipeEnds {
    UniqueFd read;   // non-blocking; both ends close on exec
    UniqueFd write;
};
// Raises std::system_error when the pipe cannot be made.
PipeEnds MakePipe();

// Collects the lines a child writes on a pipe: at most mostLines lines of
// at most mostBytes each are kept (a longer line is cut, the lines past the
// bound are counted), so a child that floods cannot fill the memory.
class LineCollector {
public:
    LineCollector(std::size_t mostLines, std::size_t mostBytes) : mostLines_(mostLines), mostBytes_(mostBytes) {}
    // Reads what waits on fd without blocking; false once the pipe has
    // ended (every writer closed it) or failed.
    bool ReadFrom(int fd);
    // A last line without its newline counts once the pipe has ended.
    void Finish();
    // The complete lines not yet taken.
    std::vector<std::string> TakeLines();
    std::size_t LeftOut() const { return leftOut_; }

private:
    void Add(std::string line);
    std::size_t mostLines_, mostBytes_;
    std::size_t kept_ = 0;
    std::size_t leftOut_ = 0;
    std::string partial_;
    bool cut_ = false;
    std::vector<std::string> lines_;
};

// Waits up to timeoutMs (negative: without end) for any of the descriptors
// (-1 entries are passed over) to be readable or hung up; which ones are.
// A signal ends the wait early with none.
std::vector<bool> WaitReadable(const std::vector<int>& fds, int timeoutMs);

// How a child with this wait status ended.
struct ChildEnding {
    bool exited = false;
    int status = 0;  // the exit status when exited, else the signal
    std::string Describe() const;  // "exit status 1", "killed by signal 9 (Killed)"
};
ChildEnding EndingOf(int waitStatus);

// The running program's own file, for starting itself again as a child.
std::filesystem::path OwnProgramFile();

}  // namespace pv
