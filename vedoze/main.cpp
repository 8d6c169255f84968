// pvzade: the PC companion of the Video Parvane.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/script_commands.h"
#include "platform/error_trap.h"
#include "platform/process/host_interpreter.h"
#include "platform/dos/kit.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "platform/signal_owner.h"
#include "platform/terminal/terminal.h"
#include "vedoze/demo.h"
#include "vedoze/device_link.h"
#include "vedoze/program_state.h"
#include "vedoze/start_up.h"
#include "veziv1/dialogs.h"
#include "veziv1/error_messages.h"

namespace {

const std::string UsageLine =
    "Usage: pvzade [--demo] [BW] [COM1 | COM2] [A: | B:] [--port COM1|COM2|DEVICE] [DEVICE]\n"
    "       pvzade send | fetch | key | check | convert | ports | watch ...   (without the screen; pvzade send --help)\n";
const std::string Usage = UsageLine +
    "\n"
    "PV Zade, Version 1.02: the PV Download Program, PC companion of the Video\n"
    "Parvane. Choose a project and an episode folder, drive the Parvane by its\n"
    "remote-control keys, send it EDLs, event lists and timecode texts, and fetch\n"
    "its list back into a file.\n"
    "\n"
    "Options (anywhere on the command line, any case):\n"
    "  BW          black background instead of blue\n"
    "  COM1, COM2  the serial port of the Parvane (default COM1; COM1 wins)\n"
    "  A:, B:      the floppy drive of the copy keys (default A:; A: wins)\n"
    "  DEVICE      a path (beginning with /, ./ or ../), a name in ports.toml,\n"
    "              or a word naming a device in /dev (ttyUSB0 is /dev/ttyUSB0):\n"
    "              the serial device of the chosen port, in place of PVZADE_COM1\n"
    "              or PVZADE_COM2; any other word is refused (pvzade ports)\n"
    "  --port P    COM1, COM2 or a DEVICE, as the commands take it\n"
    "  --demo      start the device simulator on a pseudo-terminal as COM1 and\n"
    "              use a demo folder (PVZADE_ROOT, else ~/pvzade-demo) with a\n"
    "              sample project, episode, EDL and timecode text\n"
    "  --help      this text;  --version  the version\n"
    "\n"
    "Settings (environment):\n"
    "  PVZADE_ROOT        host folder of drive C: (default ~/pvzade); \\PV and\n"
    "                     \\vedoze\\ live in it, and are made when missing\n"
    "  PVZADE_COM1        device of COM1 (default /dev/ttyS0), any port word\n"
    "                     but COM1 and COM2\n"
    "  PVZADE_COM2        device of COM2 (default /dev/ttyS1), the same\n"
    "  PVZADE_DRIVE_A, PVZADE_DRIVE_B, PVZADE_DRIVE_<letter>\n"
    "                     host folders for other drives; a drive without a\n"
    "                     folder is a drive without a disc\n"
    "  PVZADE_LOCK_DIR    folder of the UUCP lock files (default /run/lock)\n"
    "  PVZADE_WIRELOG     append every message on the serial line to this file\n"
    "  COMSPEC, SHELL     the shell for F5 and the DOS menu's SHELL\n"
    "  VISUAL, EDITOR, PAGER  used by the kit's editor and viewer\n";

std::filesystem::path HomeFolder(const char* name) {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / name;
}

std::filesystem::path SelfFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

// The full-screen program, from the title box to its end. A port that could
// not be opened was told on the screen by its number's message only; once
// the terminal is back, the user learns which device failed and why.
int RunFullScreen(const pv::CommandLine& line) {
    std::optional<pv::PortOpenFailure> portFailure;
    try {
        std::optional<pv::DemoSimulator> simulator;
        if (line.demo) {
            const char* root = std::getenv("PVZADE_ROOT");
            const auto folder = pv::PrepareDemoFolder(root && *root ? std::filesystem::path(root)
                                                                     : HomeFolder("pvzade-demo"));
            ::setenv("PVZADE_ROOT", folder.c_str(), 1);
            if (!std::getenv("PVZADE_DRIVE_A")) ::setenv("PVZADE_DRIVE_A", (folder / "FLOPPY").c_str(), 1);
            simulator.emplace(SelfFolder() / "parvane-sim", folder);
            ::setenv("PVZADE_COM1", simulator->Link().c_str(), 1);
        }

        auto drive = std::make_unique<pv::DosDrive>(pv::DosDrive::FromEnvironment());
        pv::InstallKitIfMissing(*drive->DriveFolder('C') / "vedoze");
        auto console = std::make_unique<pv::TerminalConsole>();
        pv::PlatformBackends backends;
        // The interpreter's report of work done would only flash before the
        // caller clears the screen; a failure waits on the prompt bar, so a
        // copy to a drive without a disc never passes for a success.
        backends.interpreter = std::make_unique<pv::HostCommandInterpreter>(
            *drive, *console, [](const std::string& text, bool failure) {
                if (!failure) return;
                pv::CancelFlag ignored = 0;
                pv::MessageBox(text + " ... Hit any Key", ignored);
            });
        backends.console = std::move(console);
        auto opener = std::make_unique<pv::SerialPortOpener>(line.devicePath, line.deviceSource);
        const pv::SerialPortOpener& ports = *opener;
        backends.serial = std::move(opener);
        if (const char* wireLog = std::getenv("PVZADE_WIRELOG"); wireLog && *wireLog) {
            try {
                backends.serial = pv::WithWireLog(std::move(backends.serial), wireLog);
            } catch (const pv::PlatformError& failure) {
                std::cerr << "pvzade: cannot open the wire log " << wireLog << " (PVZADE_WIRELOG): "
                          << pv::ErrorMessageText(failure.Number()) << "\n";
                return 1;
            }
        }
        backends.clock = pv::MakeSystemClock();
        backends.drive = std::move(drive);
        backends.commandTail = line.tail;
        pv::InstallPlatform(std::move(backends));
        pv::Trap().SetMessageHandler(pv::ShowErrorMessage);

        pv::ProgramState state;
        pv::RunProgram(state);
        portFailure = ports.LastFailure();
        pv::UninstallPlatform();
    } catch (const std::exception& failure) {
        pv::UninstallPlatform();
        std::cerr << "pvzade: " << failure.what() << "\n";
        return 1;
    }
    if (portFailure) {
        // The demo's simulator stands in PVZADE_COM1 for this run only.
        if (line.demo && portFailure->source == "set by PVZADE_COM1") portFailure->source = "set by --demo";
        std::cerr << "pvzade: " << pv::FormatPortOpenFailure(*portFailure) << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A command whose reader goes away (pvzade fetch - | head) hears of it
    // as a failed write and ends through its normal way out, which gives the
    // line its settings back; the commands start no child to inherit this.
    if (argc > 1 && pv::IsCommandWord(argv[1])) pv::IgnoreBrokenPipes();
    if (const auto status = pv::RunScriptCommand(argc, argv)) return *status;
    const pv::CommandLine line = pv::ReadCommandLine({argv + 1, argv + argc}, "/dev", pv::IsCommandWord);
    switch (line.action) {
    case pv::CommandLine::Action::Help:
        std::cout << Usage;
        return 0;
    case pv::CommandLine::Action::Version:
        std::cout << "pvzade " << PVZADE_VERSION << "\n";
        return 0;
    case pv::CommandLine::Action::Usage:
        std::cerr << "pvzade: " << line.problem << "\n" << UsageLine << "pvzade --help tells more.\n";
        return 2;
    case pv::CommandLine::Action::Start:
        break;
    }
    // Without a terminal the screen would go into a file as escape codes and
    // the program would wait for keys that never come.
    for (const auto& [fd, name] : {std::pair{STDIN_FILENO, "input"}, std::pair{STDOUT_FILENO, "output"}}) {
        if (!::isatty(fd)) {
            std::cerr << "pvzade: standard " << name << " is not a terminal; the program needs one for its screen "
                      << "(pvzade --help tells more)\n";
            return 1;
        }
    }
    return RunFullScreen(line);
}
