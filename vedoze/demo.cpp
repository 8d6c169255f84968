#include "vedoze/demo.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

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
    : link_(folder / "parvane.link") {
    const std::string log = (folder / "parvane.log").string();
    // It ends with this program however this one ends (a signal, a crash),
    // not only through the destructor.
    std::vector<std::string> arguments{simulator.string(), "--link", link_.string(), "--log", log,
                                       "--parent", std::to_string(::getpid())};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The simulator's own report goes to its log, never onto our screen.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string errors = (folder / "parvane.err").string();
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start the device simulator " + simulator.string());
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::exists(link_, ignored)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the device simulator ended at start (see " + errors + ")");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The destructor of an object whose constructor throws never runs.
            Stop();
            throw std::runtime_error("the device simulator did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DemoSimulator::~DemoSimulator() { Stop(); }

void DemoSimulator::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // A simulator that does not take SIGTERM within a second is killed.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) != 0) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace pv
