#include "platform/process/host_interpreter.h"

#include "platform/signal_owner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/process/child_process.h"
#include "platform/dos/dos_text.h"
#include "platform/host_errors.h"
#include "platform/platform_error.h"
#include "platform/terminal/terminal.h"
#include "platform/dos/text_file.h"
#include "platform/unique_fd.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// DOS puts a source name through a wildcard target: "?" takes the source's
// character at that place, "*" the rest of the source's part.
std::string WildcardName(const std::string& source, const std::string& pattern) {
    auto mapPart = [](const std::string& text, const std::string& mask) {
        std::string out;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            if (mask[i] == '*') {
                if (i < text.size()) out += text.substr(i);
                break;
            }
            if (mask[i] == '?') {
                if (i < text.size()) out += text[i];
            } else {
                out += mask[i];
            }
        }
        return out;
    };
    const auto [base, extension] = SplitName(source);
    const auto [maskBase, maskExtension] = SplitName(pattern);
    const std::string newExtension = mapPart(extension, maskExtension);
    return mapPart(base, maskBase) + (newExtension.empty() ? "" : "." + newExtension);
}

std::string NotReady(const char* action, char drive) {
    return std::string("Not ready ") + action + " drive " + drive;
}

// One file's bytes onto another; gives 0 or the host's errno. A target that
// could not be written whole is removed, as COPY removes it; a target that
// was refused (a link, a pipe, a read-only file) is left as it stands.
int CopyBytes(const fs::path& source, const fs::path& target, bool append) {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.Get() < 0) return errno;
    struct stat info {};
    if (::fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return EACCES;
    ::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK);
    int error = 0;
    UniqueFd out = OpenForWriting(target, !append, error);
    if (out.Get() < 0) return error;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(in.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count < 0) error = errno;
            break;
        }
        error = WriteAll(out.Get(), buffer, static_cast<std::size_t>(count));
        if (error) break;
    }
    if (!error && !append) {
        // COPY keeps the date and time of the source.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out.Get(), times);
    }
    const int closing = out.Close();  // a write the disc refused late shows here
    if (!error) error = closing;
    if (error && !append) ::unlink(target.c_str());
    return error;
}

// The same directory entry, links not followed: a link to a file is an
// entry of its own.
bool SameEntry(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// COPY's words for a failure, by the one table of host errors.
std::string CopyFailureText(int error, char drive) {
    switch (FailureForHostError(error, HostOperation::Create)) {
    case Failure::DiskFull:
        return "Insufficient disk space";
    case Failure::PathFileAccessError:
        return "Access denied";
    case Failure::PermissionDenied:
        return std::string("Write protect error writing drive ") + drive;
    case Failure::DeviceIoError:
        return std::string("Write fault error writing drive ") + drive;
    default:
        return "File creation error";
    }
}

// The terminal goes to the child and comes back, also when starting fails.
class TerminalHandedOver {
public:
    explicit TerminalHandedOver(Console& console) : console_(console) { console_.HandOver(); }
    ~TerminalHandedOver() { console_.TakeBack(); }
    TerminalHandedOver(const TerminalHandedOver&) = delete;
    TerminalHandedOver& operator=(const TerminalHandedOver&) = delete;

private:
    Console& console_;
};

std::string SingleQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char character : text) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

