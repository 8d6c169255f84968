#include "commands/command_context.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/dos/output_file.h"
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

constexpr std::size_t DefaultMaxLines = 1000000;
constexpr int StandardOutputFd = 1;

// How the reception ended, in words and a status; the summary comes first.
int Finish(UploadEnd end, double timeout, std::size_t maxLines, CommandFrontEnd& frontEnd,
           const InterruptWatch& interrupts) {
    if (end == UploadEnd::Silent) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeout);
        frontEnd.ReportNoAnswer(std::string("nothing came for ") + seconds + " s");
    }
    if (end == UploadEnd::Bounded)
        frontEnd.Report("stopped at " + CountOfLines(maxLines) +
                            " (--max-lines); the lines up to there are kept, the rest of the list is not",
                        ExitStatus::Failed);
    frontEnd.EndFile();
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd);
    return frontEnd.Status();
}

// `fetch -`: the lines as the .pv file would hold them, on standard output,
// a pass in one write. A reader that goes away (`fetch - | head`) ends the
// fetch quietly, as it ends a filter: status 141, as a pipe's signal gives.
int FetchToStandardOutput(const std::string& port, double wait, double timeout, std::size_t maxLines,
                          const InterruptWatch& interrupts, CommandFrontEnd& frontEnd) {
    frontEnd.BeginFetch("standard output");
    ProgramState state;
    if (!OpenPortWaiting(state, port, wait, interrupts, frontEnd)) return ExitStatus::NoPort;
    bool readerGone = false;
    bool bounded = false;
    std::size_t total = 0;
    std::string bytes;
    const auto toStandardOutput = [&](const std::vector<std::string>& lines) -> std::size_t {
        std::size_t count = lines.size();
        if (count > maxLines - total) {
            count = maxLines - total;
            bounded = true;
        }
        bytes.clear();
        for (std::size_t i = 0; i < count; ++i) {
            bytes += lines[i];
            bytes += "\r\n";
        }
        if (const int error = WriteAll(StandardOutputFd, bytes.data(), bytes.size()); error != 0) {
            if (error == EPIPE) readerGone = true;
            else frontEnd.Report("cannot be written: " + std::error_code(error, std::generic_category()).message(),
                                 ExitStatus::FileTrouble);
            return 0;
        }
        total += count;
        frontEnd.LinesStored(count);
        return count;
    };
    UploadEnd end = ReceiveList(state, toStandardOutput, timeout);
    if (readerGone) return ExitStatus::ReaderGone;
    if (bounded) end = UploadEnd::Bounded;
    return Finish(end, timeout, maxLines, frontEnd, interrupts);
}

// Where the lines go: straight into a new file, or for a file that stands
// there (--force) into a temporary beside it that takes its place only
// once the list has ended.
struct FetchTarget {
    fs::path host;
    bool replacing = false;
    Replacement replacement;
};

// The target as the rule for output files sees it; false, and the refusal
// reported, when the fetch may not write there.
bool CheckTarget(FetchTarget& target, bool force, CommandFrontEnd& frontEnd) {
    const OutputLook look = LookAtOutput(target.host);
    switch (look.verdict) {
    case OutputVerdict::Missing: return true;
    case OutputVerdict::Plain:
    case OutputVerdict::Link:
        if (!force) {
            frontEnd.Report(look.verdict == OutputVerdict::Link ? "is a symbolic link; --force replaces the link"
                                                                : "exists; --force replaces it",
                            ExitStatus::FileTrouble);
            return false;
        }
        target.replacing = true;
        return true;
    case OutputVerdict::RunFile:
        frontEnd.ReportFailure(Failure::FileAlreadyOpen);
        return false;
    default:
        frontEnd.Report(OutputRefusalText(look.verdict) + ", never replaced by a fetch", ExitStatus::FileTrouble);
        return false;
    }
}

