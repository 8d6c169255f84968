#include "vedoze/script_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>

#include "platform/dos/dos_text.h"
#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "vedoze/downloads.h"
#include "vedoze/headless_console.h"
#include "vedoze/list_link.h"
#include "vedoze/upload.h"
#include "veziv1/error_messages.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The progress line is redrawn at most this often.
constexpr auto ProgressInterval = std::chrono::milliseconds(100);

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// ---------------------------------------------------------------- the line as the commands see it

// Passes everything on and tells the front end what went by: each list line
// sent, and after an upload request each line received.
class CountingDevice : public SerialDevice {
public:
    CountingDevice(std::unique_ptr<SerialDevice> inner, CommandFrontEnd& frontEnd)
        : inner_(std::move(inner)), frontEnd_(frontEnd) {}
    void Send(const std::string& bytes) override {
        inner_->Send(bytes);
        if (bytes.empty()) return;
        const auto code = static_cast<unsigned char>(bytes[0]);
        if (code == CmdListLine) frontEnd_.ListLineSent();
        if (code == CmdUploadRequest) receiving_ = true;
    }
    std::size_t BytesWaiting() override { return inner_->BytesWaiting(); }
    std::string Receive(std::size_t count) override {
        std::string bytes = inner_->Receive(count);
        if (receiving_) frontEnd_.LinesReceived(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), CR)));
        return bytes;
    }
    int WaitHandle() const override { return inner_->WaitHandle(); }
    std::size_t Stored() override { return inner_->Stored(); }
    void NoteReadable() override { inner_->NoteReadable(); }

private:
    std::unique_ptr<SerialDevice> inner_;
    CommandFrontEnd& frontEnd_;
    bool receiving_ = false;
};

class CountingOpener : public SerialOpener {
public:
    CountingOpener(std::unique_ptr<SerialOpener> inner, CommandFrontEnd& frontEnd)
        : inner_(std::move(inner)), frontEnd_(frontEnd) {}
    std::unique_ptr<SerialDevice> Open(const std::string& portAndSettings, int blockLength) override {
        return std::make_unique<CountingDevice>(inner_->Open(portAndSettings, blockLength), frontEnd_);
    }

private:
    std::unique_ptr<SerialOpener> inner_;
    CommandFrontEnd& frontEnd_;
};

// The Parvane of `check`: acknowledges every list line at once and keeps its text.
class RecordingDevice : public SerialDevice {
public:
    explicit RecordingDevice(std::vector<std::string>& lines) : lines_(lines) {}
    void Send(const std::string& bytes) override {
        if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != CmdListLine) return;
        lines_.push_back(bytes.substr(1, bytes.size() - 3));  // without 177 and CR LF
        waiting_ += ACK;
    }
    std::size_t BytesWaiting() override { return waiting_.size(); }
    std::string Receive(std::size_t count) override {
        std::string bytes = waiting_.substr(0, count);
        waiting_.erase(0, bytes.size());
        return bytes;
    }
    int WaitHandle() const override { return -1; }

private:
    std::vector<std::string>& lines_;
    std::string waiting_;
};

class RecordingOpener : public SerialOpener {
public:
    explicit RecordingOpener(std::vector<std::string>& lines) : lines_(lines) {}
    std::unique_ptr<SerialDevice> Open(const std::string&, int) override {
        return std::make_unique<RecordingDevice>(lines_);
    }

private:
    std::vector<std::string>& lines_;
};

// ---------------------------------------------------------------- the platform of one command

class CommandPlatform {
public:
    CommandPlatform(const InterruptWatch& interrupts, std::unique_ptr<SerialOpener> serial) {
        PlatformBackends backends;
        backends.console = std::make_unique<HeadlessConsole>(interrupts);
        backends.serial = std::move(serial);
        backends.clock = MakeSystemClock();
        backends.drive = std::make_unique<DosDrive>(fs::current_path());
        InstallPlatform(std::move(backends));
        Trap().Reset();
        Trap().ArmMainTrap();
    }
    ~CommandPlatform() {
        UninstallPlatform();
        Trap().Reset();
    }
    CommandPlatform(const CommandPlatform&) = delete;
    CommandPlatform& operator=(const CommandPlatform&) = delete;

    // Drive C: becomes the folder of the file, which is the current
    // directory of the transfer, as the episode folder is on the screen.
    void UseFolder(const fs::path& folder) { Backends().drive = std::make_unique<DosDrive>(folder); }
};

