// What the user meets of a transfer besides its wire bytes: the lines read
// from the file and the closing message. The screen shows the message in a
// box and waits for a key; the commands without the screen count the lines
// and turn the message into words on stderr and an exit status. The
// transfers themselves are one piece of code for both.
#pragma once

#include <cstdint>
#include <string>

namespace pv {

inline const std::string NoAnswerMessage = "No Answer from Video Parvane";

class TransferFrontEnd {
public:
    virtual ~TransferFrontEnd() = default;
    // A line has been read from the file being sent.
    virtual void LineRead(const std::string& line) = 0;
    // The transfer ends with this message ("" for the plain "Hit any Key").
    virtual void Ended(const std::string& message) = 0;
    // How far the file being sent has been read: bytes of its size (0 when
    // the size is not known, as for a pipe).
    virtual void FileProgress(std::uint64_t /*bytesRead*/, std::uint64_t /*bytesTotal*/) {}
};

// One glance at the keyboard, once a pass of every transfer: Esc or F10 stops
// it through its normal ending (the line in flight has had its answer); any
// other key is dropped. Without the screen, Ctrl-C answers as Esc.
bool TransferStopRequested();

// The front end in use: the screen's unless a scope below has put another.
TransferFrontEnd& CurrentTransferFrontEnd();

class TransferFrontEndScope {
public:
    explicit TransferFrontEndScope(TransferFrontEnd& frontEnd);
    ~TransferFrontEndScope();
    TransferFrontEndScope(const TransferFrontEndScope&) = delete;
    TransferFrontEndScope& operator=(const TransferFrontEndScope&) = delete;

private:
    TransferFrontEnd* previous_;
};

}  // namespace pv
