#include "vedoze/file_keys.h"

#include <string>

#include "platform/error_trap.h"
#include "platform/process/external_programs.h"
#include "platform/platform_services.h"
#include "veziv1/dialogs.h"
#include "veziv1/dos_utilities.h"
#include "veziv1/pick_lists.h"

namespace pv {

namespace {

// The editor keys hand over an empty directory on every call, which the pick
// list fills with the current one: so the list always shows the episode
// directory chosen last, not one remembered from an earlier cycle.
void EditCurrentFile(ProgramState& state, const std::string& pattern) {
    std::string directory;
    MainStep([&] { EditWithExternalEditor(state.currentFile, directory, pattern); });
}

void RunTypedCommandLine(ProgramState& state) {
    EditStatus status = -1;
    MainStep([&] { InputField("enter file name", state.shellCommand, 12, status); });
    // A confirmed empty entry (status 2) keeps the last line and runs it again;
    // at the first use that line is empty, which starts the interactive shell.
    if (status == -1) return;
    const std::string remembered = CurrentDirectory("");
    ClearScreen();
    PutLine("Use DOS command EXIT to return to this program");
    SetCursor(3, 3);
    MainStep([&] { RunShellCommand(ShellCommand::Typed(state.shellCommand)); });
    MainStep([&] { ChangeDirectory(remembered); });
}

void CopyFromFloppyKey(ProgramState& state) {
    // The pick list may rewrite its directory text; the floppy drive itself
    // must keep its value.
    std::string directory = state.floppyDrive;
    std::string title;
    state.cancelFlag = 0;
    const bool picked = MainStep(
        [&] { SelectFileName(directory, title, state.currentFile, ".*", NoNewEntry, 0, state.cancelFlag); });
    if (!picked || state.cancelFlag == -1) return;
    MainStep([&] { RunShellCommand(ExternalPrograms::CopyFromFloppy(state.floppyDrive, state.currentFile)); });
}

void CopyToFloppyKey(ProgramState& state) {
    std::string directory;
    std::string title;
    state.cancelFlag = 0;
    const bool picked = MainStep(
        [&] { SelectFileName(directory, title, state.currentFile, ".pv", NoNewEntry, 0, state.cancelFlag); });
    if (!picked || state.cancelFlag == -1) return;
    MainStep([&] { RunShellCommand(ExternalPrograms::CopyToFloppy(state.currentFile, state.floppyDrive)); });
}

}  // namespace

void AddFileToolRows(KeyDispatchTable& table) {
    table.AddRow(Keys::F1, [](ProgramState&) { MainStep([] { RunShellCommand(ExternalPrograms::HelpInViewer()); }); });
    table.AddRow(Keys::ShiftF1,
                 [](ProgramState&) { MainStep([] { RunShellCommand(ExternalPrograms::HelpInEditor()); }); });
    table.AddRow(Keys::ShiftF2, [](ProgramState& state) { EditCurrentFile(state, "*.edl"); });
    table.AddRow(Keys::ShiftF4, [](ProgramState& state) { EditCurrentFile(state, "*.*"); });
    table.AddRow(Keys::F5, RunTypedCommandLine);
    table.AddRow(Keys::ShiftF5, [](ProgramState& state) { MainStep([&] { DosUtilityMenu(state.floppyDrive); }); });
    table.AddRow(Keys::F6, CopyFromFloppyKey);
    table.AddRow(Keys::ShiftF6, CopyToFloppyKey);
}

}  // namespace pv