// A file named on the command line: the folder it lies in and its name there.
struct NamedFile {
    fs::path folder;
    std::string name;
};

std::optional<NamedFile> Locate(const std::string& argument, CommandFrontEnd& frontEnd) {
    std::error_code error;
    const fs::path path = fs::absolute(argument, error);
    NamedFile file{path.parent_path(), path.filename().string()};
    if (error || file.name.empty() || !fs::is_directory(file.folder, error)) {
        frontEnd.ReportFailure(Failure::PathNotFound);
        return std::nullopt;
    }
    return file;
}

std::string PortNameFor(const std::string& port) {
    if (port.empty()) return "com1:";
    const std::string lowered = LowerAscii(port);
    if (lowered == "com1" || lowered == "com2" || lowered == "com1:" || lowered == "com2:")
        return lowered.substr(0, 4) + ":";
    std::error_code ignored;
    return fs::absolute(port, ignored).string() + ":";
}

// Opens the port of the command; false (and the reason on stderr) when it cannot be.
bool OpenPort(ProgramState& state, const std::string& port) {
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

struct SendSettings {
    std::string as;
    std::string group = "01";
    std::string tempo = "080";
    std::string beat = "04";
};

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

// The list lines each file gives, without a device: what `check` prints,
// and the totals of the progress line. The EDL's send log goes to a private
// scratch folder, not beside the file.
int CheckFiles(const std::vector<std::string>& files, const SendSettings& settings, const InterruptWatch& interrupts,
               std::ostream& out, std::ostream& errors, std::vector<std::size_t>& totals) {
    std::string scratchTemplate = (fs::temp_directory_path() / "pvzade-check-XXXXXX").string();
    if (!::mkdtemp(scratchTemplate.data())) {
        errors << "pvzade: no scratch folder for the send log: " << std::strerror(errno) << "\n";
        return ExitStatus::FileTrouble;
    }
    const fs::path scratch = scratchTemplate;
    int status = 0;
    {
        std::vector<std::string> lines;
        CommandPlatform platform(interrupts, std::make_unique<RecordingOpener>(lines));
        ProgramState state;
        ApplySettings(state, settings);
        state.portName = "com1:";
        OpenDeviceChannel(state);
        CommandFrontEnd frontEnd(errors, false, true);
        for (const std::string& file : files) {
            lines.clear();
            if (interrupts.Interrupted()) break;
            const TransferKind kind = KindOf(file, settings);
            frontEnd.BeginFile(file, kind, 0);
            if (const auto located = Locate(file, frontEnd)) {
                platform.UseFolder(located->folder);
                Backends().drive->MapDrive('Z', scratch);
                state.currentFile = located->name;
                SendFile(state, kind, "Z:\\test.tmp");
            }
            for (const std::string& line : lines) out << line << '\n';
            totals.push_back(lines.size());
        }
        status = frontEnd.Status();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}

int StoppedByInterrupt(const CommandFrontEnd& frontEnd, const char* verb) {
    std::cerr << "pvzade: stopped by Ctrl-C: " << frontEnd.LinesInAll() << " lines " << verb << "\n";
    return ExitStatus::Interrupted;
}

bool ProgressWanted(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

int Send(const std::vector<std::string>& files, const SendSettings& settings, const std::string& port, bool quiet) {
    InterruptWatch interrupts;
    const bool progress = ProgressWanted(quiet);
    std::vector<std::size_t> totals;
    if (progress) {
        std::ostream nowhere(nullptr);
        CheckFiles(files, settings, interrupts, nowhere, nowhere, totals);
    }
    totals.resize(files.size(), 0);

    CommandFrontEnd frontEnd(std::cerr, progress, quiet);
    CommandPlatform platform(interrupts, std::make_unique<SerialPortOpener>());
    CountLinesOnTheLine(frontEnd);
    ProgramState state;
    ApplySettings(state, settings);
    if (!OpenPort(state, port)) return ExitStatus::NoPort;
    for (std::size_t i = 0; i < files.size() && !interrupts.Interrupted(); ++i) {
        const TransferKind kind = KindOf(files[i], settings);
        frontEnd.BeginFile(files[i], kind, totals[i]);
        const auto located = Locate(files[i], frontEnd);
        if (!located) continue;
        platform.UseFolder(located->folder);
        state.currentFile = located->name;
        SendFile(state, kind, "test.tmp");
        frontEnd.EndFile("sent");
        if (frontEnd.NoAnswer()) break;
    }
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd, "sent");
    return frontEnd.Status();
}

int Fetch(const std::string& file, const std::string& port, bool force, bool quiet) {
    InterruptWatch interrupts;
    std::string named = file;
    if (fs::path(named).filename().string().find('.') == std::string::npos) named += ".pv";

    CommandFrontEnd frontEnd(std::cerr, ProgressWanted(quiet), quiet);
    CommandPlatform platform(interrupts, std::make_unique<SerialPortOpener>());
    CountLinesOnTheLine(frontEnd);
    frontEnd.BeginFile(named, TransferKind::List, 0);
    const auto located = Locate(named, frontEnd);
    if (!located) return frontEnd.Status();
    platform.UseFolder(located->folder);

    // The name as the drive resolves it: a file that differs only in case
    // is the same file here, as it is for the screen's upload.
    fs::path target;
    if (!MainStep([&] { target = Drive().HostPath(located->name); })) return frontEnd.Status();
    std::error_code error;
    const fs::file_status standing = fs::symlink_status(target, error);
    const bool exists = fs::exists(standing);
    if (exists && !force) {
        frontEnd.Report(fs::is_symlink(standing) ? "is a symbolic link; --force replaces the link"
                                                 : "exists; --force replaces it",
                        ExitStatus::FileTrouble);
        return frontEnd.Status();
    }

    ProgramState state;
    if (!OpenPort(state, port)) return ExitStatus::NoPort;
    // The link itself goes, never what it points to.
    if (exists && !fs::remove(target, error)) {
        frontEnd.Report(std::string("cannot be replaced: ") + error.message(), ExitStatus::FileTrouble);
        return frontEnd.Status();
    }
    state.currentFile = located->name;
    FetchList(state, located->name);
    frontEnd.EndFile("received");
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd, "received");
    return frontEnd.Status();
}

int SendKeys(const std::vector<std::string>& names, const std::string& port, bool quiet) {
    std::string badWord;
    const auto commands = ParseKeyCommands(names, badWord);
    if (!commands) {
        std::cerr << "pvzade key: unknown command name '" << badWord << "'\nRun with --help for the names.\n";
        return ExitStatus::Usage;
    }
    InterruptWatch interrupts;
    CommandFrontEnd frontEnd(std::cerr, false, quiet);
    CommandPlatform platform(interrupts, std::make_unique<SerialPortOpener>());
    ProgramState state;
    if (!OpenPort(state, port)) return ExitStatus::NoPort;
    for (const KeyCommand& command : *commands) {
        if (!MainStep([&] { SendKeyCommand(state, command); })) break;
    }
    return frontEnd.Status();
}

const char* const Footer =
    "Exit status: 0 all done; 1 the Parvane did not answer, a line was reported or\n"
    "the line went away; 2 usage; 3 the port cannot be opened; 4 a file cannot be\n"
    "read or written; 130 stopped by Ctrl-C (after the line in flight).\n"
    "The port: --port COM1, COM2 or a device path; without it COM1, whose device\n"
    "is PVZADE_COM1 (default /dev/ttyS0); COM2's is PVZADE_COM2 (/dev/ttyS1).\n";

void AddSendSettings(CLI::App& app, SendSettings& settings) {
    app.add_option("--as", settings.as, "send every FILE as this kind instead of by its extension")
        ->check(CLI::IsMember({"edl", "list", "text"}));
    app.add_option("--group", settings.group, "the group (\"Enter Group=\")")->capture_default_str();
    app.add_option("--tempo", settings.tempo, "the tempo (\"Enter Tempo BPM=\")")->capture_default_str();
    app.add_option("--beat", settings.beat, "the beat count (\"Enter Beat Count BT=\")")->capture_default_str();
}

}  // namespace