// The screens tell the operator to leave the shell with EXIT, the DOS word;
// host shells know only "exit". So the interactive shell starts with a file
// of ours that defines EXIT as well, and the user's own start-up files still
// run, unchanged: bash gets it as its --rcfile, which first reads ~/.bashrc
// as bash would; sh and its kin get it as ENV, which then reads the user's
// own ENV file and puts ENV back. The file is private to the user, made new
// (never through a link), and goes when the shell ends. A shell of another
// kind, or a file that cannot be made, starts as it always did.
class ExitWordStartFile {
public:
    ExitWordStartFile(const std::string& shell, std::vector<std::string>& argv, std::vector<std::string>& environment) {
        const std::string name = fs::path(shell).filename().string();
        const bool bash = name == "bash";
        const bool posix = name == "sh" || name == "dash" || name == "ash" || name == "ksh" || name == "mksh" ||
                           name == "posh" || name == "yash";
        if (!bash && !posix) return;
        std::string text = "# Made by PV Zade for this shell; removed when the shell ends.\n";
        if (bash) {
            text += "if [ -f ~/.bashrc ]; then . ~/.bashrc; fi\n";
            text += "EXIT() { exit \"$@\"; }\n";
        } else {
            // EXIT first: a user's file that stops half way leaves it defined.
            text += "EXIT() { exit \"$@\"; }\n";
            const char* userEnv = std::getenv("ENV");
            text += userEnv ? "ENV=" + SingleQuoted(userEnv) + "; export ENV\n" : "unset ENV\n";
            text += "if [ -n \"${ENV:-}\" ] && [ -r \"$ENV\" ]; then . \"$ENV\"; fi\n";
        }
        std::error_code error;
        const fs::path folder = fs::temp_directory_path(error);
        if (error) return;
        std::string path = (folder / "pvzade-shell-XXXXXX").string();
        // mkstemp makes the file new, private to the user (0600), never through a link.
        const UniqueFd fd(::mkstemp(path.data()));
        if (fd.Get() < 0) return;
        path_ = path;
        if (WriteAll(fd.Get(), text.data(), text.size()) != 0) return;
        if (bash) {
            argv.push_back("--rcfile");
            argv.push_back(path_);
        } else {
            environment.push_back("ENV=" + path_);
        }
    }
    ~ExitWordStartFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ExitWordStartFile(const ExitWordStartFile&) = delete;
    ExitWordStartFile& operator=(const ExitWordStartFile&) = delete;

private:
    std::string path_;
};

}  // namespace

HostCommandInterpreter::HostCommandInterpreter(DosDrive& drive, Console& console, Print print)
    : drive_(drive), console_(console), print_(std::move(print)) {}

void HostCommandInterpreter::Run(const ShellCommand& command) {
    if (command.typed) {
        StartHostShell(TrimTrailingBlanks(command.typedLine));
        return;
    }
    const std::string program = TrimTrailingBlanks(command.program);
    if (program.empty()) {
        StartHostShell("");
        return;
    }
    const std::string name = LowerAscii(program);
    if (name == "copy") {
        Copy(command.arguments);
    } else if (name == "rename" || name == "ren") {
        RenameFiles(command.arguments);
    } else {
        StartProgram(command);
    }
}

std::string HostCommandInterpreter::ArgumentForChild(const std::string& argument) const {
    if (IsDriveOnly(argument)) {
        const auto folder = drive_.DriveFolder(argument[0]);
        std::error_code error;
        if (folder && fs::is_directory(*folder, error)) return folder->string();
        return argument;
    }
    try {
        return drive_.HostPath(argument).string();
    } catch (const PlatformError&) {
        // Not a path on the drive (a missing folder, no disc): the word as it stands.
        return argument;
    }
}

void HostCommandInterpreter::StartProgram(const ShellCommand& command) {
    const std::string program = TrimTrailingBlanks(command.program);
    std::vector<std::string> candidates{program};
    if (LastPart(program).find('.') == std::string::npos)
        for (const char* extension : {".com", ".exe", ".bat"}) candidates.push_back(program + extension);

    fs::path found;
    for (const auto& candidate : candidates) {
        try {
            const fs::path host = drive_.ExistingHostPath(candidate);
            std::error_code error;
            if (fs::is_regular_file(host, error)) {
                found = host;
                break;
            }
        } catch (const PlatformError& failure) {
            if (failure.Number() == Failure::DiskNotReady) {
                print_(NotReady("reading", drive_.DriveOf(program)), true);
                return;
            }
        }
    }
    if (found.empty()) {
        print_("Bad command or file name", true);
        return;
    }

    std::vector<std::string> arguments;
    for (const auto& argument : command.arguments) {
        const std::string word = TrimTrailingBlanks(argument);
        // An empty word is no argument at all, as in "\vedoze\list ".
        if (!word.empty()) arguments.push_back(ArgumentForChild(word));
    }
    ChildPlan plan;
    const bool batch = LowerAscii(found.extension().string()) == ".bat";
    if (batch) plan.argv.push_back("/bin/sh");
    plan.argv.push_back(found.string());
    plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
    plan.scriptsBySh = !batch;
    RunChild(plan);
}

