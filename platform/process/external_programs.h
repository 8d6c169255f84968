// Every command line the program gives the command interpreter, in one
// table. Each is kept as program and arguments, so that a host file name
// stays one argument; Text() is the command line as the DOS program wrote it.
#pragma once

#include <string>

#include "platform/process/shell_command.h"

namespace pv::ExternalPrograms {

// The editor is offered only when this batch file is there.
inline const std::string EditorTestFile = "\\vedoze\\ed.bat";

ShellCommand HelpInViewer();                             // F1 in the command loop
ShellCommand HelpInEditor();                             // Shift-F1 in the command loop
ShellCommand DosHelpInViewer();                          // F1 in the DOS utility menu
ShellCommand DosHelpInEditor();                          // Shift-F1 in the DOS utility menu
ShellCommand ViewFile(const std::string& name);          // LIST in the DOS utility menu
ShellCommand TitleBoxHelpViewer(const std::string& helpFile);  // F1 in the title box
ShellCommand TitleBoxHelpEditor(const std::string& helpFile);  // Shift-F1 in the title box
ShellCommand EditFormatBatch(bool k720);                 // Shift-F5 in the DOS utility menu
ShellCommand EditWithEd(const std::string& name);        // the external editor
ShellCommand Format(bool k720, const std::string& drive);  // FORMAT in the DOS utility menu
ShellCommand CopyTemplate();                             // the template list into a new episode
ShellCommand CopyFromFloppy(const std::string& drive, const std::string& name);  // F6
ShellCommand CopyToFloppy(const std::string& name, const std::string& drive);    // Shift-F6
ShellCommand CopyToA(const std::string& name);           // COPY-TO-A in the DOS utility menu
ShellCommand Rename(const std::string& oldName, const std::string& newName);  // RENAME
ShellCommand InteractiveShell();                         // SHELL: the interpreter until EXIT

}  // namespace pv::ExternalPrograms
