/*
 * Sends a row of files over one serial port and returns one exit status for them all. When a
 * progress line is wanted, CheckFiles first runs silently to get the number of list lines per
 * file. The platform, the counting opener and the resume point are set up before the port opens.
 * Each file is then located, sent and, after a lost line with --wait, sent on over the reopened
 * port.
 */
#include "vedoze/command_context.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "vedoze/command_resume.h"

namespace pv {

int CheckFiles(const std::vector<std::string>& files, const SendSettings& settings, const InterruptWatch& interrupts,
               std::ostream& out, std::ostream& errors, std::vector<std::size_t>& totals);

namespace {

int Send(const std::vector<std::string>& files, const SendSettings& settings, const std::string& port,
         const std::string& wireLog, double wait, bool quiet) {
    InterruptWatch interrupts;
    const bool progress = ProgressWanted(quiet);
    std::vector<std::size_t> totals;
    if (progress) {
        // A stream without a buffer discards what is written to it, so this pass shows nothing;
        // only the totals are wanted.
        std::ostream nowhere(nullptr);
        CheckFiles(files, settings, interrupts, nowhere, nowhere, totals);
    }
    // Without that pass each total is 0, which BeginFile takes as not known, and totals[i] stays
    // in range.
    totals.resize(files.size(), 0);

    CommandFrontEnd frontEnd(std::cerr, progress, quiet);
    auto opener = LineOpener(wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    CommandPlatform platform(interrupts, std::move(opener));
    CountLinesOnTheLine(frontEnd);
    ResumePoint resume;
    if (wait > 0) {
        ResumeOnTheLine(resume);
        frontEnd.WaitForLostLine();
    }
    ProgramState state;
    ApplySettings(state, settings);
    if (!OpenPortWaiting(state, port, wait, interrupts)) return ExitStatus::NoPort;
    for (std::size_t i = 0; i < files.size() && !interrupts.Interrupted(); ++i) {
        const TransferKind kind = KindOf(files[i], settings);
        frontEnd.BeginFile(files[i], kind, totals[i]);
        const auto located = Locate(files[i], frontEnd);
        // A file that cannot be located is passed over without a summary line, and the next one is
        // tried.
        if (!located) continue;
        platform.UseFolder(located->folder);
        state.currentFile = located->name;
        // A new file must not inherit the resume point of the one before it.
        resume.Reset();
        SendFile(state, kind, "test.tmp");
        // --wait: a line that went away is waited for, and the file goes on
        // from its first list line that was not acknowledged.
        while (resume.lineLost && !interrupts.Interrupted() && ReopenPort(state, port, wait, interrupts)) {
            frontEnd.Resumed();
            resume.Rerun();
            SendFile(state, kind, "test.tmp");
        }
        frontEnd.EndFile("sent");
        // No answer during the second of three files leaves the third unsent. LineLost is true
        // here only when --wait was given and the line did not come back.
        if (frontEnd.NoAnswer() || frontEnd.LineLost()) break;
    }
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd, "sent");
    return frontEnd.Status();
}

}  // namespace

CommandBody DeclareSend(CLI::App& app) {
    struct Options {
        std::vector<std::string> files;
        SendSettings settings;
        std::string port;
        std::string wireLog;
        double wait = 0;
        bool quiet = false;
    };
    // Held by the returned body as well, because parsing fills the fields only after this function
    // has returned.
    auto options = std::make_shared<Options>();
    app.description("Sends each FILE to the Parvane as the screen's transfer keys do: .EDL as an\n"
                    "EDL (logged into test.tmp beside it), .PV as a list, anything else as a\n"
                    "timecode text; every list line waits for its acknowledgement.");
    app.add_option("FILE", options->files, "the files to send, in turn")->required();
    AddSendSettings(app, options->settings);
    AddPortOptions(app, options->port, options->quiet, options->wireLog);
    AddWaitOption(app, options->wait);
    return [options] {
        return Send(options->files, options->settings, options->port, options->wireLog, options->wait, options->quiet);
    };
}

}  // namespace pv
