/*
 * Turns the arguments into a CommandLine and runs the main cycle of the screen program.
 * ReadCommandLine gathers title-box words into one tail and at most one device with a note of its
 * source, or stops with a refusal that carries the problem text. RunProgram fills the shared
 * ProgramState, makes \PV current, then goes round: title box, project, episode, port, command
 * loop. Cancelling a directory choice starts the round again; cancelling the title box returns to
 * the start directory and ends the run.
 */
#include "vedoze/start_up.h"

#include <filesystem>

#include "platform/error_trap.h"
#include "platform/process/external_programs.h"
#include "platform/dos/dos_text.h"
#include "platform/dos/file_helpers.h"
#include "platform/serial/port_names.h"
#include "vedoze/command_loop.h"
#include "vedoze/device_link.h"
#include "veziv1/pick_lists.h"
#include "veziv1/title_box.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

// A relative path needs its leading dot: usb/tty0 is no path here, and the branch for device names
// turns down a slash as well.
bool IsPath(const std::string& argument) {
    return argument.starts_with("/") || argument.starts_with("./") || argument.starts_with("../");
}

CommandLine Refused(std::string problem) {
    CommandLine line;
    line.action = CommandLine::Action::Usage;
    line.problem = std::move(problem);
    return line;
}

// "COM1", "com2:" ...: the com name --port gives, upper-cased without its colon; empty for a device.
std::string ComName(const std::string& port) {
    std::string name = UpperAscii(port);
    if (name.ends_with(":")) name.pop_back();
    return name == "COM1" || name == "COM2" ? name : std::string();
}

