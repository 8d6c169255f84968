/*
 * Holds the one front end that transfers report to, at first a screen version that shows only the
 * end message. A scope object swaps in another for its own lifetime.
 */
#include "vedoze/transfer_front_end.h"

#include "veziv1/dialogs.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

class ScreenFrontEnd : public TransferFrontEnd {
public:
    void LineRead(const std::string&) override {}
    void Ended(const std::string& message) override {
        CancelFlag ignored = 0;
        MessageBox(message, ignored);
    }
};

TransferFrontEnd*& Installed() {
    static ScreenFrontEnd screen;
    static TransferFrontEnd* current = &screen;
    return current;
}

}  // namespace

TransferFrontEnd& CurrentTransferFrontEnd() { return *Installed(); }

bool TransferStopRequested() {
    KeyCode key = 0;
    std::string keyText;
    PollKeyCode(key, keyText);
    return key == Keys::Esc || key == Keys::F10;
}

// Scopes must end in reverse order of their making, since each puts back what it found.
TransferFrontEndScope::TransferFrontEndScope(TransferFrontEnd& frontEnd) : previous_(Installed()) {
    Installed() = &frontEnd;
}

TransferFrontEndScope::~TransferFrontEndScope() { Installed() = previous_; }

}  // namespace pv