// ---------------------------------------------------------------- kinds, failures, keys

TransferKind KindForFile(const std::string& name) {
    const std::string extension = LowerAscii(fs::path(name).extension().string());
    if (extension == ".edl") return TransferKind::Edl;
    if (extension == ".pv") return TransferKind::List;
    return TransferKind::Text;
}

int StatusForFailure(int number) {
    switch (number) {
    case Failure::FileNotFound:
    case Failure::BadFileMode:
    case Failure::FileAlreadyOpen:
    case Failure::FileAlreadyExists:
    case Failure::DiskFull:
    case Failure::InputPastEnd:
    case Failure::BadFileName:
    case Failure::TooManyFiles:
    case Failure::PermissionDenied:
    case Failure::DiskNotReady:
    case Failure::DiskMediaError:
    case Failure::PathFileAccessError:
    case Failure::PathNotFound:
        return ExitStatus::FileTrouble;
    default:
        return ExitStatus::Failed;
    }
}

std::optional<std::vector<KeyCommand>> ParseKeyCommands(const std::vector<std::string>& words, std::string& badWord) {
    // The entries of the Select Standard list, in its order.
    static const std::vector<std::string> standards{"25", "30", "24", "drop"};
    std::vector<KeyCommand> commands;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string word = LowerAscii(words[i]);
        if (word == "standard") {
            const std::string which = i + 1 < words.size() ? LowerAscii(words[i + 1]) : "";
            const auto entry = std::find(standards.begin(), standards.end(), which);
            if (entry == standards.end()) {
                badWord = "standard " + (i + 1 < words.size() ? words[i + 1] : std::string());
                return std::nullopt;
            }
            commands.push_back({CmdStandard, static_cast<int>(entry - standards.begin()) + 1});
            ++i;
            continue;
        }
        // The remote-control keys by their words; the upload request is
        // fetch's own, since its answer must be read.
        const auto named = std::find_if(RemoteCommands.begin(), RemoteCommands.end(), [&](const CommandWord& row) {
            return row.word == word && row.code != CmdUploadRequest;
        });
        if (named == RemoteCommands.end()) {
            badWord = words[i];
            return std::nullopt;
        }
        commands.push_back({named->code});
    }
    return commands;
}

