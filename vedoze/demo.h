// The demo set-up: a folder with a sample project, episode and lists, and the
// device simulator on a pseudo-terminal as COM1, so the whole program can be
// tried without hardware.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace pv {

// Lays out the demo folder (never overwriting what is there) and returns it.
std::filesystem::path PrepareDemoFolder(const std::filesystem::path& root);

// Runs the simulator beside this program; stops it when destroyed.
class DemoSimulator {
public:
    DemoSimulator(const std::filesystem::path& simulator, const std::filesystem::path& folder);
    ~DemoSimulator();
    DemoSimulator(const DemoSimulator&) = delete;
    DemoSimulator& operator=(const DemoSimulator&) = delete;
    const std::filesystem::path& Link() const { return link_; }

private:
    pid_t pid_ = -1;
    std::filesystem::path link_;
};

}  // namespace pv