// A replacement whose list did not end keeps the old file; the complete
// lines it did receive go into a new file beside it, named in the message.
void SettleReplacement(FetchTarget& target, UploadEnd end, CommandFrontEnd& frontEnd) {
    if (!target.replacing) return;
    if (end == UploadEnd::Eot) {
        if (const int error = target.replacement.Commit(); error != 0)
            frontEnd.Report("cannot replace the old file: " + std::error_code(error, std::generic_category()).message() +
                                "; it is as it was",
                            ExitStatus::FileTrouble);
        return;
    }
    std::error_code error;
    if (fs::file_size(target.replacement.Temporary(), error) == 0 || error) {
        target.replacement.Abandon();  // nothing came: the old file was never touched
        return;
    }
    const fs::path kept = target.replacement.KeepBeside();
    frontEnd.Say(target.host.filename().string() + ": the list did not end; the old file is kept" +
                     (kept.empty() ? std::string(", and the lines received could not be kept")
                                   : ", the complete lines received are in " + kept.filename().string()),
                 std::max(frontEnd.Status(), ExitStatus::Failed));
}

int Fetch(const std::string& file, const std::string& port, const std::string& wireLog, double wait, bool force,
          bool quiet, double timeout, std::size_t maxLines) {
    ForgetRunFiles();  // a new run: the wire log is its first file
    InterruptWatch interrupts;
    CommandFrontEnd frontEnd(std::cerr, ProgressWanted(quiet), quiet);
    auto opener = LineOpener(wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    CommandPlatform platform(interrupts, std::move(opener));
    // --wait: only --force may start a lost upload again into the same file.
    ResumePoint resume;
    WaitForTheLine(resume, wait, frontEnd, force);
    if (file == "-") return FetchToStandardOutput(port, wait, timeout, maxLines, interrupts, frontEnd);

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
    FetchTarget target;
    if (!MainStep([&] { target.host = Drive().HostPath(located->name); })) return frontEnd.Status();
    if (!CheckTarget(target, force, frontEnd)) return frontEnd.Status();

    ProgramState state;
    if (!OpenPortWaiting(state, port, wait, interrupts, frontEnd)) return ExitStatus::NoPort;
    std::string into = located->name;
    if (target.replacing) {
        if (const int made = target.replacement.Begin(target.host); made != 0) {
            frontEnd.Report("cannot make the new file beside it: " +
                                std::error_code(made, std::generic_category()).message(),
                            ExitStatus::FileTrouble);
            return frontEnd.Status();
        }
        // Written by name, as any file of the drive; it is the program's own.
        target.replacement.CloseFd();
        into = target.replacement.Temporary().filename().string();
    }
    bool begun = false;
    // --wait without --force: a line lost before anything came is tried
    // again (nothing was written); one lost with the file begun leaves it
    // incomplete, and the user is told so and what fetches it again.
    if (wait > 0 && !force) {
        Trap().SetMessageHandler([&](int number) {
            if (number != Failure::DeviceIoError) return frontEnd.ReportFailure(number);
            if (!begun) {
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
    // A new file is made only once the Parvane has sent: one that never
    // answers leaves no empty file.
    const auto beforeCreating = [&] { return begun = true; };
    state.currentFile = located->name;
    UploadEnd end = FetchListOnArrival(state, into, beforeCreating, timeout, maxLines);
    // --wait with --force: a lost upload starts again from the top into the
    // same file; without, only one that had not begun the file.
    while ((force || !begun) && resume.lineLost && !interrupts.Interrupted() &&
           ReopenPort(state, port, wait, interrupts, frontEnd)) {
        frontEnd.Resumed();
        resume.Rerun();
        end = FetchListOnArrival(state, into, beforeCreating, timeout, maxLines);
    }
    const int status = Finish(end, timeout, maxLines, frontEnd, interrupts);
    SettleReplacement(target, end, frontEnd);
    return std::max(status, frontEnd.Status());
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
        std::size_t maxLines = DefaultMaxLines;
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
    app.add_option("--max-lines", options->maxLines, "stop after N lines, keeping them (a list never ends otherwise)")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000000}));
    AddPortOptions(app, options->port, options->quiet, options->wireLog);
    AddWaitOption(app, options->wait);
    return [options] {
        return Fetch(options->file, options->port, options->wireLog, options->wait, options->force, options->quiet,
                     options->timeout, options->maxLines);
    };
}

}  // namespace pv
