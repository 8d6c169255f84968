#include "vedoze/transfer_front_end.h"

#include "veziv1/dialogs.h"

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

TransferFrontEndScope::TransferFrontEndScope(TransferFrontEnd& frontEnd) : previous_(Installed()) {
    Installed() = &frontEnd;
}

TransferFrontEndScope::~TransferFrontEndScope() { Installed() = previous_; }

}  // namespace pv
