// The demo set-up: a folder with a sample project, episode and lists, and the
// device simulator on a pseudo-terminal as COM1, so the whole program can be
// tried without hardware.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/process/child_process.h"

namespace pv {

// Lays out the demo folder (never overwriting what is there) and returns it.
std::filesystem::path PrepareDemoFolder(const std::filesystem::path& root);

// Runs the simulator beside this program; stops it when destroyed, and it
// ends by itself when this program ends any other way. A simulator that does
// not come up within the patience is stopped and the constructor throws.
// Its line is the link "parvane.PID.link" in the folder (PID this program's),
// so two demos on one folder never share a line; it goes with the simulator.
class DemoSimulator {
public:
    DemoSimulator(const std::filesystem::path& simulator, const std::filesystem::path& folder,
                  std::chrono::milliseconds patience = std::chrono::seconds(3));
    ~DemoSimulator();
    DemoSimulator(const DemoSimulator&) = delete;
    DemoSimulator& operator=(const DemoSimulator&) = delete;
    const std::filesystem::path& Link() const { return link_; }

private:
    std::filesystem::path link_;
    std::optional<ChildProcess> child_;  // ended as it goes, also when the constructor throws
};

}  // namespace pv
