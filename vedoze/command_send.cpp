#include "vedoze/command_context.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/dos/text_file.h"
#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "veziv1/error_messages.h"

namespace pv {

int CheckFiles(const std::vector<std::string>& files, const SendSettings& settings, const InterruptWatch& interrupts,
               std::ostream& out, std::ostream& errors, std::vector<std::size_t>& totals);

namespace {

namespace fs = std::filesystem;

// The drive of a send log named by --log: its folder.
constexpr char SendLogDrive = 'L';

// The DOS name the EDL's send log is written under, once it is known to be
// writable: "test.tmp" beside the EDL (drive C: is its folder), or the file
// --log names. nullopt, and the refusal reported, when it cannot be written.
std::optional<std::string> SendLogFor(const std::string& log, CommandFrontEnd& frontEnd) {
    std::string name = "test.tmp";
    fs::path host;
    try {
        if (!log.empty()) {
            const fs::path path = fs::absolute(log).lexically_normal();
            Backends().drive->MapDrive(SendLogDrive, path.parent_path());
            name = std::string(1, SendLogDrive) + ":\\" + path.filename().string();
        }
        host = Drive().HostPath(name);
    } catch (const PlatformError& failure) {
        frontEnd.Report("cannot write the send log " + (log.empty() ? name : log) + ": " +
                            ErrorMessageText(failure.Number()),
                        ExitStatus::FileTrouble);
        return std::nullopt;
    }
    // Opened as the send itself opens it, without cutting it: a refusal
    // comes before a line goes out. One made only for the test goes again.
    std::error_code ignored;
    const fs::file_type standing = fs::symlink_status(host, ignored).type();
    const bool existed = standing != fs::file_type::not_found && standing != fs::file_type::none;
    int error = 0;
    if (OpenForWriting(host, false, error).Get() < 0) {
        std::string why = std::strerror(error);
        if (standing == fs::file_type::symlink) why = "a symbolic link stands there, never written through";
        else if (existed && standing != fs::file_type::regular) why = "it is no plain file";
        std::string message = "cannot write the send log " + host.filename().string() + " in " +
                              host.parent_path().string() + ": " + why;
        if (log.empty()) message += "; --log names another place";
        frontEnd.Report(message, ExitStatus::FileTrouble);
        return std::nullopt;
    }
    if (!existed) fs::remove(host, ignored);
    return name;
}

int Send(const std::vector<std::string>& files, const SendSettings& settings, const std::string& port, bool quiet,
         const std::string& log) {
    InterruptWatch interrupts;
    const bool progress = ProgressWanted(quiet);
    std::vector<std::size_t> totals;
    if (progress) {
        std::ostream nowhere(nullptr);
        CheckFiles(files, settings, interrupts, nowhere, nowhere, totals);
    }
    totals.resize(files.size(), 0);

    CommandFrontEnd frontEnd(std::cerr, progress, quiet);
    CommandPlatform platform(interrupts, CommandPortOpener());
    ProgramState state;
    ApplySettings(state, settings);
    if (!OpenPort(state, port, frontEnd)) return ExitStatus::NoPort;
    std::size_t next = 0;
    for (; next < files.size() && !interrupts.Interrupted(); ++next) {
        const TransferKind kind = KindOf(files[next], settings);
        frontEnd.BeginFile(files[next], kind, totals[next]);
        const auto located = Locate(files[next], frontEnd);
        if (!located) continue;
        platform.UseFolder(located->folder);
        std::optional<std::string> sendLog = "test.tmp";
        if (kind == TransferKind::Edl && !(sendLog = SendLogFor(log, frontEnd))) continue;
        state.currentFile = located->name;
        SendFile(state, kind, *sendLog);
        frontEnd.EndFile();
        if (frontEnd.NoAnswer()) {
            ++next;
            break;
        }
    }
    // After a stop, the files the run did not come to.
    for (; next < files.size(); ++next) frontEnd.NotSent(files[next]);
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd);
    return frontEnd.Status();
}

}  // namespace

CommandBody DeclareSend(CLI::App& app) {
    struct Options {
        std::vector<std::string> files;
        SendSettings settings;
        std::string port;
        bool quiet = false;
        std::string log;
    };
    auto options = std::make_shared<Options>();
    app.description("Sends each FILE to the Parvane as the screen's transfer keys do: .EDL as an\n"
                    "EDL (logged into test.tmp beside it), .PV as a list, anything else as a\n"
                    "timecode text; every list line waits for its acknowledgement.");
    app.add_option("FILE", options->files, "the files to send, in turn")->required();
    AddSendSettings(app, options->settings);
    AddPortOptions(app, options->port, options->quiet);
    app.add_option("--log", options->log, "the send log of an EDL goes to this file instead of test.tmp beside it");
    return [options] { return Send(options->files, options->settings, options->port, options->quiet, options->log); };
}

}  // namespace pv
