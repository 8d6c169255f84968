/*
 * Wraps the installed serial opener so that a device it opens notes a lost line in a shared
 * ResumePoint, and opens ports with repeated tries until a deadline. WaitForTheLine installs the
 * wrapper, which has to happen before the port is opened, since a device opened earlier is not
 * wrapped. ReopenPort drops the old channel and then goes through OpenPortWaiting, the same path
 * as the first opening.
 */
#include "commands/command_resume.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <iostream>
#include <thread>

#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "commands/command_context.h"
#include "vedoze/device_link.h"
#include "vedoze/protocol.h"
#include "veziv1/error_messages.h"

namespace pv {

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(200);

// The line, watched for going away (57): the transfers' verdicts decide
// what was acknowledged; this only tells the command that the line is gone.
class ResumingDevice : public SerialDevice {
public:
    // Owns the inner device but only refers to the point, which must outlive it.
    ResumingDevice(std::unique_ptr<SerialDevice> inner, ResumePoint& point) : inner_(std::move(inner)), point_(point) {}
    void Send(const std::string& bytes) override { Watch([&] { inner_->Send(bytes); }); }
    std::size_t BytesWaiting() override {
        std::size_t waiting = 0;
        Watch([&] { waiting = inner_->BytesWaiting(); });
        return waiting;
    }
    std::string Receive(std::size_t count) override { return inner_->Receive(count); }
    int WaitHandle() const override { return inner_->WaitHandle(); }
    std::size_t Stored() override { return inner_->Stored(); }
    void NoteReadable() override { inner_->NoteReadable(); }
    bool DrainOutput() override { return inner_->DrainOutput(); }
    std::string Name() const override { return inner_->Name(); }
    void Note(const std::string& event) override { inner_->Note(event); }

private:
    // Runs one call on the inner device and rethrows its failure unchanged, so callers handle it
    // as they would without the wrapper. Only DeviceIoError marks the line as lost; another number
    // leaves lineLost as it was.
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
};

class ResumingOpener : public SerialOpener {
public:
    ResumingOpener(std::unique_ptr<SerialOpener> inner, ResumePoint& point) : inner_(std::move(inner)), point_(point) {}
    std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) override {
        // Each device gets the same point, so a loss is noted in one place across reopenings.
        return std::make_unique<ResumingDevice>(inner_->Open(portAndSettings, blockLength), point_);
    }

private:
    std::unique_ptr<SerialOpener> inner_;
    ResumePoint& point_;
};

}  // namespace

void ResumeOnTheLine(ResumePoint& point) {
    // The present opener is moved into the wrapper, which then takes its place, so a platform must
    // be installed first. A second call would put another wrapper around the first.
    Backends().serial = std::make_unique<ResumingOpener>(std::move(Backends().serial), point);
}

void WaitForTheLine(ResumePoint& point, double seconds, CommandFrontEnd& frontEnd, bool reportLoss) {
    // Without --wait the opener stays as it is and nothing here sets lineLost.
    if (seconds <= 0) return;
    ResumeOnTheLine(point);
    if (reportLoss) frontEnd.WaitForLostLine();
}

bool OpenPortWaiting(ProgramState& state, const std::string& port, double seconds, const InterruptWatch& interrupts,
                     CommandFrontEnd& frontEnd, int failureStatus) {
    // The steady clock keeps the wait the same length when the time of day is changed. With 0
    // seconds the deadline has passed by the first look, so the port gets a single plain try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The reports of the line name it from the first try on ("No Answer ... (COM1, /dev/ttyS0)").
    try {
        state.portName = PortNameFor(port);
    } catch (const std::runtime_error&) {
        return OpenPort(state, port, frontEnd, failureStatus);  // no port word: nothing to wait for
    }
    frontEnd.SetPort(PortAndDevice(state.portName));
    bool told = false;
    for (;;) {
        // The last try is left to OpenPort, which reports the reason and uses failureStatus. It
        // can still succeed, so running out of time does not by itself mean false.
        if (std::chrono::steady_clock::now() >= deadline || interrupts.Interrupted()) return OpenPort(state, port, frontEnd, failureStatus);
        std::string why;
        try {
            OpenDeviceChannel(state);
            return true;
        } catch (const PortOpenError& refused) {
            why = FormatPortOpenFailure(refused.Description());
        } catch (const PlatformError& failure) {
            why = PortAndDevice(state.portName) + ": " + ErrorMessageText(failure.Number());
        }
        // Missing or held just now: looked at again shortly, and said once,
        // so that a user does not stare at a silent wait.
        if (!told) {
            told = true;
            char limit[32];
            // %g writes 30 as "30" and 2.5 as "2.5", where std::to_string would give "30.000000".
            std::snprintf(limit, sizeof limit, "%g", seconds);
            // Said with Done, since waiting is not yet a failure of the run.
            frontEnd.Say(why + "; waiting up to " + limit + " s for it", ExitStatus::Done);
        }
        // The deadline and Ctrl-C are looked at only after this pause, so either can be noticed
        // about 0.2 s late.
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
        // Reset whether or not the close threw, so that the next opening starts from a fresh
        // channel and not from the lost one's state.
        state.deviceChannel = DeviceChannel{};
    }
    // The deadline is set anew in each call, so every loss gets the full number of seconds.
    return OpenPortWaiting(state, port, seconds, interrupts, frontEnd, ExitStatus::Failed);
}

}  // namespace pv
