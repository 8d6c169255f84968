// The command interpreter on the host: acts on a command line as the DOS
// interpreter would. "copy" and "rename" are its own commands, done here
// with DOS paths; any other program is found on the DOS drive and started
// with an argument vector, its DOS path arguments turned into host paths, so
// that no file name ever passes through a shell. Only a typed command line
// and the interactive shell go to the host shell.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/process/child_process.h"
#include "platform/dos/dos_drive.h"
#include "platform/process/shell_command.h"

namespace pv {

class HostCommandInterpreter : public CommandInterpreter {
public:
    // print hands on one line of the interpreter's own messages: a failure
    // ("File not found", "Not ready writing drive A") or a report of work
    // done ("        1 file(s) copied").
    using Print = std::function<void(const std::string& line, bool failure)>;
    HostCommandInterpreter(DosDrive& drive, Console& console, Print print);

    void Run(const ShellCommand& command) override;

private:
    void Copy(const std::vector<std::string>& arguments);
    void RenameFiles(const std::vector<std::string>& arguments);
    bool SourceFiles(const std::string& pattern, const std::string& noneText, std::filesystem::path& folder,
                     std::vector<DirEntry>& files);
    void StartProgram(const ShellCommand& command);
    void StartHostShell(const std::string& line);  // empty: interactive
    // Starts a child in the current directory with the terminal handed over
    // and waits for its end. Raises 5 (7 when memory is short) when it
    // cannot be started.
    void RunChild(ChildPlan plan);
    std::string ArgumentForChild(const std::string& argument) const;

    DosDrive& drive_;
    Console& console_;
    Print print_;
};

}  // namespace pv
