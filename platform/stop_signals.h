// The signals a long-running command waits on as events: SIGTERM and
// SIGINT ask it to stop, SIGHUP to read its configuration again. While a
// StopSignals lives, those three are caught into a pipe that the command's
// wait includes, so nothing happens inside a handler but one write.
#pragma once

#include <csignal>

#include "platform/unique_fd.h"

namespace pv {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();  // the signals act as before
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a signal came.
    int WaitHandle() const { return readEnd_.Get(); }
    struct Events {
        bool stop = false;    // SIGTERM or SIGINT
        bool reload = false;  // SIGHUP
        int stopSignal = 0;   // the first of SIGTERM / SIGINT
    };
    // What came since the last call, without waiting.
    Events Take();

private:
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    struct sigaction previous_[3]{};
};

}  // namespace pv
