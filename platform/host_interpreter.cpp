/*
 * Carries out DOS-style commands on the host: copy and rename are done in this process, a typed
 * line or an empty program name goes to the host shell, and other names are looked up on the drive
 * and started as a child. Run makes that choice. DOS names go through the drive object to become
 * host paths, and complaints reach the print callback in DOS wording with its flag set to true.
 * StartProgram and StartHostShell meet in RunChild, which lends out the terminal, waits for the
 * child and raises a platform failure when the start itself fails.
 */
#include "platform/host_interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform_error.h"
#include "platform/terminal.h"
#include "platform/unique_fd.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

std::string TrimTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Changes only A to Z, whatever the locale, so bytes of accented letters pass through as they are.
std::string LowerAscii(std::string text) {
    for (char& character : text)
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    return text;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

bool IsDriveOnly(const std::string& text) {
    return text.size() == 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]));
}

// Gives 2 behind a drive prefix and 0 otherwise, so that "A:FILE", which has no separator, still
// splits behind the colon.
std::size_t PathStart(const std::string& text) {
    return text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])) ? 2 : 0;
}

// The last part of a DOS path (the file name or pattern).
std::string LastPart(const std::string& text) {
    const auto separator = text.find_last_of("\\/");
    const std::size_t start = PathStart(text);
    if (separator == std::string::npos || separator < start) return text.substr(start);
    return text.substr(separator + 1);
}

// The DOS path of the folder a path's last part lives in.
std::string FolderPart(const std::string& text) {
    const auto separator = text.find_last_of("\\/");
    const std::size_t start = PathStart(text);
    // A bare name lives in the current directory, written as ".": "B:X.DAT" gives "B:." and
    // "X.DAT" gives ".".
    if (separator == std::string::npos || separator < start) return text.substr(0, start) + ".";
    // The root keeps its separator: "C:\X" gives "C:\", because "C:" alone would mean the current
    // directory of that drive.
    if (separator == start) return text.substr(0, separator + 1);
    return text.substr(0, separator);
}

// DOS puts a source name through a wildcard target: "?" takes the source's
// character at that place, "*" the rest of the source's part.
std::string WildcardName(const std::string& source, const std::string& pattern) {
    auto split = [](const std::string& name) -> std::pair<std::string, std::string> {
        // The last dot divides the name, so "A.B.TXT" splits into "A.B" and "TXT".
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) return {name, ""};
        return {name.substr(0, dot), name.substr(dot + 1)};
    };
    // Base and extension are mapped apart from each other. "REPORT.TXT" through "?A*.BAK" takes R
    // for "?", then the literal A, then PORT for "*", which gives "RAPORT.BAK". A "?" beyond the
    // end of the source adds nothing, and whatever follows a "*" in the same part is ignored.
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
    const auto [base, extension] = split(source);
    const auto [maskBase, maskExtension] = split(pattern);
    const std::string newExtension = mapPart(extension, maskExtension);
    // The dot is dropped with an empty extension: "README" through "*.*" stays "README", without a
    // trailing dot.
    return mapPart(base, maskBase) + (newExtension.empty() ? "" : "." + newExtension);
}

std::string NotReady(const char* action, char drive) {
    return std::string("Not ready ") + action + " drive " + drive;
}

// Goes by the permission bits, not by who is asking: a file with all three write bits cleared
// counts as read-only even for root, whom open would let through.
bool WritableBits(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return true;  // not there yet
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// One file's bytes onto another; gives 0 or the host's errno. A target that
// could not be written whole is removed, as COPY removes it.
int CopyBytes(const fs::path& source, const fs::path& target, bool append) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; it is cleared again once
    // fstat has shown a regular file.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return errno;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return EACCES;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (out < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = errno;
            break;
        }
        if (count == 0) break;
        ssize_t done = 0;
        // write may take fewer bytes than asked, so the remainder is offered again from where it
        // stopped.
        while (done < count) {
            const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                // A write of 0 bytes sets no errno; counting it as a full disc ends the loop
                // instead of letting it spin.
                error = written < 0 ? errno : ENOSPC;
                break;
            }
            done += written;
        }
        if (error) break;
    }
    if (!error && !append) {
        // COPY keeps the date and time of the source.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(out, times);
    }
    // close can report a delayed write failure, so its result counts too, unless an earlier error
    // is already held.
    if (::close(out) != 0 && !error) error = errno;
    ::close(in);
    // While appending, the target already holds the files joined before this one, so it is left in
    // place.
    if (error && !append) ::unlink(target.c_str());
    return error;
}

