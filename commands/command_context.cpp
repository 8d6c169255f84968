/*
 * Groundwork the screenless commands share, from command line to wire. The option functions bind
 * parser options to the caller's variables, and a callback fills gaps from a port profile once
 * parsing ends. A CommandPlatform then installs console, serial line, clock and drive for as long
 * as it lives. The remaining functions turn a file argument into a folder and name, or a timeline
 * into an EDL, open the port into ProgramState and dispatch a send by its kind. Failures mostly
 * become a message plus an exit status instead of an exception.
 */
#include "commands/command_context.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <utility>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "platform/serial/port_names.h"
#include "platform/serial/port_words.h"
#include "platform/serial/serial_port.h"
#include "vedoze/device_link.h"
#include "vedoze/downloads.h"
#include "timelines/timeline.h"
#include "timelines/timeline_edl_writer.h"
#include "veziv1/error_messages.h"

namespace pv {

namespace fs = std::filesystem;

CommandPlatform::CommandPlatform(const InterruptWatch& interrupts, std::unique_ptr<SerialOpener> serial) {
    PlatformBackends backends;
    backends.console = std::make_unique<HeadlessConsole>(interrupts);
    backends.serial = std::move(serial);
    backends.clock = MakeSystemClock();
    backends.drive = std::make_unique<DosDrive>(fs::current_path());
    InstallPlatform(std::move(backends));
    Trap().Reset();
    Trap().ArmMainTrap();
}

// Undoes the constructor. Copying is deleted, so each installation is matched by one uninstall.
CommandPlatform::~CommandPlatform() {
    UninstallPlatform();
    Trap().Reset();
}

// Replaces the drive alone: console, line and clock stay as installed. It works on the installed
// backends, so it belongs between construction and destruction.
void CommandPlatform::UseFolder(const fs::path& folder) { Backends().drive = std::make_unique<DosDrive>(folder); }

// Run in /work, "cut.edl" gives folder /work and name "cut.edl"; "reels/" has an empty file name
// and is refused. Only the folder is tested, so a missing file in an existing folder still passes
// here.
std::optional<NamedFile> Locate(const std::string& argument, CommandFrontEnd& frontEnd) {
    std::error_code error;
    const fs::path path = fs::absolute(argument, error);
    NamedFile file{path.parent_path(), path.filename().string()};
    // The error from absolute is tested before is_directory reuses the variable. The error_code
    // overload answers false on failure instead of throwing.
    if (error || file.name.empty() || !fs::is_directory(file.folder, error)) {
        frontEnd.ReportFailure(Failure::PathNotFound);
        return std::nullopt;
    }
    return file;
}

// An empty word means the first port and is never looked up. Exceptions from the lookup pass
// through to the caller; OpenPort turns them into reports.
std::string PortNameFor(const std::string& port) {
    if (port.empty()) return "com1:";
    return PortNameText(ResolvePortWord(port));
}

// The callback holds references, and port is normally still empty when it is registered, so app,
// settings and port must all live until parsing is over. With a profile of group 2 and tempo 120
// and a command line of --tempo 90, tempo stays 90 and group becomes 2. The count lookup throws
// for an undeclared option, so all four must be declared on app.
void UsePortProfileSettings(CLI::App& app, SendSettings& settings, const std::string& port) {
    app.parse_complete_callback([&app, &settings, &port] {
        std::optional<PortProfile> profile;
        try {
            if (!port.empty()) profile = ResolvePortWord(port).profile;
        } catch (const std::runtime_error&) {
            return;  // the port's open reports it
        }
        if (!profile) return;
        // What the command line says wins over the profile.
        const auto unset = [&app](const char* option) { return app.count(option) == 0; };
        if (!profile->group.empty() && unset("--group")) settings.group = profile->group;
        if (!profile->tempo.empty() && unset("--tempo")) settings.tempo = profile->tempo;
        if (!profile->beat.empty() && unset("--beat")) settings.beat = profile->beat;
        if (!profile->standard.empty() && unset("--standard")) settings.standard = profile->standard;
    });
}

std::unique_ptr<SerialOpener> CommandPortOpener() {
    return std::make_unique<SerialPortOpener>(std::string(), "the path argument", OtherDeviceByPort);
}

// A name that cannot be parsed comes back as given, so OpenPort can call this while building a
// failure message without raising a second PlatformError.
std::string PortAndDevice(const std::string& portName) {
    try {
        const SerialSettings settings = ParseSerialSettings(portName);
        if (settings.devicePath == settings.portName) return settings.devicePath;
        return UpperAscii(settings.portName) + ", " + settings.devicePath;
    } catch (const PlatformError&) {
        return portName;
    }
}

// Works in two stages with different statuses: a bad port word is Usage and a bad profile
// FileTrouble, whatever the caller passed. failureStatus covers only a port that was named
// properly but would not open.
bool OpenPort(ProgramState& state, const std::string& port, CommandFrontEnd& frontEnd, int failureStatus) {
    try {
        state.portName = PortNameFor(port);
    } catch (const PortWordError& refused) {
        frontEnd.Say("--port " + std::string(refused.what()), ExitStatus::Usage);
        return false;
    } catch (const PortProfileError& bad) {
        frontEnd.Say(bad.what(), ExitStatus::FileTrouble);
        return false;
    }
    frontEnd.SetPort(PortAndDevice(state.portName));
    try {
        OpenDeviceChannel(state);
        return true;
    } catch (const PortOpenError& refused) {
        frontEnd.Say(FormatPortOpenFailure(refused.Description()), failureStatus);
        return false;
    } catch (const PlatformError& failure) {
        frontEnd.Say(PortAndDevice(state.portName) + ": cannot be opened: " + ErrorMessageText(failure.Number()),
                     failureStatus);
        return false;
    }
}

// Only these three values travel in the state; kind, track, standard and strictness stay in the
// settings for whoever needs them.
void ApplySettings(ProgramState& state, const SendSettings& settings) {
    state.group = settings.group;
    state.tempo = settings.tempo;
    state.beatCount = settings.beat;
}

// Timelines are tested first because they travel as EDL: "--as otio" gives Edl, as does a timeline
// extension without --as. The file's own name decides only when no word has settled it.
TransferKind KindOf(const std::string& file, const SendSettings& settings) {
    if (settings.as == "edl" || IsTimelineArgument(file, settings)) return TransferKind::Edl;
    if (settings.as == "list") return TransferKind::List;
    if (settings.as == "text") return TransferKind::Text;
    return KindForFile(file);
}

// A given --as decides alone, and the extension is not consulted. Standard input has no extension
// to go by, so it counts as a timeline only when --as says so.
bool IsTimelineArgument(const std::string& file, const SendSettings& settings) {
    if (!settings.as.empty()) return TimelineKindByWord(settings.as).has_value();
    return file != "-" && IsTimelineFile(file);
}

std::optional<TimelineEdl> TimelineAsEdl(const std::string& file, const SendSettings& settings, std::string& why,
                                         int& status) {
    TimelineOptions options;
    options.kind = settings.as.empty() ? TimelineKindForName(file) : TimelineKindByWord(settings.as);
    options.track = settings.track;
    return TimelineAsEdl(file, options, why, status);
}

// why and status are written only on failure, so they mean nothing when a value is returned. An
// unreadable file gives FileTrouble; bad content or an empty track gives Failed, such as "video
// track 3 holds no clips" for track 3.
std::optional<TimelineEdl> TimelineAsEdl(const std::string& file, const TimelineOptions& options, std::string& why,
                                         int& status) {
    try {
        Timeline timeline = ReadTimeline(file, options);
        // Most likely the wrong track: an empty list must not go out as if it were the cut.
        if (timeline.events.empty()) {
            why = "video track " + std::to_string(options.track) + " holds no clips";
            status = ExitStatus::Failed;
            return std::nullopt;
        }
        return EdlOfTimeline(std::move(timeline));
    } catch (const TimelineFileError& failure) {
        why = failure.what();
        status = ExitStatus::FileTrouble;
    } catch (const TimelineError& failure) {
        why = failure.what();
        status = ExitStatus::Failed;
    }
    return std::nullopt;
}

int StoppedByInterrupt(CommandFrontEnd& frontEnd) {
    frontEnd.Say("stopped by Ctrl-C: " + frontEnd.CountInAll(), ExitStatus::Interrupted);
    return ExitStatus::Interrupted;
}

bool ProgressWanted(bool quiet) { return !quiet && ErrorStreamIsTerminal(); }

// Built from the VideoStandards table, so a row added there is also accepted by --standard.
std::vector<std::string> StandardWords() {
    std::vector<std::string> words;
    for (const VideoStandard& standard : VideoStandards) words.emplace_back(standard.word);
    return words;
}

namespace {

// As the screen's field of that width takes it: one to width digits, which
// the fixed-width setting then fits (a "1" for the group is "1" and a blank,
// as after typing 1 at "Enter Group=").
CLI::Validator DigitsOfWidth(std::size_t width) {
    // An empty string returned from the lambda means accepted; other text is the parser's error
    // message. Width is captured by value because the validator outlives this call. With width 2,
    // "7" and "12" pass, while "120" and "1a" are refused.
    return CLI::Validator(
        [width](std::string& value) -> std::string {
            // The empty check is needed: a search for a non-digit in an empty string finds none,
            // so it would otherwise pass as digits.
            const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            if (digits && value.size() <= width) return {};
            return "1 to " + std::to_string(width) + " digits, as the screen's field takes";
        },
        "DIGITS(1-" + std::to_string(width) + ")");
}

}  // namespace

// The strings are bound by reference and must outlive parsing. Their contents at this moment
// become the defaults shown in the help, so set them before calling.
void AddGroupTempoBeat(CLI::App& app, std::string& group, std::string& tempo, std::string& beat) {
    app.add_option("--group", group, "the group (\"Enter Group=\"), 1-2 digits")
        ->capture_default_str()
        ->check(DigitsOfWidth(2));
    app.add_option("--tempo", tempo, "the tempo (\"Enter Tempo BPM=\"), 1-3 digits")
        ->capture_default_str()
        ->check(DigitsOfWidth(3));
    app.add_option("--beat", beat, "the beat count (\"Enter Beat Count BT=\"), 1-2 digits")
        ->capture_default_str()
        ->check(DigitsOfWidth(2));
}

void AddSendSettings(CLI::App& app, SendSettings& settings) {
    app.add_option("--as", settings.as, "send every FILE as this kind instead of by its extension (needed for -)")
        ->check(CLI::IsMember({"edl", "list", "text", "otio", "xmeml", "fcpxml"}));
    app.add_option("--track", settings.track, "a timeline's video track, from 1")
        ->capture_default_str()
        ->check(CLI::Range(1, 999));
    AddGroupTempoBeat(app, settings.group, settings.tempo, settings.beat);
    app.add_option("--standard", settings.standard,
                   "the frame rate the EDL is checked against (without it, frames of 30 or more are wrong)")
        ->check(CLI::IsMember(StandardWords()));
    app.add_flag("--strict", settings.strict, "any warning of the EDL check is a failure (exit 1)");
}

// The opener is moved into the logging wrapper, so after a failure there is no plain opener to
// fall back on. Callers must test for nullptr before using the result.
std::unique_ptr<SerialOpener> LineOpener(const std::string& wireLog) {
    std::unique_ptr<SerialOpener> opener = CommandPortOpener();
    if (wireLog.empty()) return opener;
    try {
        return WithWireLog(std::move(opener), wireLog);
    } catch (const PlatformError& failure) {
        Tell(std::cerr, "cannot open the wire log " + wireLog + ": " + ErrorMessageText(failure.Number()));
        return nullptr;
    }
}

void AddFileTransferOptions(CLI::App& app, FileTransferOptions& options, const std::string& filesHelp) {
    app.add_option("FILE", options.files, filesHelp)->required();
    AddSendSettings(app, options.settings);
    AddPortOptions(app, options.port, options.quiet, options.wireLog);
    AddWaitOption(app, options.wait);
    UsePortProfileSettings(app, options.settings, options.port);
}

// The upper limit is one day: 24 x 60 x 60 = 86400 seconds.
void AddWaitOption(CLI::App& app, double& seconds) {
    app.add_option("--wait", seconds,
                   "wait up to SECONDS for a missing or held port, and for a line that went away to come back")
        ->check(CLI::Range(0.0, 86400.0));
}

// The port word is not checked while parsing; a bad one surfaces later, when PortNameFor resolves
// it.
void AddPortOptions(CLI::App& app, std::string& port, bool& quiet, std::string& wireLog) {
    app.add_option("--wire-log", wireLog, "append every message on the line, both ways, to FILE (the wire log)");
    app.add_option("--port", port, "COM1, COM2, the device of the Parvane (a path or its name in /dev), tcp:HOST:PORT, rfc2217:HOST:PORT or a name in ports.toml");
    app.add_flag("-q,--quiet", quiet, "nothing on stderr but failures");
}

// For callers that need no judgement of single lines: the verdicts are dropped on return.
void SendFile(ProgramState& state, TransferKind kind, const std::string& sendLogName) {
    LineVerdicts verdicts;
    SendFile(state, kind, sendLogName, verdicts);
}

// Only the EDL send uses sendLogName; the other kinds ignore it. There is no default case, so a
// new TransferKind without its own case would send nothing.
void SendFile(ProgramState& state, TransferKind kind, const std::string& sendLogName, LineVerdicts& verdicts) {
    switch (kind) {
    case TransferKind::Edl: SendEdl(state, sendLogName, verdicts); break;
    case TransferKind::List: SendList(state, verdicts); break;
    case TransferKind::Text: SendTimecodeText(state, verdicts); break;
    }
}

}  // namespace pv
