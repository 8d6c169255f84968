#include "commands/command_context.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/dos/output_file.h"
#include "platform/dos/text_file.h"
#include "platform/error_trap.h"
#include "platform/platform_error.h"
#include "platform/platform_services.h"
#include "platform/serial/serial_port.h"
#include "commands/command_check.h"
#include "commands/command_resume.h"
#include "vedoze/edl_lint.h"
#include "veziv1/error_messages.h"

namespace pv {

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
    // Looked at by the rule the send itself opens it by, nothing cut: a
    // refusal comes before a line goes out. The send log is replaced by
    // design: a file with other names (a hard link to the EDL too) gets a
    // new file of its own at the name.
    const OutputLook look = LookAtOutput(host, true);
    if (OutputRefused(look.verdict)) {
        std::string why = OutputRefusalText(look.verdict);
        if (look.verdict == OutputVerdict::Link) why = "a symbolic link stands there, never written through";
        else if (look.verdict == OutputVerdict::RunFile) why = "File already open (it is one of this run's files)";
        else if (look.verdict != OutputVerdict::ReadOnly) why = "it is no plain file";
        std::string message = "cannot write the send log " + host.filename().string() + " in " +
                              host.parent_path().string() + ": " + why;
        if (log.empty()) message += "; --log names another place";
        frontEnd.Report(message, ExitStatus::FileTrouble);
        return std::nullopt;
    }
    return name;
}

// A plain send of an EDL goes as it always has, and says on the way what
// the check says of its lines, one report a line: the trap's "Error type 5"
// of a short line is in that report, with its cause, in place of one
// report for each timecode the line lacks.
class LintingFrontEnd : public TransferFrontEnd {
public:
    // timeline: the EDL of a timeline being sent, whose clips name its lines.
    LintingFrontEnd(CommandFrontEnd& inner, const std::string& standard, const TimelineEdl* timeline)
        : inner_(inner), lint_(standard), timeline_(timeline), scope_(*this) {
        if (timeline_) lint_.NameLinesWith([timeline](std::size_t line) { return timeline->ClipOfLine(line); });
        Trap().SetMessageHandler([this](int number) {
            if (number == Failure::IllegalCall && shortSteps_ > 0) {
                --shortSteps_;  // the line's report has said it
                return;
            }
            inner_.ReportFailure(number);
        });
    }
    ~LintingFrontEnd() override {
        Trap().SetMessageHandler([&inner = inner_](int number) { inner.ReportFailure(number); });
    }
    LintingFrontEnd(const LintingFrontEnd&) = delete;
    LintingFrontEnd& operator=(const LintingFrontEnd&) = delete;

    void LineRead(const std::string& line) override {
        inner_.LineRead(line);
        ++lineNumber_;
        shortSteps_ = 0;
        std::optional<EdlCut> cut;
        if (IsEdlEventLine(line)) cut = CutEdlEvent(line);
        shortSteps_ = cut ? cut->shortSteps : 0;
        std::string cause = lint_.Line(line, lineNumber_, cut ? &*cut : nullptr);
        const bool failure = EdlLint::IsSendReport(cause);
        // What a timeline's EDL cannot say exactly (a cut between two frames of the timecode).
        if (timeline_ && cut) cause = timeline_->WithNote(lineNumber_, std::move(cause));
        if (cause.empty()) return;
        inner_.Report(Graded(cause, failure), failure ? ExitStatus::Failed : ExitStatus::Done);
    }
    void Ended(const std::string& message) override { inner_.Ended(message); }
    void FileProgress(std::uint64_t bytesRead, std::uint64_t bytesTotal) override {
        inner_.FileProgress(bytesRead, bytesTotal);
    }
    void LineAnswered(bool acknowledged) override { inner_.LineAnswered(acknowledged); }
    void LinesStored(std::size_t count) override { inner_.LinesStored(count); }

private:
    CommandFrontEnd& inner_;
    EdlLint lint_;
    const TimelineEdl* timeline_;
    std::size_t lineNumber_ = 0;
    int shortSteps_ = 0;
    TransferFrontEndScope scope_;
};

// With --strict a file goes only when its check gives no warning at all
// (the check reads it once, the send once more).
bool PassesStrictCheck(const std::string& file, TransferKind kind, const SendSettings& settings,
                       const InterruptWatch& interrupts, int& status) {
    CheckOutput output{nullptr, std::cerr, false, false};
    const CheckResult result = CheckFile(file, kind, settings, interrupts, output);
    if (result.warnings == 0 && result.status == 0) return true;
    Tell(std::cerr, ShownName(file) + ": not sent (--strict): " + std::to_string(result.warnings) +
                        (result.warnings == 1 ? " warning" : " warnings"));
    status = std::max({status, result.status, ExitStatus::Failed});
    return false;
}

