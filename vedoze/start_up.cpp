#include "vedoze/start_up.h"

#include <filesystem>

#include "platform/error_trap.h"
#include "platform/process/external_programs.h"
#include "platform/dos/file_helpers.h"
#include "platform/serial/port_names.h"
#include "vedoze/command_loop.h"
#include "vedoze/device_link.h"
#include "veziv1/pick_lists.h"
#include "veziv1/title_box.h"

namespace pv {

namespace {

bool IsPath(const std::string& argument) {
    return argument.starts_with("/") || argument.starts_with("./") || argument.starts_with("../");
}

CommandLine Refused(std::string problem) {
    CommandLine line;
    line.action = CommandLine::Action::Usage;
    line.problem = std::move(problem);
    return line;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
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
        } else if (argument.starts_with("-")) {
            return Refused("unknown option " + argument);
        } else if (IsPath(argument) || IsNetworkLineName(argument)) {
            if (!line.devicePath.empty()) return Refused("one device path only, not " + argument + " as well");
            line.devicePath = IsNetworkLineName(argument) ? argument
                                                          : std::filesystem::absolute(argument).lexically_normal().string();
        } else {
            if (!line.tail.empty()) line.tail += ' ';
            line.tail += argument;
        }
    }
    if (line.demo && !line.devicePath.empty())
        return Refused("--demo brings its own device; leave out " + line.devicePath);
    return line;
}

void RunProgram(ProgramState& state) {
    state.standards = {" 25 ", " 30 ", " 24 ", "Drop"};
    Trap().ArmMainTrap();
    state.group = "01";
    state.tempo = "080";
    state.beatCount = "04";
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
        std::string project;
        std::int16_t offerParent = 0;
        MainStep([&] { SelectDirectory(title, project, offerParent, 0, state.cancelFlag); });
        if (state.cancelFlag == -1) continue;

        title = "Select Episode Directory";
        offerParent = 0;
        MainStep([&] { SelectDirectory(title, state.lastEpisode, offerParent, -1, state.cancelFlag); });
        if (state.cancelFlag == -1) continue;

        MainStep([] { CloseFile(); });
        if (FileExists("template.pv") != -1) MainStep([] { RunShellCommand(ExternalPrograms::CopyTemplate()); });
        // A port that fails to open leaves the channel closed, not holding the
        // number of the last cycle's port, which a file may have taken since.
        state.deviceChannel = DeviceChannel{};
        MainStep([&] { OpenDeviceChannel(state); });
        RunCommandLoop(state);
    }
}

}  // namespace pv