// The error_code form makes a missing or unreadable path count as no device instead of throwing.
bool IsCharacterDevice(const fs::path& path) {
    std::error_code ignored;
    return fs::is_character_file(path, ignored);
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments, const fs::path& deviceFolder,
                            const std::function<bool(const std::string&)>& isCommandWord) {
    CommandLine line;
    std::string port;  // the value of --port
    bool comWord = false;
    // Takes one device: a second one gets false and leaves the first in place, and the callers
    // turn that into a refusal. A path is made absolute by its text alone, without following
    // links: in /home/u, ./x/../tty0 becomes /home/u/tty0.
    const auto setDevice = [&](const fs::path& device, std::string source) {
        if (!line.devicePath.empty()) return false;
        // A network line ("tcp:host:2000") is a name, not a path on this machine.
        line.devicePath = IsNetworkLineName(device.string()) ? device.string()
                                                             : fs::absolute(device).lexically_normal().string();
        line.deviceSource = std::move(source);
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Ends the reading here: --help --bogus gives the help, while --bogus --help is refused at
        // its first word.
        if (argument == "--help" || argument == "-h") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (argument == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (argument == "--demo") {
            line.demo = true;
        } else if (argument == "--port" || argument.starts_with("--port=")) {
            if (!port.empty()) return Refused("one --port only");
            if (argument == "--port") {
                if (i + 1 == arguments.size() || arguments[i + 1].empty()) return Refused("--port needs COM1, COM2 or a device");
                port = arguments[++i];
            } else {
                port = argument.substr(7);
                if (port.empty()) return Refused("--port needs COM1, COM2 or a device");
            }
            // A COM name joins the tail like a typed title-box word: --port com2: BW gives the
            // tail COM2 BW. comWord stays false here, so the check after the loop does not refuse
            // it.
            if (const std::string com = ComName(port); !com.empty()) {
                if (!line.tail.empty()) line.tail += ' ';
                line.tail += com;
            } else if (!setDevice(port, "set by --port")) {
                return Refused("one device only, not " + port + " as well");
            }
        } else if (argument.starts_with("-")) {
            return Refused("unknown option " + argument);
        } else if (IsPath(argument) || IsNetworkLineName(argument)) {
            if (!setDevice(argument, IsNetworkLineName(argument) ? "the network line argument" : "the path argument"))
                return Refused("one device only, not " + argument + " as well");
        } else if (const std::string upper = UpperAscii(argument); HoldsTitleBoxOption(upper)) {
            // The upper-case copy serves the tests only; the tail gets the word as typed. COM1 or
            // COM2 counts anywhere inside the word.
            comWord = comWord || upper.find("COM1") != std::string::npos || upper.find("COM2") != std::string::npos;
            if (!line.tail.empty()) line.tail += ' ';
            line.tail += argument;
        } else if (!argument.empty() && argument.find('/') == std::string::npos && argument != "." &&
                   argument != ".." && IsCharacterDevice(deviceFolder / argument)) {
            // As serial tools take it: "ttyUSB0" is /dev/ttyUSB0.
            if (!setDevice(deviceFolder / argument, "the argument " + argument))
                return Refused("one device only, not " + argument + " as well");
        } else if (isCommandWord && isCommandWord(argument)) {
            return Refused("the command word " + argument + " comes first: pvzade " + argument + " ...");
        } else {
            return Refused("'" + argument + "' is no option, command or device (no character device " +
                           (deviceFolder / argument).string() + ")");
        }
    }
    // Checked after the loop because the two may come in either order.
    if (!port.empty() && comWord) return Refused("--port names the port; leave out COM1 and COM2");
    if (line.demo && !line.devicePath.empty())
        return Refused("--demo brings its own device; leave out " + line.devicePath);
    return line;
}

void RunProgram(ProgramState& state) {
    state.standards = StandardEntries();
    Trap().ArmMainTrap();
    state.group = std::string(DefaultListLineSettings.group);
    state.tempo = std::string(DefaultListLineSettings.tempo);
    state.beatCount = std::string(DefaultListLineSettings.beatCount);
    // Read before the first change of directory, since cancelling the title box goes back to it.
    state.startDirectory = CurrentDirectory("");
    state.lastEpisode = "e";
    // The first change to \PV makes the folder silently when it is missing.
    try {
        ChangeDirectory("\\PV");
    } catch (const PlatformError&) {
        MainStep([] { MakeDirectory("\\PV"); });
        MainStep([] { ChangeDirectory("\\PV"); });
    }

    for (bool first = true;; first = false) {
        // The first round is already in \PV; a later one may start from another directory, and a
        // cancelled choice also comes through here by way of continue.
        if (!first) MainStep([] { ChangeDirectory("\\PV"); });
        state.cancelFlag = 0;
        MainStep([&] {
            ShowTitleBox("PV Zade", "Version 1.02", "PV Download Program", state.backgroundColour, state.portName,
                         state.floppyDrive, "", state.cancelFlag);
        });
        if (state.cancelFlag == -1) {
            MainStep([] { CloseFile(); });
            MainStep([&] { ChangeDirectory(state.startDirectory); });
            return;
        }
        ClearScreen();

        std::string title = "Select Project Directory";
        // Starts empty in each round, whereas state.lastEpisode outlives the round and goes into
        // the next episode choice as it then stands.
        std::string project;
        std::int16_t offerParent = 0;
        MainStep([&] { SelectDirectory(title, project, offerParent, 0, state.cancelFlag); });
        if (state.cancelFlag == -1) continue;

        title = "Select Episode Directory";
        offerParent = 0;
        MainStep([&] { SelectDirectory(title, state.lastEpisode, offerParent, -1, state.cancelFlag); });
        if (state.cancelFlag == -1) continue;

        MainStep([] { CloseFile(); });
        // The name has no folder, so the check looks in the current directory; a result of -1
        // skips the copy.
        if (FileExists("template.pv") != -1) MainStep([] { RunShellCommand(ExternalPrograms::CopyTemplate()); });
        // A port that fails to open leaves the channel closed, not holding the
        // number of the last cycle's port, which a file may have taken since.
        state.deviceChannel = DeviceChannel{};
        MainStep([&] { OpenDeviceChannel(state); });
        // Its return leads back to the title box, with state carried over into the next round.
        RunCommandLoop(state);
    }
}

}  // namespace pv
