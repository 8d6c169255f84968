#include "vedoze/start_up.h"

#include "platform/error_trap.h"
#include "platform/external_programs.h"
#include "platform/file_helpers.h"
#include "vedoze/command_loop.h"
#include "vedoze/device_link.h"
#include "veziv1/pick_lists.h"
#include "veziv1/title_box.h"

namespace pv {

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
        MainStep([&] { OpenDeviceChannel(state); });
        RunCommandLoop(state);
    }
}

}  // namespace pv
