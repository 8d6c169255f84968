#include "vedoze/demo.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/dos/text_file.h"

namespace pv {

namespace {

void WriteIfMissing(const std::filesystem::path& path, const std::string& contents) {
    if (std::filesystem::exists(path)) return;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// A short cut list as an editing system exports it: title, FCM, events with
// comment lines, a dissolve with its duration.
const char* const DemoEdl =
    "TITLE: PV ZADE DEMO\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "\r\n"
    "001  TAPE01   V     C        01:00:00:00 01:00:04:00 10:00:00:00 10:00:04:00\r\n"
    "* FROM CLIP NAME: OPENING\r\n"
    "002  TAPE01   V     C        01:00:10:00 01:00:12:12 10:00:04:00 10:00:06:12\r\n"
    "003  TAPE02   V     D    025 02:00:20:00 02:00:23:00 10:00:06:12 10:00:09:12\r\n"
    "* FROM CLIP NAME: STREET\r\n"
    "004  TAPE02   V     C        02:01:00:00 02:01:05:00 10:00:09:12 10:00:14:12\r\n"
    "005  TAPE03   A     C        03:00:00:00 03:00:02:00 10:00:14:12 10:00:16:12\r\n";

const char* const DemoTimecodes =
    "Shot list, demo episode\r\n"
    "Shot 1  10:00:00:00 wide\r\n"
    "Shot 2  12:05\r\n"
    "Shot 3  3:10\r\n"
    "Shot 4  10:00:20:00 close\r\n";

}  // namespace

std::filesystem::path PrepareDemoFolder(const std::filesystem::path& root) {
    const auto episode = root / "PV" / "DEMO" / "EP1";
    std::filesystem::create_directories(episode);
    std::filesystem::create_directories(root / "PV" / "DEMO" / "EP2");
    std::filesystem::create_directories(root / "FLOPPY");
    WriteIfMissing(episode / "DEMO.EDL", DemoEdl);
    WriteIfMissing(episode / "SHOTS.TXT", DemoTimecodes);
    return root;
}

DemoSimulator::DemoSimulator(const std::filesystem::path& simulator, const std::filesystem::path& folder,
                             std::chrono::milliseconds patience)
    // A link per run: a second demo on the same folder gets a line of its own.
    : link_(folder / ("parvane." + std::to_string(OwnProcessId()) + ".link")) {
    const std::string log = (folder / "parvane.log").string();
    // It ends with this program however this one ends (a signal, a crash),
    // not only through the destructor.
    ChildPlan plan;
    plan.argv = {simulator.string(), "--link", link_.string(), "--log", log, "--parent", std::to_string(OwnProcessId())};
    // The simulator's own report goes to its log, never onto our screen.
    const UniqueFd nothing = OpenNullDevice();
    const std::string errors = (folder / "parvane.err").string();
    int error = 0;
    const UniqueFd errorFile = OpenForWriting(errors, true, error);
    plan.streams = {nothing.Get(), nothing.Get(), errorFile.Get()};
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    if (nothing.Get() < 0 || errorFile.Get() < 0 || child_.emplace(plan).Started() != 0)
        throw std::runtime_error("cannot start the device simulator " + simulator.string());
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::exists(link_, ignored)) {
        if (child_->Ended()) throw std::runtime_error("the device simulator ended at start (see " + errors + ")");
        // One that does not come up is stopped as child_ goes.
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the device simulator did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DemoSimulator::~DemoSimulator() {
    // The simulator removes its link as it ends; one that had to be killed cannot.
    child_.reset();
    std::error_code ignored;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link_, ignored))) std::filesystem::remove(link_, ignored);
}

}  // namespace pv