void HostCommandInterpreter::StartHostShell(const std::string& line) {
    std::string shell;
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            shell = value;
            break;
        }
    }
    if (shell.empty()) shell = "/bin/sh";
    // A shell named without a folder is looked up on PATH.
    shell = FindOnPath(shell);
    ChildPlan plan;
    plan.argv = {shell};
    if (!line.empty()) {
        plan.argv.push_back("-c");
        plan.argv.push_back(line);
        RunChild(plan);
        return;
    }
    const ExitWordStartFile exitWord(shell, plan.argv, plan.environment);
    RunChild(plan);
}

void HostCommandInterpreter::RunChild(ChildPlan plan) {
    plan.folders.push_back(drive_.HostCurrentDirectory().string());
    const auto driveFolder = drive_.DriveFolder(drive_.CurrentDrive());
    plan.folders.push_back(driveFolder ? driveFolder->string() : std::string("/"));

    TerminalHandedOver handedOver(console_);
    ChildHasTerminal ignoring;
    plan.terminal = TerminalForChildren();
    ChildProcess child(plan);
    const ForegroundChild registered(child.Id());
    const int failed = child.Started();
    child.Wait();
    if (failed != 0) RaiseError(FailureForHostError(failed, HostOperation::Start));
}

// The files a copy or rename works on: what the pattern names, without
// folders, and without hidden files when it has wildcards; with the host
// folder they are in. False, with what the interpreter says, when there are none.
bool HostCommandInterpreter::SourceFiles(const std::string& pattern, const std::string& noneText, fs::path& folder,
                                         std::vector<DirEntry>& files) {
    const SearchResult found = drive_.Search(pattern);
    if (found.error == Failure::DiskNotReady) {
        print_(NotReady("reading", drive_.DriveOf(pattern)), true);
        return false;
    }
    const bool wildcard = HasWildcard(LastPart(pattern));
    for (const auto& entry : found.entries)
        if (!entry.directory && !(wildcard && entry.hidden)) files.push_back(entry);
    try {
        if (found.error == 0 && !files.empty()) folder = drive_.ExistingHostPath(FolderPart(pattern));
    } catch (const PlatformError&) {
        files.clear();
    }
    if (files.empty()) print_(noneText, true);
    return !files.empty();
}

