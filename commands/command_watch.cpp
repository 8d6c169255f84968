/*
 * Declares the options of the watch command and answers its --status query; the watching itself is
 * handed to RunWatcher. DeclareWatch binds the options to one shared record and returns a body
 * that settles the folder once parsing is over, then branches: a status request goes to
 * PrintWatchStatus, anything else needs a port and goes on to the watcher. PrintWatchStatus asks
 * no running watcher: it takes the queue from the folder, the job in progress from the sending
 * folder and the finished jobs from the journal's tail, which JobLine turns from JSON into text.
 */
#include "commands/command_watch.h"

#include <CLI/CLI.hpp>

#include <rapidjson/document.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>

#include "commands/command_context.h"
#include "commands/command_watch_queue.h"
#include "platform/process/child_output.h"
#include "platform/serial/port_words.h"
#include "vedoze/edl_lint.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// The journal's last lines, read from its end so a journal of years costs
// what its tail costs.
std::deque<std::string> LastJournalLines(const fs::path& journal, std::size_t count) {
    std::ifstream in(journal, std::ios::binary);
    std::deque<std::string> lines;
    // A journal that cannot be opened gives no lines, which the status shows as "none" rather than
    // as an error.
    if (!in) return lines;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    constexpr std::streamoff Tail = 256 * 1024;
    // A 300 KiB journal is read from 44 KiB on; one of 256 KiB or less is read whole, and then its
    // first line is kept too.
    in.seekg(size > Tail ? size - Tail : 0);
    std::string line;
    if (size > Tail) std::getline(in, line);  // the first line read may be cut
    while (std::getline(in, line)) {
        lines.push_back(line);
        // Dropping from the front after each push leaves the newest lines in file order, at most
        // count of them; a count of 0 leaves none.
        if (lines.size() > count) lines.pop_front();
    }
    return lines;
}

std::string JobLine(const std::string& jsonLine) {
    rapidjson::Document job;
    job.Parse(jsonLine.c_str(), jsonLine.size());
    // A damaged line is shown by its first 80 bytes instead of ending the listing, so the jobs
    // around it still appear.
    if (job.HasParseError() || !job.IsObject()) return "(a line that is no job: " + jsonLine.substr(0, 80) + ")";
    // The member of that name, or null (looked up by name: rapidjson's
    // iterators do not compare cleanly under C++20).
    const auto member = [&job](const char* key) -> const rapidjson::Value* {
        return job.HasMember(key) ? &job[key] : nullptr;
    };
    const auto text = [&member](const char* key) {
        const rapidjson::Value* value = member(key);
        // A missing member, or one that is no string, reads as empty text, so an incomplete record
        // still prints. The length is passed because a JSON string may hold a NUL.
        return value && value->IsString() ? std::string(value->GetString(), value->GetStringLength()) : std::string();
    };
    std::string line = text("end") + "  " + text("status") + "  " + text("file");
    // A negative or fractional count fails IsUint64 and is left out of the line.
    if (const rapidjson::Value* lines = member("lines"); lines && lines->IsUint64())
        line += "  " + std::to_string(lines->GetUint64()) + " lines";
    if (const rapidjson::Value* verified = member("verified"); verified && verified->IsBool() && verified->GetBool())
        line += ", verified";
    if (!text("reason").empty()) line += "  (" + text("reason") + ")";
    return line;
}

}  // namespace

int PrintWatchStatus(const fs::path& folder, std::ostream& out, std::ostream& errors, std::size_t lastJobs) {
    std::error_code error;
    // With the error_code overload a path that cannot be examined ends in the message below, not
    // in an exception.
    if (!fs::is_directory(folder, error)) {
        Tell(errors, "watch: " + folder.string() + ": no such folder");
        return ExitStatus::FileTrouble;
    }
    // When JobNamesIn gives no value the queue is printed as empty, and the rest of the status
    // still follows.
    const auto queued = JobNamesIn(folder, false).value_or(std::vector<std::string>{});
    out << "queue: " << queued.size() << (queued.size() == 1 ? " file" : " files") << '\n';
    for (const std::string& name : queued) out << "  " << Printable(name) << '\n';
    const auto inProgress = JobNamesIn(folder / SendingFolderName, true).value_or(std::vector<std::string>{});
    if (inProgress.empty()) out << "in progress: none\n";
    for (const std::string& name : inProgress) out << "in progress: " << Printable(name) << '\n';
    const auto last = LastJournalLines(folder / WatchJournalName, lastJobs);
    out << "last jobs:" << (last.empty() ? " none" : "") << '\n';
    for (const std::string& line : last) out << "  " << Printable(JobLine(line)) << '\n';
    return ExitStatus::Done;
}