std::string CopyFailureText(int error, char drive) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return "Insufficient disk space";
    case EACCES:
    case EPERM:
        return "Access denied";
    case EROFS:
        return std::string("Write protect error writing drive ") + drive;
    case EIO:
        return std::string("Write fault error writing drive ") + drive;
    default:
        return "File creation error";
    }
}

// While a child runs, Ctrl-C and Ctrl-\ belong to it: the program waits on,
// as system() does. Put back on every way out.
class IgnoreTerminalSignals {
public:
    IgnoreTerminalSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &savedInt_);
        ::sigaction(SIGQUIT, &ignore, &savedQuit_);
    }
    ~IgnoreTerminalSignals() {
        ::sigaction(SIGINT, &savedInt_, nullptr);
        ::sigaction(SIGQUIT, &savedQuit_, nullptr);
    }
    IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
    IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

private:
    struct sigaction savedInt_ {};
    struct sigaction savedQuit_ {};
};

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


// The pointers lead into the strings themselves: the vector passed in must outlive the result and
// stay unchanged meanwhile. execv needs the closing null pointer.
std::vector<char*> ArgumentPointers(std::vector<std::string>& arguments) {
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A shell named without a folder is looked up on PATH here, before the fork.
std::string ShellPath(std::string shell) {
    if (shell.find('/') != std::string::npos) return shell;
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        // Behind the last colon find gives npos, which min turns into the length of the list;
        // start then becomes length + 1 and the loop ends after this folder.
        const auto end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        // An empty entry in PATH stands for the current directory.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + shell;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    // Found nowhere: execv does no PATH search of its own, so the bare name can then only match a
    // file in the child's folder.
    return shell;
}

}  // namespace

HostCommandInterpreter::HostCommandInterpreter(DosDrive& drive, Console& console, Print print)
    : drive_(drive), console_(console), print_(std::move(print)) {}

void HostCommandInterpreter::Run(const ShellCommand& command) {
    // A typed line goes to the host shell whole, so a "copy" typed there is the shell's business
    // and does not reach Copy below.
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
    // The child understands host paths, not drive letters, so a lone "B:" becomes the folder
    // behind that drive. If there is no such folder, the word is passed on as typed.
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
    // The name as given is tried first, then .com, .exe and .bat in that order. Extensions are
    // added only when the last part has no dot: "list" may find "list.bat", while "list.x" finds
    // only itself.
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
            // Other failures only rule out this candidate. A drive that is not ready ends the
            // search, since the remaining names lie on the same drive.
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
    std::vector<std::string> argv;
    // A batch file is handed to sh as a script, so it needs neither execute permission nor a #!
    // line. No shell fallback is asked for, because sh is already the program being started.
    if (LowerAscii(found.extension().string()) == ".bat") {
        argv = {"/bin/sh", found.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunChild("/bin/sh", argv, false);
    } else {
        argv = {found.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        RunChild(found.string(), argv, true);
    }
}

void HostCommandInterpreter::StartHostShell(const std::string& line) {
    std::string shell;
    // COMSPEC is preferred to SHELL, and a variable that is set but empty is passed over.
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            shell = value;
            break;
        }
    }
    if (shell.empty()) shell = "/bin/sh";
    shell = ShellPath(shell);
    std::vector<std::string> argv{shell};
    // The line stays one argument behind -c, which leaves splitting and quoting to the shell.
    // Without a line the shell starts with no arguments, for interactive use.
    if (!line.empty()) {
        argv.push_back("-c");
        argv.push_back(line);
    }
    RunChild(shell, argv, false);
}

