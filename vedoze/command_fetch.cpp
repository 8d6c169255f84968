/*
 * Receives one list over the serial line into a file and turns the outcome into an exit status.
 * DeclareFetch ties the command-line options to a shared block, and the body it returns runs Fetch
 * with them. Fetch settles the name and looks for an existing file before it opens the port, and
 * removes that file only once the port is open. The front end gathers failures along the way, and
 * its status is what a finished fetch returns.
 */
#include "vedoze/command_context.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <memory>

#include "platform/dos/dos_drive.h"
#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "vedoze/command_resume.h"
#include "vedoze/upload.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

int Fetch(const std::string& file, const std::string& port, const std::string& wireLog, double wait, bool force,
          bool quiet) {
    InterruptWatch interrupts;
    std::string named = file;
    // Only the last path component is searched for a dot: lists.old/reel becomes
    // lists.old/reel.pv, while reel.txt stays as it is.
    if (fs::path(named).filename().string().find('.') == std::string::npos) named += ".pv";

    // Declared before platform and state, so it is destroyed after them; the counting devices keep
    // a reference to it.
    CommandFrontEnd frontEnd(std::cerr, ProgressWanted(quiet), quiet);
    auto opener = LineOpener(wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    CommandPlatform platform(interrupts, std::move(opener));
    CountLinesOnTheLine(frontEnd);
    // --wait: only --force may start a lost upload again into the same file.
    ResumePoint resume;
    if (wait > 0) {
        ResumeOnTheLine(resume);
        if (force) frontEnd.WaitForLostLine();
    }
    frontEnd.BeginFile(named, TransferKind::List, 0);
    const auto located = Locate(named, frontEnd);
    if (!located) return frontEnd.Status();
    platform.UseFolder(located->folder);

    // The name as the drive resolves it: a file that differs only in case
    // is the same file here, as it is for the screen's upload.
    fs::path target;
    if (!MainStep([&] { target = Drive().HostPath(located->name); })) return frontEnd.Status();
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and needs --force.
    const fs::file_status standing = fs::symlink_status(target, error);
    const bool exists = fs::exists(standing);
    if (exists && !force) {
        frontEnd.Report(fs::is_symlink(standing) ? "is a symbolic link; --force replaces the link"
                                                 : "exists; --force replaces it",
                        ExitStatus::FileTrouble);
        return frontEnd.Status();
    }

    ProgramState state;
    // The port comes before the removal below, so a port that does not open leaves the old file in
    // place.
    if (!OpenPortWaiting(state, port, wait, interrupts)) return ExitStatus::NoPort;
    // The link itself goes, never what it points to.
    if (exists && !fs::remove(target, error)) {
        frontEnd.Report(std::string("cannot be replaced: ") + error.message(), ExitStatus::FileTrouble);
        return frontEnd.Status();
    }
    state.currentFile = located->name;
    FetchList(state, located->name);
    // Without --force there is one try only. ReopenPort stands last, so it runs only after a lost
    // line and without an interrupt.
    while (force && resume.lineLost && !interrupts.Interrupted() && ReopenPort(state, port, wait, interrupts)) {
        frontEnd.Resumed();
        resume.Rerun();
        FetchList(state, located->name);
    }
    frontEnd.EndFile("received");
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd, "received");
    return frontEnd.Status();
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
    };
    // Parsing writes into these fields after this call has returned, so the returned body shares
    // their ownership.
    auto options = std::make_shared<Options>();
    app.description("Fetches the Parvane's list into FILE (.pv added to a name without an\n"
                    "extension), until the Parvane ends it or Ctrl-C.");
    app.add_option("FILE", options->file, "the file to write")->required();
    app.add_flag("-f,--force", options->force, "replace an existing FILE (a link is replaced, not its target)");
    AddPortOptions(app, options->port, options->quiet, options->wireLog);
    AddWaitOption(app, options->wait);
    return [options] { return Fetch(options->file, options->port, options->wireLog, options->wait, options->force, options->quiet); };
}

}  // namespace pv
