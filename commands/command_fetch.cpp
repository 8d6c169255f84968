#include "commands/command_context.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "commands/command_resume.h"
#include "vedoze/upload.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

constexpr double DefaultTimeoutSeconds = 10.0;
constexpr double MaxTimeoutSeconds = 86400.0;

// Why an entry at the target cannot be replaced even with --force; empty
// for the two that can (a plain file, a link: the link goes, never what it
// points to).
std::string NeverReplaced(fs::file_type type) {
    switch (type) {
    case fs::file_type::regular:
    case fs::file_type::symlink: return {};
    case fs::file_type::directory: return "is a folder";
    case fs::file_type::fifo: return "is a pipe (FIFO)";
    case fs::file_type::character:
    case fs::file_type::block: return "is a device";
    case fs::file_type::socket: return "is a socket";
    default: return "is no plain file";
    }
}

// How the reception ended, in words and a status; the summary comes first.
int Finish(UploadEnd end, double timeout, CommandFrontEnd& frontEnd, const InterruptWatch& interrupts) {
    if (end == UploadEnd::Silent) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeout);
        frontEnd.ReportNoAnswer(std::string("nothing came for ") + seconds + " s");
    }
    frontEnd.EndFile();
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd);
    return frontEnd.Status();
}

// `fetch -`: the lines as the .pv file would hold them, on standard output.
int FetchToStandardOutput(const std::string& port, double wait, double timeout, const InterruptWatch& interrupts,
                          CommandFrontEnd& frontEnd) {
    frontEnd.BeginFetch("standard output");
    ProgramState state;
    if (!OpenPortWaiting(state, port, wait, interrupts, frontEnd)) return ExitStatus::NoPort;
    const auto toStandardOutput = [&](const std::vector<std::string>& lines) -> std::size_t {
        for (const std::string& line : lines) std::cout << line << "\r\n";
        std::cout.flush();
        if (std::cout) {
            frontEnd.LinesStored(lines.size());
            return lines.size();
        }
        frontEnd.Report("cannot be written", ExitStatus::FileTrouble);
        return 0;
    };
    const UploadEnd end = ReceiveList(state, toStandardOutput, timeout);
    return Finish(end, timeout, frontEnd, interrupts);
}

