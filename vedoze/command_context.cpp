/*
 * Holds the setup that commands share: it installs the platform, turns arguments into folders,
 * port names and transfer kinds, declares common options and picks the send routine. A
 * CommandPlatform has to exist before code reaches Backends(), and its destructor takes the
 * backends away again. Settings and port name travel to the send routines inside ProgramState, so
 * they are stored there first.
 */
#include "vedoze/command_context.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <utility>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "platform/serial/port_names.h"
#include "platform/serial/serial_port.h"
#include "vedoze/device_link.h"
#include "vedoze/downloads.h"
#include "veziv1/error_messages.h"

namespace pv {

namespace fs = std::filesystem;

// The drive starts in the current folder until UseFolder replaces it. current_path() throws if
// that folder cannot be read, and this happens before anything is installed.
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

// UninstallPlatform takes no argument and acts on the one installed platform, so two
// CommandPlatform objects must not overlap.
CommandPlatform::~CommandPlatform() {
    UninstallPlatform();
    Trap().Reset();
}

// The whole drive object is replaced: references to the old one dangle, and letters mapped on it
// have to be mapped again.
void CommandPlatform::UseFolder(const fs::path& folder) { Backends().drive = std::make_unique<DosDrive>(folder); }

// Only the folder must exist; a missing file is not noticed here. From /home/u, songs/a.edl gives
// folder /home/u/songs and name a.edl, while songs/ has an empty name and is reported as
// PathNotFound.
std::optional<NamedFile> Locate(const std::string& argument, CommandFrontEnd& frontEnd) {
    std::error_code error;
    const fs::path path = fs::absolute(argument, error);
    NamedFile file{path.parent_path(), path.filename().string()};
    // The failure of absolute() is tested first because is_directory() overwrites the same error.
    if (error || file.name.empty() || !fs::is_directory(file.folder, error)) {
        frontEnd.ReportFailure(Failure::PathNotFound);
        return std::nullopt;
    }
    return file;
}

// The result ends in a colon: COM2 gives com2:, and /dev/ttyS0 gives /dev/ttyS0:. Network names
// keep their case, and other names are made absolute against the current folder.
std::string PortNameFor(const std::string& port) {
    if (port.empty()) return "com1:";
    const std::string lowered = LowerAscii(port);
    if (lowered == "com1" || lowered == "com2" || lowered == "com1:" || lowered == "com2:")
        return lowered.substr(0, 4) + ":";
    if (IsNetworkLineName(port)) return port + ":";
    std::error_code ignored;
    return fs::absolute(port, ignored).string() + ":";
}

// Opens the port of the command; false (and the reason on stderr) when it cannot be.
bool OpenPort(ProgramState& state, const std::string& port) {
    // OpenDeviceChannel receives only the state, so the name goes in first; it stays there when
    // opening fails.
    state.portName = PortNameFor(port);
    try {
        OpenDeviceChannel(state);
        return true;
    } catch (const PortOpenError& refused) {
        std::cerr << "pvzade: " << FormatPortOpenFailure(refused.Description()) << "\n";
        return false;
    } catch (const PlatformError& failure) {
        std::cerr << "pvzade: cannot open " << port << ": " << ErrorMessageText(failure.Number()) << "\n";
        return false;
    }
}

// The kind chosen with --as is not copied; KindOf reads it from the settings.
void ApplySettings(ProgramState& state, const SendSettings& settings) {
    state.group = settings.group;
    state.tempo = settings.tempo;
    state.beatCount = settings.beat;
}

TransferKind KindOf(const std::string& file, const SendSettings& settings) {
    if (settings.as == "edl") return TransferKind::Edl;
    if (settings.as == "list") return TransferKind::List;
    if (settings.as == "text") return TransferKind::Text;
    return KindForFile(file);
}

// The verb completes the sentence: 12 lines and "sent" print "12 lines sent". The caller can
// return the result as its exit status.
int StoppedByInterrupt(const CommandFrontEnd& frontEnd, const char* verb) {
    std::cerr << "pvzade: stopped by Ctrl-C: " << frontEnd.LinesInAll() << " lines " << verb << "\n";
    return ExitStatus::Interrupted;
}

bool ProgressWanted(bool quiet) { return !quiet && ErrorStreamIsTerminal(); }

// CLI11 keeps references, so settings must live until parsing is done. The defaults shown in the
// help are the values settings holds at this call.
void AddSendSettings(CLI::App& app, SendSettings& settings) {
    app.add_option("--as", settings.as, "send every FILE as this kind instead of by its extension")
        ->check(CLI::IsMember({"edl", "list", "text"}));
    app.add_option("--group", settings.group, "the group (\"Enter Group=\")")->capture_default_str();
    app.add_option("--tempo", settings.tempo, "the tempo (\"Enter Tempo BPM=\")")->capture_default_str();
    app.add_option("--beat", settings.beat, "the beat count (\"Enter Beat Count BT=\")")->capture_default_str();
}

// A null result means that the wire log could not be opened and the reason is already on stderr;
// callers must test for it before using the opener.
std::unique_ptr<SerialOpener> LineOpener(const std::string& wireLog) {
    std::unique_ptr<SerialOpener> opener = std::make_unique<SerialPortOpener>();
    if (wireLog.empty()) return opener;
    try {
        return WithWireLog(std::move(opener), wireLog);
    } catch (const PlatformError& failure) {
        std::cerr << "pvzade: cannot open the wire log " << wireLog << ": " << ErrorMessageText(failure.Number()) << "\n";
        return nullptr;
    }
}

void AddWaitOption(CLI::App& app, double& seconds) {
    app.add_option("--wait", seconds,
                   "wait up to SECONDS for a missing or held port, and for a line that went away to come back")
        ->check(CLI::Range(0.0, 86400.0));
}

void AddPortOptions(CLI::App& app, std::string& port, bool& quiet, std::string& wireLog) {
    app.add_option("--log", wireLog, "append every message on the line, both ways, to FILE (the wire log)");
    app.add_option("--port", port, "COM1, COM2, the device of the Parvane, or tcp:HOST:PORT / rfc2217:HOST:PORT");
    app.add_flag("-q,--quiet", quiet, "nothing on stderr but failures");
}

// The file itself is named by the state, so currentFile must be set beforehand; sendLogName
// matters only for an EDL.
void SendFile(ProgramState& state, TransferKind kind, const std::string& sendLogName) {
    switch (kind) {
    case TransferKind::Edl: SendEdl(state, sendLogName); break;
    case TransferKind::List: SendList(state); break;
    case TransferKind::Text: SendTimecodeText(state); break;
    }
}

}  // namespace pv