void HostCommandInterpreter::RunChild(const std::string& path, const std::vector<std::string>& argvTexts,
                                      bool shellFallback) {
    // Everything the child needs is made before the fork: after it, the
    // child only changes folder and starts the program.
    std::vector<std::string> argvCopy = argvTexts;
    std::vector<char*> argv = ArgumentPointers(argvCopy);
    // The argument list for the sh fallback: "/x/run" with "a" becomes "/bin/sh", "/x/run", "a".
    // The program's own name is skipped by begin() + 1, so argvTexts must hold at least that one
    // entry.
    std::vector<std::string> shellArgvTexts{"/bin/sh", path};
    shellArgvTexts.insert(shellArgvTexts.end(), argvTexts.begin() + 1, argvTexts.end());
    std::vector<char*> shellArgv = ArgumentPointers(shellArgvTexts);
    const std::string folder = drive_.HostCurrentDirectory().string();
    const auto driveFolder = drive_.DriveFolder(drive_.CurrentDrive());
    const std::string fallbackFolder = driveFolder ? driveFolder->string() : std::string("/");

    // This pipe tells a failed start from a program that merely ended badly. A successful exec
    // closes the child's write end through O_CLOEXEC, and the parent reads end of file; a failed
    // exec sends its errno first.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) RaiseError(errno == ENOMEM ? Failure::OutOfMemory : Failure::IllegalCall);
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);

    TerminalHandedOver handedOver(console_);
    // Declared after the hand-over, so it is destroyed first: the saved signal handlers are back
    // in place before the console takes the terminal again.
    IgnoreTerminalSignals ignoring;
    const pid_t child = ::fork();
    if (child < 0) RaiseError(errno == ENOMEM || errno == EAGAIN ? Failure::OutOfMemory : Failure::IllegalCall);
    if (child == 0) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        // Ignored signals and the blocked mask survive exec. Without this reset the child would
        // inherit the parent's momentary ignoring of Ctrl-C and Ctrl-\.
        for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
            ::sigaction(signal, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(folder.c_str()) != 0 && ::chdir(fallbackFolder.c_str()) != 0) {
            // Start wherever we are: the program may still be of use.
        }
        ::execv(path.c_str(), argv.data());
        // A script without its #! line is run by sh, as a shell would.
        if (errno == ENOEXEC && shellFallback) ::execv("/bin/sh", shellArgv.data());
        // Reached only when exec has failed. errno is sent as raw bytes, which the parent reads
        // back into an int of the same size.
        const int error = errno;
        ssize_t ignored = ::write(report[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    const ForegroundChild registered(child);
    // The parent must drop its own write end before reading; otherwise the pipe would not reach
    // end of file after a successful exec, and the read would block forever.
    reportWrite.Reset();
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(reportRead.Get(), &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    int status = 0;
    // Waits also after a failed start, so that no zombie remains when the failure is raised below.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a complete errno counts as a failed start. The child's exit status plays no part: a
    // program that ran and returned an error raises nothing.
    if (got == static_cast<ssize_t>(sizeof execError))
        RaiseError(execError == ENOMEM || execError == E2BIG ? Failure::OutOfMemory : Failure::IllegalCall);
}

void HostCommandInterpreter::Copy(const std::vector<std::string>& arguments) {
    const std::string source = arguments.empty() ? std::string() : TrimTrailingBlanks(arguments[0]);
    if (source.empty()) {
        print_("Required parameter missing", true);
        return;
    }
    const std::string target = arguments.size() > 1 ? TrimTrailingBlanks(arguments[1]) : std::string();

    const SearchResult found = drive_.Search(source);
    if (found.error == Failure::DiskNotReady) {
        print_(NotReady("reading", drive_.DriveOf(source)), true);
        return;
    }
    const bool wildcard = HasWildcard(LastPart(source));
    std::vector<DirEntry> files;
    // A wildcard passes over hidden files, while a hidden file named in full is copied. Folders
    // are left out either way.
    for (const auto& entry : found.entries)
        if (!entry.directory && !(wildcard && entry.hidden)) files.push_back(entry);
    fs::path sourceFolder;
    try {
        if (found.error == 0 && !files.empty()) sourceFolder = drive_.ExistingHostPath(FolderPart(source));
    } catch (const PlatformError&) {
        // A source folder that cannot be resolved ends in the same "File not found" as an empty
        // search.
        files.clear();
    }
    if (files.empty()) {
        print_("File not found", true);
        return;
    }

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
            // An existing folder keeps the source names. Otherwise the target is split: "B:\OUT"
            // without a folder OUT means a file OUT in the root of B.
            if (fs::is_directory(drive_.HostPath(target), error)) {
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
        // The target's folder has to exist already; Copy creates none.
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
        if (wildcard) print_(file.dosName, false);
        std::string name = file.hostName;
        if (!targetName.empty()) name = HasWildcard(targetName) ? WildcardName(file.hostName, targetName) : targetName;
        // An existing entry that differs only in case, or is named by its
        // alias, is the one written over; no twin is made beside it.
        fs::path to = targetFolder / name;
        // If the drive cannot resolve the name, the plain join made above is used.
        try {
            to = drive_.HostPath(targetFolderDos + "\\" + name);
        } catch (const PlatformError&) {
        }
        const fs::path from = sourceFolder / file.hostName;
        std::error_code error;
        // Compares the files themselves, not their spelling, so a hard link is caught as well.
        // Opening the target truncates it, which would empty the source before it was read. A
        // target that does not exist yet compares as different.
        if (fs::equivalent(from, to, error)) {
            print_("File cannot be copied onto itself", true);
            continue;
        }
        // With three files joined into one, index 0 creates or truncates the target and indexes 1
        // and 2 are added behind it.
        const bool append = joining && index > 0;
        if (!append && !WritableBits(to)) {
            print_("Access denied", true);
            continue;
        }
        const int failure = CopyBytes(from, to, append);
        if (failure != 0) {
            print_(CopyFailureText(failure, targetDrive), true);
            // A full disc would stop the following files too, so the loop ends; other failures
            // cost only the file at hand.
            if (failure == ENOSPC || failure == EDQUOT) break;
            continue;
        }
        // Appended files are not counted, so three files joined into one are reported as 1.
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
    const SearchResult found = drive_.Search(oldName);
    if (found.error == Failure::DiskNotReady) {
        print_(NotReady("reading", drive_.DriveOf(oldName)), true);
        return;
    }
    const bool wildcard = HasWildcard(LastPart(oldName));
    std::vector<DirEntry> files;
    for (const auto& entry : found.entries)
        if (!entry.directory && !(wildcard && entry.hidden)) files.push_back(entry);
    const std::string folderDos = FolderPart(oldName);
    fs::path folder;
    try {
        // The folder is resolved only when there is something to rename; a failure here is
        // reported like an empty search.
        if (found.error == 0 && !files.empty()) folder = drive_.ExistingHostPath(folderDos);
    } catch (const PlatformError&) {
        files.clear();
    }
    if (files.empty()) {
        print_("Duplicate file name or file not found", true);
        return;
    }
    for (const auto& file : files) {
        // The pattern "*.BAK" turns "A.TXT" into "A.BAK". A plain new name is the same for each
        // match, so after the first rename the next file finds it taken and is refused.
        const std::string name = HasWildcard(newName) ? WildcardName(file.hostName, newName) : newName;
        const fs::path from = folder / file.hostName;
        // An exception here means that no entry has the new name, so the rename goes ahead. The
        // check must come first, because rename silently replaces an existing file.
        try {
            // Taken by another entry (in any case, or as its alias): refused.
            const fs::path existing = drive_.ExistingHostPath(folderDos + "\\" + name);
            std::error_code error;
            // Finding the file itself under the new name is no clash, which lets a change of case
            // such as "a.txt" to "A.TXT" through.
            if (!fs::equivalent(existing, from, error)) {
                print_("Duplicate file name or file not found", true);
                continue;
            }
        } catch (const PlatformError&) {
        }
        // A failure is reported for this file alone, and the loop carries on with the next one.
        if (::rename(from.c_str(), (folder / name).c_str()) != 0)
            print_(errno == EACCES || errno == EPERM ? "Access denied" : "Duplicate file name or file not found", true);
    }
}

}  // namespace pv