void HostCommandInterpreter::Copy(const std::vector<std::string>& arguments) {
    const std::string source = arguments.empty() ? std::string() : TrimTrailingBlanks(arguments[0]);
    if (source.empty()) {
        print_("Required parameter missing", true);
        return;
    }
    const std::string target = arguments.size() > 1 ? TrimTrailingBlanks(arguments[1]) : std::string();

    fs::path sourceFolder;
    std::vector<DirEntry> files;
    if (!SourceFiles(source, "File not found", sourceFolder, files)) return;

    // Where the copies go: a folder (as a DOS path, so that names are found
    // there as the drive finds them) and maybe a name or a name pattern.
    std::string targetFolderDos;
    std::string targetName;
    const char targetDrive = drive_.DriveOf(target.empty() ? std::string() : target);
    if (target.empty() || IsDriveOnly(target)) {
        const char letter = target.empty() ? drive_.CurrentDrive() : targetDrive;
        targetFolderDos = std::string(1, letter) + ":.";  // the current directory of that drive
    } else {
        try {
            std::error_code error;
            const fs::path host = drive_.HostPath(target);
            // A link at the name is a file name, refused when written: it is
            // never a way into a folder somewhere else.
            const bool link = !LastPart(target).empty() && fs::is_symlink(fs::symlink_status(host, error));
            if (!link && fs::is_directory(host, error)) {
                targetFolderDos = target;
            } else {
                targetFolderDos = FolderPart(target);
                targetName = LastPart(target);
            }
        } catch (const PlatformError& failure) {
            if (failure.Number() == Failure::DiskNotReady) print_(NotReady("writing", targetDrive), true);
            else if (failure.Number() == Failure::PathNotFound) print_("Path not found", true);
            else print_("File creation error", true);
            return;
        }
    }
    fs::path targetFolder;
    try {
        targetFolder = drive_.ExistingHostPath(targetFolderDos);
    } catch (const PlatformError& failure) {
        print_(failure.Number() == Failure::DiskNotReady ? NotReady("writing", targetDrive) : "Path not found", true);
        return;
    }

    // Several files onto one file name are joined into it, as COPY does.
    const bool joining = files.size() > 1 && !targetName.empty() && !HasWildcard(targetName);
    int copied = 0;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const DirEntry& file = files[index];
        if (HasWildcard(LastPart(source))) print_(file.dosName, false);
        std::string name = file.hostName;
        if (!targetName.empty()) name = HasWildcard(targetName) ? WildcardName(file.hostName, targetName) : targetName;
        // An existing entry that differs only in case, or is named by its
        // alias, is the one written over; no twin is made beside it.
        fs::path to = targetFolder / name;
        try {
            to = drive_.HostPath(targetFolderDos + "\\" + name);
        } catch (const PlatformError&) {
        }
        const fs::path from = sourceFolder / file.hostName;
        std::error_code error;
        if (fs::equivalent(from, to, error)) {
            print_("File cannot be copied onto itself", true);
            continue;
        }
        const bool append = joining && index > 0;
        const int failure = CopyBytes(from, to, append);
        if (failure != 0) {
            print_(CopyFailureText(failure, targetDrive), true);
            if (failure == ENOSPC || failure == EDQUOT) break;
            continue;
        }
        if (!append) ++copied;
    }
    char line[48];
    std::snprintf(line, sizeof line, "%9d file(s) copied", copied);
    print_(line, false);
}

void HostCommandInterpreter::RenameFiles(const std::vector<std::string>& arguments) {
    const std::string oldName = arguments.size() > 0 ? TrimTrailingBlanks(arguments[0]) : std::string();
    const std::string newName = arguments.size() > 1 ? TrimTrailingBlanks(arguments[1]) : std::string();
    if (oldName.empty() || newName.empty()) {
        print_("Invalid number of parameters", true);
        return;
    }
    // The new name stays in the folder of the old one.
    if (newName.find_first_of("\\/:") != std::string::npos) {
        print_("Invalid parameter", true);
        return;
    }
    const std::string folderDos = FolderPart(oldName);
    fs::path folder;
    std::vector<DirEntry> files;
    if (!SourceFiles(oldName, "Duplicate file name or file not found", folder, files)) return;
    for (const auto& file : files) {
        const std::string name = HasWildcard(newName) ? WildcardName(file.hostName, newName) : newName;
        const fs::path from = folder / file.hostName;
        // Taken by another entry (in any case, or as its alias; a link, a
        // pipe, anything): refused. The entry itself under another case of
        // its name is no other entry.
        bool itself = false;
        try {
            const fs::path existing = drive_.ExistingHostPath(folderDos + "\\" + name);
            if (!SameEntry(existing, from)) {
                print_("Duplicate file name or file not found", true);
                continue;
            }
            itself = true;
        } catch (const PlatformError&) {
        }
        // Nothing that appears there meanwhile is replaced either.
        const fs::path to = folder / name;
        const int error =
            itself ? (::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno) : RenameWithoutReplacing(from, to);
        if (error != 0)
            print_(error == EACCES || error == EPERM ? "Access denied" : "Duplicate file name or file not found", true);
    }
}

}  // namespace pv
