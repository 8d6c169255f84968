#include "commands/command_resume.h"

#include <chrono>
#include <stdexcept>
#include <iostream>
#include <thread>

#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "commands/command_context.h"
#include "vedoze/device_link.h"
#include "vedoze/protocol.h"

namespace pv {

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(200);

// The line as a rerun sees it: the first `skip` list lines are answered
// here at once and never go out; from then on every list line goes out and
// its acknowledgement is counted. A failure of the line (57) is noted.
class ResumingDevice : public SerialDevice {
public:
    ResumingDevice(std::unique_ptr<SerialDevice> inner, ResumePoint& point) : inner_(std::move(inner)), point_(point) {}
    void Send(const std::string& bytes) override {
        const bool listLine = !bytes.empty() && static_cast<unsigned char>(bytes[0]) == CmdListLine;
        if (listLine && passed_ < point_.skip) {
            ++passed_;
            answered_ = true;
            return;
        }
        Watch([&] { inner_->Send(bytes); });
        if (listLine) awaited_ = true;
    }
    std::size_t BytesWaiting() override {
        if (answered_) return 1;
        std::size_t waiting = 0;
        Watch([&] { waiting = inner_->BytesWaiting(); });
        return waiting;
    }
    std::string Receive(std::size_t count) override {
        if (answered_) {
            answered_ = false;
            return count > 0 ? std::string(1, ACK) : std::string();
        }
        std::string bytes = inner_->Receive(count);
        if (awaited_ && bytes.find(ACK) != std::string::npos) {
            awaited_ = false;
            ++point_.acknowledged;
        }
        return bytes;
    }
    int WaitHandle() const override { return inner_->WaitHandle(); }
    std::size_t Stored() override { return answered_ ? 1 : inner_->Stored(); }
    void NoteReadable() override { inner_->NoteReadable(); }
    void DrainOutput() override { inner_->DrainOutput(); }
    void Note(const std::string& event) override { inner_->Note(event); }

private:
    template <class Step>
    void Watch(Step&& step) {
        try {
            step();
        } catch (const PlatformError& failure) {
            if (failure.Number() == Failure::DeviceIoError) point_.lineLost = true;
            throw;
        }
    }

    std::unique_ptr<SerialDevice> inner_;
    ResumePoint& point_;
    std::size_t passed_ = 0;  // list lines answered here in this run
    bool answered_ = false;   // an ACK of our own waits to be taken
    bool awaited_ = false;    // a list line went out and waits for its ACK
};

class ResumingOpener : public SerialOpener {
public:
    ResumingOpener(std::unique_ptr<SerialOpener> inner, ResumePoint& point) : inner_(std::move(inner)), point_(point) {}
    std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) override {
        return std::make_unique<ResumingDevice>(inner_->Open(portAndSettings, blockLength), point_);
    }

private:
    std::unique_ptr<SerialOpener> inner_;
    ResumePoint& point_;
};

}  // namespace

void ResumeOnTheLine(ResumePoint& point) {
    Backends().serial = std::make_unique<ResumingOpener>(std::move(Backends().serial), point);
}

void WaitForTheLine(ResumePoint& point, double seconds, CommandFrontEnd& frontEnd, bool reportLoss) {
    if (seconds <= 0) return;
    ResumeOnTheLine(point);
    if (reportLoss) frontEnd.WaitForLostLine();
}

bool OpenPortWaiting(ProgramState& state, const std::string& port, double seconds, const InterruptWatch& interrupts,
                     CommandFrontEnd& frontEnd, int failureStatus) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline || interrupts.Interrupted()) return OpenPort(state, port, frontEnd, failureStatus);
        try {
            state.portName = PortNameFor(port);
        } catch (const std::runtime_error&) {
            return OpenPort(state, port, frontEnd, failureStatus);  // no port word: nothing to wait for
        }
        try {
            OpenDeviceChannel(state);
            return true;
        } catch (const PlatformError&) {
            // Missing or held just now: looked at again shortly.
        }
        std::this_thread::sleep_for(PollInterval);
    }
}

bool ReopenPort(ProgramState& state, const std::string& port, double seconds, const InterruptWatch& interrupts,
                CommandFrontEnd& frontEnd) {
    if (state.deviceChannel.IsOpen()) {
        try {
            CloseFile(state.deviceChannel.fileNumber);
        } catch (const PlatformError&) {
            // A lost line closes without a word.
        }
        state.deviceChannel = DeviceChannel{};
    }
    return OpenPortWaiting(state, port, seconds, interrupts, frontEnd, ExitStatus::Failed);
}

}  // namespace pv