int Send(const std::vector<std::string>& files, const SendSettings& settings, const std::string& port,
         const std::string& wireLog, double wait, bool quiet, const std::string& log) {
    InterruptWatch interrupts;
    const bool progress = ProgressWanted(quiet);
    int strictStatus = 0;

    CommandFrontEnd frontEnd(std::cerr, progress, quiet);
    // Every file the run reads is one of its files before anything is
    // written: neither the wire log nor a send log may be one of them.
    ForgetRunFiles();
    for (const std::string& file : files) {
        std::error_code ignored;
        if (file != "-") AddRunInput(fs::absolute(file, ignored));
    }
    auto opener = LineOpener(wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    CommandPlatform platform(interrupts, std::move(opener));
    ResumePoint resume;
    WaitForTheLine(resume, wait, frontEnd, true);
    ProgramState state;
    ApplySettings(state, settings);
    if (!OpenPortWaiting(state, port, wait, interrupts, frontEnd)) return ExitStatus::NoPort;
    std::size_t next = 0;
    std::optional<TimelineEdl> timelineEdl;  // a timeline's EDL: the clips that a report of a line names
    for (; next < files.size() && !interrupts.Interrupted(); ++next) {
        const TransferKind kind = KindOf(files[next], settings);
        timelineEdl.reset();
        frontEnd.NameLinesWith({});
        if (settings.strict && !PassesStrictCheck(files[next], kind, settings, interrupts, strictStatus)) continue;
        // The progress line goes by the bytes read of the file's size.
        frontEnd.BeginFile(ShownName(files[next]), kind, 0);
        if (files[next] == "-") {
            // Standard input, beside the current directory's send log.
            platform.UseFolder(fs::current_path());
            ReadStandardInputAs("-");
            state.currentFile = "-";
        } else {
            const auto located = Locate(files[next], frontEnd);
            if (!located) continue;
            if (IsTimelineArgument(files[next], settings)) {
                // The EDL of the timeline's events goes in its place.
                std::string why;
                int status = 0;
                timelineEdl = TimelineAsEdl(files[next], settings, why, status);
                if (!timelineEdl) {
                    frontEnd.Report(why, status);
                    continue;
                }
                ReadTextAs(located->name, std::move(timelineEdl->text));
                frontEnd.NameLinesWith([&edl = *timelineEdl](std::size_t line) { return edl.PlaceOfLine(line); });
            }
            platform.UseFolder(located->folder);
            state.currentFile = located->name;
        }
        std::optional<std::string> sendLog = "test.tmp";
        if (kind == TransferKind::Edl) sendLog = SendLogFor(log, frontEnd);
        if (sendLog) {
            std::optional<LintingFrontEnd> linting;
            if (kind == TransferKind::Edl)
                linting.emplace(frontEnd, settings.standard, timelineEdl ? &*timelineEdl : nullptr);
            resume.Reset();
            SendFile(state, kind, *sendLog);
            // --wait: a line that went away is waited for, and the file goes on
            // from its first list line that was not acknowledged (standard
            // input cannot be read a second time).
            while (resume.lineLost && files[next] != "-" && !interrupts.Interrupted() &&
                   ReopenPort(state, port, wait, interrupts, frontEnd)) {
                frontEnd.Resumed();
                resume.Rerun();
                SendFile(state, kind, *sendLog);
            }
        }
        ReadStandardInputAs("");  // a file named "-" later is a file
        ReadTextAs("", {});
        if (!sendLog) continue;
        frontEnd.EndFile();
        if (frontEnd.NoAnswer() || frontEnd.LineLost()) {
            ++next;
            break;
        }
    }
    // After a stop, the files the run did not come to.
    for (; next < files.size(); ++next) frontEnd.NotSent(ShownName(files[next]));
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd);
    return std::max(frontEnd.Status(), strictStatus);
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
        std::string log;
    };
    auto options = std::make_shared<Options>();
    app.description("Sends each FILE to the Parvane as the screen's transfer keys do: .EDL as an\n"
                    "EDL (logged into test.tmp beside it), .PV as a list, anything else as a\n"
                    "timecode text; every list line waits for its acknowledgement. - reads\n"
                    "standard input (give --as; its send log is test.tmp in the current folder).\n"
                    "With --strict each file is first checked as `pvzade check` does (so it is\n"
                    "read twice) and sent only when the check gives no warning.");
    app.add_option("FILE", options->files, "the files to send, in turn (- for standard input)")->required();
    AddSendSettings(app, options->settings);
    AddPortOptions(app, options->port, options->quiet, options->wireLog);
    AddWaitOption(app, options->wait);
    UsePortProfileSettings(app, options->settings, options->port);
    app.add_option("--log", options->log, "the send log of an EDL goes to this file instead of test.tmp beside it");
    return [options] {
        const auto stdinCount = std::count(options->files.begin(), options->files.end(), "-");
        if (stdinCount > 0 && IsTimelineArgument("-", options->settings)) {
            Tell(std::cerr, "send: a timeline is read from its file, not from - (standard input)");
            return ExitStatus::Usage;
        }
        if (stdinCount > 0 && options->settings.as.empty()) {
            Tell(std::cerr, "send: - (standard input) needs --as edl|list|text");
            return ExitStatus::Usage;
        }
        if (stdinCount > 0 && (stdinCount > 1 || options->settings.strict)) {
            Tell(std::cerr, "send: - (standard input) can be read only once (and --strict reads twice)");
            return ExitStatus::Usage;
        }
        return Send(options->files, options->settings, options->port, options->wireLog, options->wait, options->quiet,
                    options->log);
    };
}

}  // namespace pv