void SendKeyCommand(ProgramState& state, const KeyCommand& command) {
    if (command.code == CmdStandard)
        SendStandard(state, command.standardChoice);
    else
        SendCommand(state, command.code);
}

// ---------------------------------------------------------------- the front end

CommandFrontEnd::CommandFrontEnd(std::ostream& errors, bool progressLine, bool quiet)
    : errors_(errors), progressLine_(progressLine), quiet_(quiet), scope_(*this) {
    Trap().SetMessageHandler([this](int number) { ReportFailure(number); });
}

CommandFrontEnd::~CommandFrontEnd() {
    ClearProgress();
    Trap().SetMessageHandler(nullptr);
}

void CommandFrontEnd::BeginFile(const std::string& shownName, TransferKind kind, std::size_t total) {
    file_ = shownName;
    kind_ = kind;
    total_ = total;
    lineNumber_ = 0;
    lines_ = 0;
    started_ = SteadyClock::now();
    noAnswer_ = false;
    ShowProgress(true);
}

void CommandFrontEnd::EndFile(const char* verb) {
    ClearProgress();
    if (quiet_) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", SecondsSince(started_));
    errors_ << file_ << ": " << lines_ << " lines " << verb << " in " << seconds << " s\n" << std::flush;
}

void CommandFrontEnd::LineRead(const std::string& line) {
    ++lineNumber_;
    // The screen shows "No Code" under a timecode that breaks off at a letter.
    if (kind_ == TransferKind::Text && ScanTimecode(line).noCode) Report("No Code", ExitStatus::Failed);
}

void CommandFrontEnd::Ended(const std::string& message) {
    if (message != NoAnswerMessage) return;
    noAnswer_ = true;
    Report(message, ExitStatus::Failed);
}

void CommandFrontEnd::ListLineSent() {
    ++lines_;
    ++linesInAll_;
    ShowProgress(false);
}

void CommandFrontEnd::LinesReceived(std::size_t count) {
    if (count == 0) return;
    lines_ += count;
    linesInAll_ += count;
    ShowProgress(false);
}

void CommandFrontEnd::Report(const std::string& message, int status) {
    ClearProgress();
    errors_ << "pvzade: ";
    if (!file_.empty()) {
        errors_ << file_ << ":";
        if (lineNumber_ > 0) errors_ << lineNumber_ << ":";
        errors_ << " ";
    }
    errors_ << message << "\n" << std::flush;
    status_ = std::max(status_, status);
}

void CommandFrontEnd::ReportFailure(int number) { Report(ErrorMessageText(number), StatusForFailure(number)); }

