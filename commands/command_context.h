// What every command without the screen shares: the platform it runs on,
// the files and the port named on its command line, the send settings, and
// the way each command declares itself to the command-line parser.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/parvane_settings.h"
#include "platform/backends.h"
#include "platform/terminal/headless_console.h"
#include "commands/command_front_end.h"
#include "vedoze/line_verdicts.h"
#include "vedoze/program_state.h"
#include "timelines/timeline_edl_writer.h"

namespace CLI {
class App;
}

namespace pv {

// A command declares its arguments and options on its parser and hands
// back what runs once the command line has been parsed.
using CommandBody = std::function<int()>;

CommandBody DeclareSend(CLI::App& app);
CommandBody DeclareFetch(CLI::App& app);
CommandBody DeclareKey(CLI::App& app);
CommandBody DeclareCheck(CLI::App& app);
CommandBody DeclarePorts(CLI::App& app);
CommandBody DeclareWatch(CLI::App& app);

// The platform of one command: the headless console, the given line, the
// system clock, and drive C: on the current directory.
class CommandPlatform {
public:
    CommandPlatform(const InterruptWatch& interrupts, std::unique_ptr<SerialOpener> serial);
    ~CommandPlatform();
    CommandPlatform(const CommandPlatform&) = delete;
    CommandPlatform& operator=(const CommandPlatform&) = delete;

    // Drive C: becomes the folder of the file, which is the current
    // directory of the transfer, as the episode folder is on the screen.
    void UseFolder(const std::filesystem::path& folder);
};

// A file named on the command line: the folder it lies in and its name there.
struct NamedFile {
    std::filesystem::path folder;
    std::string name;
};

// nullopt (and "Path not found" reported) when the folder is not there.
std::optional<NamedFile> Locate(const std::string& argument, CommandFrontEnd& frontEnd);

// "com1:", "com2:", a network line (tcp:HOST:PORT, rfc2217:HOST:PORT) or the
// absolute device path, with a colon, for any port word (port_words.h);
// raises PortWordError or PortProfileError for a word that names no port.
std::string PortNameFor(const std::string& port);

// "COM1, /dev/ttyS0" for "com1:", the device alone for a device path.
std::string PortAndDevice(const std::string& portName);

// The opener of the commands' ports: a com port left at its default device
// tells the user to name another with --port (OtherDeviceByPort).
inline const std::string OtherDeviceByPort = "name another with --port";
std::unique_ptr<SerialOpener> CommandPortOpener();

// Opens the port of the command; false (and the reason reported) when it
// cannot be. The front end learns the port and its device.
// failureStatus: the exit status a port that cannot be opened stands for
// (a line that went away and does not come back is 1, not 3).
bool OpenPort(ProgramState& state, const std::string& port, CommandFrontEnd& frontEnd,
              int failureStatus = ExitStatus::NoPort);

// The group, tempo and beat count of a send, and the kind it is sent as;
// the frame rate the lint checks against, and whether a warning refuses.
struct SendSettings {
    std::string as;
    std::string group{DefaultListLineSettings.group};
    std::string tempo{DefaultListLineSettings.tempo};
    std::string beat{DefaultListLineSettings.beatCount};
    std::string standard;
    bool strict = false;
    int track = 1;  // a timeline's video track
};
void AddSendSettings(CLI::App& app, SendSettings& settings);
// The words --standard takes, in the order of the Select Standard list.
std::vector<std::string> StandardWords();
// --group, --tempo and --beat, digits as the screen's fields take them.
void AddGroupTempoBeat(CLI::App& app, std::string& group, std::string& tempo, std::string& beat);
void ApplySettings(ProgramState& state, const SendSettings& settings);
// A --port that names a profile gives its standard, group, tempo and beat to
// the settings the command line leaves out (once the line is parsed).
void UsePortProfileSettings(CLI::App& app, SendSettings& settings, const std::string& port);
// A timeline goes as the EDL of its events.
TransferKind KindOf(const std::string& file, const SendSettings& settings);

// A timeline that is not an EDL (.otio, .xml, .fcpxml, or --as otio,
// xmeml, fcpxml): it goes as the EDL that `convert` writes of it.
bool IsTimelineArgument(const std::string& file, const SendSettings& settings);
// That EDL, with the clip of each line; nullopt, with the reason in why and
// the exit status in status, when the timeline cannot be read or holds no clip.
std::optional<TimelineEdl> TimelineAsEdl(const std::string& file, const TimelineOptions& options, std::string& why,
                                         int& status);
std::optional<TimelineEdl> TimelineAsEdl(const std::string& file, const SendSettings& settings, std::string& why,
                                         int& status);

// "--port", "--quiet" and "--log FILE" (the wire log), as the commands that use the line take them.
void AddPortOptions(CLI::App& app, std::string& port, bool& quiet, std::string& wireLog);

// "--wait SECONDS": how long send and fetch wait for a missing or held port
// at the start and for a line that went away to come back.
void AddWaitOption(CLI::App& app, double& seconds);

// What the commands that hold files' list lines against the Parvane (send,
// diff) are given: the files, how their lines are cut, the line, its wire
// log, --wait and -q.
struct FileTransferOptions {
    std::vector<std::string> files;
    SendSettings settings;
    std::string port;
    std::string wireLog;
    double wait = 0;
    bool quiet = false;
};
// FILE..., the list lines' settings, --port, -q, --wire-log and --wait; a
// named port's settings where the options leave them out.
void AddFileTransferOptions(CLI::App& app, FileTransferOptions& options, const std::string& filesHelp);

// The serial opener of a command, logging to the wire log when one is named;
// nullptr (and the reason on stderr) when the log cannot be opened.
std::unique_ptr<SerialOpener> LineOpener(const std::string& wireLog);

// One file sent on the installed platform: currentFile holds its DOS name
// on the drive, the settings are in state, and the EDL's send log goes to
// sendLogName.
void SendFile(ProgramState& state, TransferKind kind, const std::string& sendLogName);
// The same, its lines judged into the verdicts of the run (which have begun the file).
void SendFile(ProgramState& state, TransferKind kind, const std::string& sendLogName, LineVerdicts& verdicts);

// The progress line is drawn when it is wanted and stderr is a terminal.
bool ProgressWanted(bool quiet);

// The report of a command stopped by Ctrl-C, and its status.
int StoppedByInterrupt(CommandFrontEnd& frontEnd);

}  // namespace pv