int Fetch(const std::string& file, const std::string& port, const std::string& wireLog, double wait, bool force,
          bool quiet, double timeout) {
    InterruptWatch interrupts;
    CommandFrontEnd frontEnd(std::cerr, ProgressWanted(quiet), quiet);
    auto opener = LineOpener(wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    CommandPlatform platform(interrupts, std::move(opener));
    // --wait: only --force may start a lost upload again into the same file.
    ResumePoint resume;
    WaitForTheLine(resume, wait, frontEnd, force);
    if (file == "-") return FetchToStandardOutput(port, wait, timeout, interrupts, frontEnd);

    // A folder is no file to write into: neither "dir/" nor "dir" becomes dir/.pv or dir.pv.
    std::error_code error;
    if (file.empty()) {
        frontEnd.Say("fetch: FILE is empty; name the file the list goes into", ExitStatus::Usage);
        return frontEnd.Status();
    }
    if (file.ends_with('/') || fs::is_directory(file, error)) {
        frontEnd.Say(file + ": names a folder; FILE is the file the list goes into", ExitStatus::FileTrouble);
        return frontEnd.Status();
    }
    std::string named = file;
    if (fs::path(named).filename().string().find('.') == std::string::npos) named += ".pv";
    frontEnd.BeginFetch(named);
    const auto located = Locate(named, frontEnd);
    if (!located) return frontEnd.Status();
    platform.UseFolder(located->folder);

    // The name as the drive resolves it: a file that differs only in case
    // is the same file here, as it is for the screen's upload.
    fs::path target;
    if (!MainStep([&] { target = Drive().HostPath(located->name); })) return frontEnd.Status();
    const fs::file_type standing = fs::symlink_status(target, error).type();
    const bool exists = standing != fs::file_type::not_found && standing != fs::file_type::none;
    if (exists) {
        if (const std::string never = NeverReplaced(standing); !never.empty()) {
            frontEnd.Report(never + ", never replaced by a fetch", ExitStatus::FileTrouble);
            return frontEnd.Status();
        }
        if (!force) {
            frontEnd.Report(standing == fs::file_type::symlink ? "is a symbolic link; --force replaces the link"
                                                                : "exists; --force replaces it",
                            ExitStatus::FileTrouble);
            return frontEnd.Status();
        }
    }

    ProgramState state;
    if (!OpenPortWaiting(state, port, wait, interrupts, frontEnd)) return ExitStatus::NoPort;
    bool replaced = false;
    // --wait without --force: a line lost before anything came is tried
    // again (nothing was written); one lost with the file begun leaves it
    // incomplete, and the user is told so and what fetches it again.
    if (wait > 0 && !force) {
        Trap().SetMessageHandler([&](int number) {
            if (number != Failure::DeviceIoError) return frontEnd.ReportFailure(number);
            if (!replaced) {
                frontEnd.Say(named + ": the line went away before the list came; waiting for it to come back",
                             ExitStatus::Done);
                return;
            }
            frontEnd.Say(named + ": the line went away: the list in it is incomplete; pvzade fetch --force " +
                             named + " fetches it again",
                         ExitStatus::Failed);
        });
    }
    // The front end's own handler again before what that one refers to goes.
    struct HandlerBack {
        CommandFrontEnd& frontEnd;
        ~HandlerBack() {
            Trap().SetMessageHandler([&reporter = frontEnd](int number) { reporter.ReportFailure(number); });
        }
    } handlerBack{frontEnd};
    // The file is made, an old one replaced, only once the Parvane has
    // sent: one that never answers leaves what was there, and no empty file.
    const auto replace = [&] {
        // The link itself goes, never what it points to (and the file of a
        // lost first attempt is the one replaced when the upload starts again).
        if (!exists || replaced || fs::remove(target, error)) return replaced = true;
        frontEnd.Report("cannot be replaced: " + error.message(), ExitStatus::FileTrouble);
        return false;
    };
    state.currentFile = located->name;
    UploadEnd end = FetchListOnArrival(state, located->name, replace, timeout);
    // --wait with --force: a lost upload starts again from the top into the
    // same file; without, only one that had not begun the file.
    while ((force || !replaced) && resume.lineLost && !interrupts.Interrupted() &&
           ReopenPort(state, port, wait, interrupts, frontEnd)) {
        frontEnd.Resumed();
        resume.Rerun();
        end = FetchListOnArrival(state, located->name, replace, timeout);
    }
    return Finish(end, timeout, frontEnd, interrupts);
}

}  // namespace

CommandBody DeclareFetch(CLI::App& app) {
    struct Options {
        std::string file;
        std::string port;
        std::string wireLog;
        double wait = 0;
        bool quiet = false;
        bool force = false;
        double timeout = DefaultTimeoutSeconds;
    };
    auto options = std::make_shared<Options>();
    app.description("Fetches the Parvane's list into FILE (.pv added to a name without an\n"
                    "extension; - for standard output), until the Parvane ends it, nothing\n"
                    "comes for --timeout seconds, or Ctrl-C.");
    app.add_option("FILE", options->file, "the file to write, or - for standard output")->required();
    app.add_flag("-f,--force", options->force, "replace a plain FILE or a link (the link, not its target)");
    app.add_option("--timeout", options->timeout, "give up when nothing has come for SECONDS")
        ->capture_default_str()
        ->type_name("SECONDS")
        ->check([](const std::string& text) {
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            return end != text.c_str() && *end == '\0' && seconds > 0 && seconds <= MaxTimeoutSeconds
                       ? std::string()
                       : "SECONDS is a number above 0, at most a day (86400)";
        });
    AddPortOptions(app, options->port, options->quiet, options->wireLog);
    AddWaitOption(app, options->wait);
    return [options] {
        return Fetch(options->file, options->port, options->wireLog, options->wait, options->force, options->quiet,
                     options->timeout);
    };
}

}  // namespace pv