CommandBody DeclareWatch(CLI::App& app) {
    struct Options {
        std::string folder;
        WatchSettings settings;
        WatchTiming timing;
        bool status = false;
        bool noVerify = false;
    };
    // CLI11 writes the parsed values through references to these members after this function has
    // returned. The shared pointer captured by the returned body keeps the record alive until
    // then.
    auto options = std::make_shared<Options>();
    app.description(
        "Sends every list put into DIR to one Parvane, one at a time, in the order the\n"
        "files came to be complete (closed after writing or moved in, or unchanged for\n"
        "--settle seconds); those already there go first, oldest first. Each job is\n"
        "moved into DIR/sending/, checked (a warning fails it unless --lenient), sent\n"
        "as `pvzade send --verify` sends it, and filed in DIR/sent/ or DIR/failed/ with\n"
        "NAME.report beside it and a line in DIR/watch.jsonl. Names beginning with '.'\n"
        "or ending in ~, .tmp or .part are left alone. The port is open only while a\n"
        "job runs. SIGTERM or Ctrl-C ends the job in flight after its line in flight;\n"
        "SIGHUP reads ports.toml again. --status DIR prints the queue, the job in\n"
        "progress and the last jobs.");
    app.add_option("DIR", options->folder, "the folder to watch; without it, the watch = folder of the named --port");
    app.add_flag("--status", options->status, "print the queue, the job in progress and the last jobs of DIR, and end");
    app.add_option("--port", options->settings.port,
                   "the Parvane's port: COM1, COM2, a device, tcp:HOST:PORT, rfc2217:HOST:PORT or a name in ports.toml");
    app.add_option("--settle", options->timing.settle,
                   "a file that tells of no close counts once unchanged for SECONDS")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3600.0));
    // No default is shown here: poll stays 0 unless the option is given, and 0 means the kernel
    // reports changes. The range starts at 0.1, so 0 cannot be asked for by hand.
    app.add_option("--poll", options->timing.poll,
                   "scan DIR every SECONDS instead of being told by the kernel (a network mount)")
        ->check(CLI::Range(0.1, 3600.0));
    app.add_option("--wait", options->settings.wait, "how long a job waits for a held or missing port, in seconds")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 86400.0));
    app.add_flag("--lenient", options->settings.lenient, "send lists whose check gives warnings (they fail the job without it)");
    app.add_flag("--no-verify", options->noVerify, "do not read the Parvane's list back after each job");
    app.add_flag("--replace", options->settings.replace,
                 "each list replaces the Parvane's list (the old one kept as NAME.kept); a job cut off is sent again whole");
    AddGroupTempoBeat(app, options->settings.group, options->settings.tempo, options->settings.beat);
    app.add_option("--standard", options->settings.standard, "the frame rate the EDL is checked against")
        ->check(CLI::IsMember(StandardWords()));
    app.add_option("--track", options->settings.track, "a timeline's video track, from 1")->check(CLI::Range(1, 999));
    return [options] {
        if (options->folder.empty() && !options->settings.port.empty()) {
            // A service names only its port: the folder is the profile's.
            try {
                if (const auto profile = ResolvePortWord(options->settings.port).profile) options->folder = profile->watch;
            } catch (const std::runtime_error&) {
                // the watcher reports the port itself
            }
        }
        // Reached with no DIR when there is also no --port, or when the port gave no profile or
        // one without a watch folder.
        if (options->folder.empty()) {
            Tell(std::cerr, "watch: give DIR, or a --port named in ports.toml with watch = \"/the/folder\"");
            return ExitStatus::Usage;
        }
        // Decided before the port is demanded, so --status works with DIR alone; a named port may
        // still have supplied the folder above.
        if (options->status) return PrintWatchStatus(options->folder, std::cout, std::cerr);
        if (options->settings.port.empty()) {
            Tell(std::cerr, "watch: --port is needed: the Parvane the lists go to");
            return ExitStatus::Usage;
        }
        WatchSettings settings = options->settings;
        // Made absolute so that the path no longer depends on the working directory: "in/../jobs"
        // given in /srv becomes /srv/jobs.
        settings.folder = fs::absolute(options->folder).lexically_normal();
        // The flag is negative and the setting positive, so verifying stays on unless --no-verify
        // is given.
        settings.verify = !options->noVerify;
        settings.program = OwnProgramFile();
        return RunWatcher(settings, options->timing, std::cerr);
    };
}

}  // namespace pv
