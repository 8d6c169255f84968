// What both kinds of line (a local terminal device, a network connection)
// do alike: one receive store of the block length that the kernel's bytes
// are gathered into, one send loop that writes every byte or gives up after
// a stall, and one rule of when the line has hung up. A line kind may put a
// filter between the wire and the store (the telnet codec does).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace pv {

// Takes the bytes as they come off the wire and leaves the data for the
// store, and what must be answered to the far end at once.
class ReceiveFilter {
public:
    virtual ~ReceiveFilter() = default;
    virtual void Decode(std::string_view bytes, std::string& data, std::string& answers) = 0;
};

enum class LineKind {
    Terminal,  // reads that never wait give 0 for "nothing now"; poll tells a hang-up
    Socket,    // a read of 0 is the far end's close
};

// The hang-up rule: any failure of a line's descriptor that is not "try
// again" (EINTR, EAGAIN) ends the line, and so does a poll that reports
// POLLHUP, POLLERR or POLLNVAL with nothing left to read.
bool IsLineGone(int error);

class LineChannel {
public:
    LineChannel(UniqueFd fd, LineKind kind, std::size_t storeSize);
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

    void SetFilter(ReceiveFilter* filter) { filter_ = filter; }
    // How long the answers a filter owes the far end may wait for room
    // (an open with a deadline of its own gives what is left of it).
    void SetAnswerStall(int stallMs) { answerStallMs_ = stallMs; }

    // Writes every byte before returning: 57 when the line is gone, 24 when
    // it takes nothing for stallMs.
    void Send(std::string_view bytes, int stallMs);
    // Gathers what the kernel holds into the store, as much as fits (the
    // rest waits in the kernel for the next call), and reports how many
    // bytes the store holds. A line that has gone away raises 57 once the
    // store is empty: what came before the hang-up is handed out first.
    std::size_t BytesWaiting();
    // The same gathering without the raise.
    void Gather();
    std::string Receive(std::size_t count);  // at most what the store holds
    std::size_t Stored() const { return store_.size(); }
    void ClearStore() { store_.clear(); }
    // A wait has just seen the descriptor readable: the next gather reads
    // without asking poll first.
    void NoteReadable() { readableSeen_ = true; }

    int Fd() const { return fd_.Get(); }
    bool HungUp() const { return hungUp_; }

private:
    // What poll says of the descriptor now; a hang-up without bytes is noted.
    int LineEvents();

    UniqueFd fd_;
    LineKind kind_;
    std::size_t storeSize_;
    std::string store_;
    ReceiveFilter* filter_ = nullptr;
    int answerStallMs_ = 2000;
    bool hungUp_ = false;
    bool readableSeen_ = false;
};

}  // namespace pv
