/*
 * Builds each command as a ShellCommand and starts nothing itself; HostCommandInterpreter::Run
 * then does copy and Rename itself and looks up other named programs on the drive.
 */
#include "platform/process/external_programs.h"

namespace pv::ExternalPrograms {

namespace {
// With no extension given, the interpreter tries the bare name, then .com, .exe and .bat.
const std::string Viewer = "\\vedoze\\list";
const std::string Editor = "\\vedoze\\ed";
const std::string HelpText = "\\vedoze\\vedoze.hlp";
const std::string DosHelpText = "\\vedoze\\dos.hlp";
}  // namespace

ShellCommand HelpInViewer() { return ShellCommand::Program(Viewer, {HelpText}); }
ShellCommand HelpInEditor() { return ShellCommand::Program("\\vedoze\\edit", {HelpText}); }
// The DOS menu's help names its viewer "List": the interpreter finds it all the same.
ShellCommand DosHelpInViewer() { return ShellCommand::Program("\\vedoze\\List", {DosHelpText}); }
ShellCommand DosHelpInEditor() { return ShellCommand::Program(Editor, {DosHelpText}); }
ShellCommand ViewFile(const std::string& name) { return ShellCommand::Program(Viewer, {name}); }
// The title box's help file is empty: the viewer then runs with nothing after it.
ShellCommand TitleBoxHelpViewer(const std::string& helpFile) { return ShellCommand::Program(Viewer, {helpFile}); }
ShellCommand TitleBoxHelpEditor(const std::string& helpFile) { return ShellCommand::Program(Editor, {helpFile}); }
// The .bat is spelled out because extensions are tried only for the program, not for its
// arguments.
ShellCommand EditFormatBatch(bool k720) {
    return ShellCommand::Program(Editor, {k720 ? "\\vedoze\\Fmt720.bat" : "\\vedoze\\Fmt.bat"});
}
ShellCommand EditWithEd(const std::string& name) { return ShellCommand::Program("\\VEDOZE\\ED", {name}); }
ShellCommand Format(bool k720, const std::string& drive) {
    return ShellCommand::Program(k720 ? "\\vedoze\\Fmt720" : "\\vedoze\\fmt", {drive});
}
ShellCommand CopyTemplate() { return ShellCommand::Program("copy", {"\\vedoze\\template.pv"}); }
// Nothing is put between the two, so drive must bring its colon: "A:" and "X.PV" give "A:X.PV".
// Without a target the copy lands in the current directory.
ShellCommand CopyFromFloppy(const std::string& drive, const std::string& name) {
    return ShellCommand::Program("copy", {drive + name});
}
ShellCommand CopyToFloppy(const std::string& name, const std::string& drive) {
    return ShellCommand::Program("copy", {name, drive});
}
ShellCommand CopyToA(const std::string& name) { return ShellCommand::Program("copy", {name, "A:"}); }
// A newName with a backslash, slash or colon is refused: the file stays in its folder.
ShellCommand Rename(const std::string& oldName, const std::string& newName) {
    return ShellCommand::Program("Rename", {oldName, newName});
}
// The empty program name makes Run start the host's shell.
ShellCommand InteractiveShell() { return ShellCommand::Program("", {}); }

}  // namespace pv::ExternalPrograms