void CommandFrontEnd::ShowProgress(bool force) {
    if (!progressLine_) return;
    const auto now = SteadyClock::now();
    if (!force && now - shown_ < ProgressInterval) return;
    shown_ = now;
    const double elapsed = SecondsSince(started_);
    const double rate = elapsed > 0 ? static_cast<double>(lines_) / elapsed : 0.0;
    char text[160];
    if (total_ > 0) {
        const double left = rate > 0 ? static_cast<double>(total_ > lines_ ? total_ - lines_ : 0) / rate : 0.0;
        std::snprintf(text, sizeof text, "%zu of %zu lines, %.0f lines/s, %.0f s left", lines_, total_, rate, left);
    } else {
        std::snprintf(text, sizeof text, "%zu lines, %.0f lines/s", lines_, rate);
    }
    errors_ << "\r" << file_ << ": " << text << "\x1b[K" << std::flush;
    progressShown_ = true;
}

void CommandFrontEnd::ClearProgress() {
    if (!progressShown_) return;
    errors_ << "\r\x1b[K" << std::flush;
    progressShown_ = false;
}

// ---------------------------------------------------------------- the transfers

void CountLinesOnTheLine(CommandFrontEnd& frontEnd) {
    Backends().serial = std::make_unique<CountingOpener>(std::move(Backends().serial), frontEnd);
}

void SendFile(ProgramState& state, TransferKind kind, const std::string& sendLogName) {
    switch (kind) {
    case TransferKind::Edl: SendEdl(state, sendLogName); break;
    case TransferKind::List: SendList(state); break;
    case TransferKind::Text: SendTimecodeText(state); break;
    }
}

std::optional<int> RunScriptCommand(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string command = argv[1];
    if (command != "send" && command != "fetch" && command != "key" && command != "check") return std::nullopt;

    CLI::App app;
    app.name("pvzade " + command);
    app.footer(Footer);
    std::vector<std::string> words;
    SendSettings settings;
    std::string port;
    bool quiet = false;
    bool force = false;
    auto addPort = [&] {
        app.add_option("--port", port, "COM1, COM2 or the device of the Parvane");
        app.add_flag("-q,--quiet", quiet, "nothing on stderr but failures");
    };
    if (command == "send") {
        app.description("Sends each FILE to the Parvane as the screen's transfer keys do: .EDL as an\n"
                        "EDL (logged into test.tmp beside it), .PV as a list, anything else as a\n"
                        "timecode text; every list line waits for its acknowledgement.");
        app.add_option("FILE", words, "the files to send, in turn")->required();
        AddSendSettings(app, settings);
        addPort();
    } else if (command == "fetch") {
        app.description("Fetches the Parvane's list into FILE (.pv added to a name without an\n"
                        "extension), until the Parvane ends it or Ctrl-C.");
        app.add_option("FILE", words, "the file to write")->required()->expected(1);
        app.add_flag("-f,--force", force, "replace an existing FILE (a link is replaced, not its target)");
        addPort();
    } else if (command == "key") {
        app.description("Sends remote-control commands, in turn: space plus minus up down delete\n"
                        "wipe-on wipe-off data-on data-off delete-all, standard 25|30|24|drop.");
        app.add_option("NAME", words, "the commands")->required();
        addPort();
    } else {
        app.description("Prints on stdout the list lines a send of each FILE would put on the wire\n"
                        "(without the command byte and CR LF), and on stderr each line a send would\n"
                        "report. No device is used.");
        app.add_option("FILE", words, "the files to check")->required();
        AddSendSettings(app, settings);
    }
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? ExitStatus::Done : ExitStatus::Usage;
    }

    try {
        if (command == "send") return Send(words, settings, port, quiet);
        if (command == "fetch") return Fetch(words.front(), port, force, quiet);
        if (command == "key") return SendKeys(words, port, quiet);
        InterruptWatch interrupts;
        std::vector<std::size_t> totals;
        const int status = CheckFiles(words, settings, interrupts, std::cout, std::cerr, totals);
        std::cout.flush();
        return interrupts.Interrupted() ? ExitStatus::Interrupted : status;
    } catch (const std::exception& failure) {
        std::cerr << "pvzade " << command << ": " << failure.what() << "\n";
        return ExitStatus::Failed;
    }
}

}  // namespace pv
