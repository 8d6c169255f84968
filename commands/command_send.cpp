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
#include "commands/list_read_back.h"
#include "vedoze/device_link.h"
#include "vedoze/line_verdicts.h"
#include "vedoze/list_link.h"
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

// What a send is asked to do besides sending.
struct SendOptions : FileTransferOptions {
    std::string log;
    bool verify = false;
    bool noVerify = false;
    bool replace = false;
    std::string keep;
};

// Standard input, kept whole so that --wait can send it again from where
// the line went away.
constexpr std::size_t StandardInputKept = 100u << 20;

std::optional<std::string> ReadAllOfStandardInput() {
    std::string text;
    char chunk[1 << 16];
    for (;;) {
        std::cin.read(chunk, sizeof chunk);
        const auto got = static_cast<std::size_t>(std::cin.gcount());
        if (text.size() + got > StandardInputKept) return std::nullopt;
        text.append(chunk, got);
        if (!std::cin) break;
    }
    return text;
}

// The line went away while the file was sent: its last verdict says so.
bool LineWentAway(const LineVerdicts& verdicts) {
    return verdicts.FileLinesSent() > 0 && verdicts.Lines().back().verdict == LineVerdict::LineLost;
}

// One file, with the reruns of --wait.
void SendOneFile(ProgramState& state, const SendOptions& options, TransferKind kind, const std::string& sendLog,
                 LineVerdicts& verdicts, const InterruptWatch& interrupts, CommandFrontEnd& frontEnd,
                 const TimelineEdl* timelineEdl) {
    std::optional<LintingFrontEnd> linting;
    if (kind == TransferKind::Edl) linting.emplace(frontEnd, options.settings.standard, timelineEdl);
    SendFile(state, kind, sendLog, verdicts);
    // --wait: a line that went away is waited for, and the file goes on
    // from its first list line whose verdict is not acknowledged.
    while (options.wait > 0 && LineWentAway(verdicts) && !interrupts.Interrupted() &&
           ReopenPort(state, options.port, options.wait, interrupts, frontEnd)) {
        frontEnd.Resumed();
        verdicts.RerunFile();
        SendFile(state, kind, sendLog, verdicts);
    }
}

// --replace: the list the Parvane holds now, kept in a new file; nullopt
// (and why reported) when it cannot be, and nothing has reached the device.
std::optional<std::string> KeepTheList(ProgramState& state, const SendOptions& options, CommandFrontEnd& frontEnd,
                                       const InterruptWatch& interrupts) {
    const std::string keep = options.keep.empty() ? DefaultKeepName() : options.keep;
    std::error_code ignored;
    if (fs::symlink_status(keep, ignored).type() != fs::file_type::not_found) {
        frontEnd.Say(keep + ": is there already, never replaced; --keep names another file for the Parvane's list",
                     ExitStatus::FileTrouble);
        return std::nullopt;
    }
    const auto list = ReadBackList(state, frontEnd, interrupts);
    if (!list) {
        frontEnd.Say("the Parvane's list was not cleared: it could not be kept first", ExitStatus::Failed);
        return std::nullopt;
    }
    std::string why;
    if (!WriteNewListFile(keep, *list, why)) {
        frontEnd.Say(keep + ": cannot be written (" + why + "); the Parvane's list was not cleared",
                     ExitStatus::FileTrouble);
        return std::nullopt;
    }
    return keep;
}

// Del-All and the lines of the first pass again, in order, as they went.
bool SendTheLinesAgain(ProgramState& state, LineVerdicts& verdicts, CommandFrontEnd& frontEnd) {
    const LineVerdicts first = verdicts;
    verdicts = LineVerdicts{};
    if (!MainStep([&] { SendCommand(state, CmdDeleteAll); })) return false;
    std::size_t file = first.Files().size();
    for (const JudgedLine& line : first.Lines()) {
        if (line.file != file) {
            file = line.file;
            verdicts.BeginFile(first.Files()[file]);
        }
        const auto verdict = SendAndJudgeListLine(state.deviceChannel, line.text, line.fileLine, verdicts, [] { return true; });
        if (verdict != LineVerdict::Acknowledged) {
            frontEnd.Say(first.Files()[file] + ":" + std::to_string(line.fileLine) + ": " + NoAnswerMessage +
                             " when it was sent again",
                         ExitStatus::Failed);
            return false;
        }
    }
    if (ListenForExtraAcks(state.deviceChannel, verdicts) > 0)
        frontEnd.Say(first.Files()[file] + ": " + LineVerdicts::ExtraAcksText(verdicts.ExtraAcknowledgements()),
                     ExitStatus::Done);
    return true;
}

// The read-back and its comparison; true when the Parvane holds the lines.
bool Verify(ProgramState& state, const LineVerdicts& verdicts, bool wholeList, CommandFrontEnd& frontEnd,
            const InterruptWatch& interrupts) {
    const auto list = ReadBackList(state, frontEnd, interrupts);
    return list && ReportDifferences(verdicts, *list, wholeList, frontEnd);
}

std::size_t CountOf(const LineVerdicts& verdicts, bool acknowledged) {
    if (!acknowledged) return verdicts.Lines().size();
    return verdicts.AcknowledgedLines().size();
}

int Send(const SendOptions& options) {
    const std::vector<std::string>& files = options.files;
    InterruptWatch interrupts;
    const bool progress = ProgressWanted(options.quiet);
    int strictStatus = 0;

    CommandFrontEnd frontEnd(std::cerr, progress, options.quiet);
    // Every file the run reads is one of its files before anything is
    // written: neither the wire log nor a send log may be one of them.
    ForgetRunFiles();
    for (const std::string& file : files) {
        std::error_code ignored;
        if (file != "-") AddRunInput(fs::absolute(file, ignored));
    }
    // Standard input is read whole first when the run may have to send it
    // again after the line came back.
    std::optional<std::string> standardInput;
    if (options.wait > 0 && std::count(files.begin(), files.end(), "-") > 0) {
        standardInput = ReadAllOfStandardInput();
        if (!standardInput) {
            frontEnd.Say("standard input is more than " + std::to_string(StandardInputKept >> 20) +
                             " MB, too much to keep for --wait; send it from a file",
                         ExitStatus::Usage);
            return ExitStatus::Usage;
        }
    }
    auto opener = LineOpener(options.wireLog);
    if (!opener) return ExitStatus::FileTrouble;
    // The line is not watched from outside: the verdicts say when it went away.
    CommandPlatform platform(interrupts, std::move(opener));
    if (options.wait > 0) frontEnd.WaitForLostLine();
    ProgramState state;
    ApplySettings(state, options.settings);
    if (!OpenPortWaiting(state, options.port, options.wait, interrupts, frontEnd)) return ExitStatus::NoPort;

    std::optional<std::string> kept;
    if (options.replace) {
        kept = KeepTheList(state, options, frontEnd, interrupts);
        if (!kept) return interrupts.Interrupted() ? StoppedByInterrupt(frontEnd) : frontEnd.Status();
        if (!MainStep([&] { SendCommand(state, CmdDeleteAll); })) {
            frontEnd.Say("the Parvane's list before is kept in " + *kept, ExitStatus::Failed);
            return frontEnd.Status();
        }
    }

    LineVerdicts verdicts;
    bool extraAcks = false;
    bool stopped = false;
    std::size_t next = 0;
    std::optional<TimelineEdl> timelineEdl;  // a timeline's EDL: the clips that a report of a line names
    for (; next < files.size() && !interrupts.Interrupted(); ++next) {
        const TransferKind kind = KindOf(files[next], options.settings);
        timelineEdl.reset();
        frontEnd.NameLinesWith({});
        if (options.settings.strict && !PassesStrictCheck(files[next], kind, options.settings, interrupts, strictStatus))
            continue;
        // The progress line goes by the bytes read of the file's size.
        frontEnd.BeginFile(ShownName(files[next]), kind, 0);
        if (files[next] == "-") {
            // Standard input, beside the current directory's send log.
            platform.UseFolder(fs::current_path());
            if (standardInput)
                ReadTextAs("-", *standardInput);
            else
                ReadStandardInputAs("-");
            state.currentFile = "-";
        } else {
            const auto located = Locate(files[next], frontEnd);
            if (!located) continue;
            if (IsTimelineArgument(files[next], options.settings)) {
                // The EDL of the timeline's events goes in its place.
                std::string why;
                int status = 0;
                timelineEdl = TimelineAsEdl(files[next], options.settings, why, status);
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
        if (kind == TransferKind::Edl) sendLog = SendLogFor(options.log, frontEnd);
        if (sendLog) {
            verdicts.BeginFile(ShownName(files[next]));
            SendOneFile(state, options, kind, *sendLog, verdicts, interrupts, frontEnd,
                        timelineEdl ? &*timelineEdl : nullptr);
        }
        ReadStandardInputAs("");  // a file named "-" later is a file
        ReadTextAs("", {});
        if (!sendLog) continue;
        frontEnd.EndFile();
        if (frontEnd.NoAnswer() || frontEnd.LineLost()) {
            stopped = true;
            ++next;
            break;
        }
        // More acknowledgements than lines: the count above is not to be
        // trusted, and only the Parvane's own list can say what it holds.
        if (const std::size_t extra = verdicts.ExtraAcknowledgements(); extra > 0) {
            extraAcks = true;
            std::string message = ShownName(files[next]) + ": " + LineVerdicts::ExtraAcksText(extra);
            if (options.noVerify) message += "; the count of acknowledged lines is wrong";
            // With the read-back to come it is no failure (and -q keeps it quiet).
            frontEnd.Say(message, options.noVerify ? ExitStatus::Failed : ExitStatus::Done);
        }
    }
    // After a stop, the files the run did not come to.
    for (; next < files.size(); ++next) frontEnd.NotSent(ShownName(files[next]));
    const auto keptNote = [&] {
        if (kept) frontEnd.Say("the Parvane's list before this run is kept in " + *kept, ExitStatus::Failed);
    };
    if (interrupts.Interrupted()) {
        const int status = StoppedByInterrupt(frontEnd);
        if (kept) Tell(std::cerr, "the Parvane's list before this run is kept in " + *kept);
        return status;
    }
    const bool verify = options.replace || (!options.noVerify && (options.verify || extraAcks));
    if (!verify || stopped) {
        if (stopped) keptNote();
        return std::max(frontEnd.Status(), strictStatus);
    }
    // The verification decides: its status is the run's.
    const int sendStatus = std::max(frontEnd.Status(), strictStatus);
    bool found = Verify(state, verdicts, options.replace, frontEnd, interrupts);
    if (!found && options.replace && !interrupts.Interrupted()) {
        frontEnd.Say("the Parvane's list is not the files': Del-All and the lines once more", ExitStatus::Done);
        found = SendTheLinesAgain(state, verdicts, frontEnd) && Verify(state, verdicts, true, frontEnd, interrupts);
    }
    if (interrupts.Interrupted()) return StoppedByInterrupt(frontEnd);
    if (!found) {
        keptNote();
        return ExitStatus::Failed;
    }
    if (!options.quiet) {
        std::string summary = std::to_string(CountOf(verdicts, true)) + " of " +
                              CountOfLines(CountOf(verdicts, false)) + " acknowledged and found on the Parvane";
        if (kept) summary += "; its list before is kept in " + *kept;
        Tell(std::cerr, summary);
    }
    return sendStatus;
}

}  // namespace

CommandBody DeclareSend(CLI::App& app) {
    auto options = std::make_shared<SendOptions>();
    app.description("Sends each FILE to the Parvane as the screen's transfer keys do: .EDL as an\n"
                    "EDL (logged into test.tmp beside it), .PV as a list, anything else as a\n"
                    "timecode text; every list line waits for its acknowledgement. - reads\n"
                    "standard input (give --as; its send log is test.tmp in the current folder).\n"
                    "With --strict each file is first checked as `pvzade check` does (so it is\n"
                    "read twice) and sent only when the check gives no warning. An ACK is only\n"
                    "a byte: --verify reads the Parvane's list back after the last file and\n"
                    "compares; a run that gets more ACKs than it sent lines does so by itself.");
    AddFileTransferOptions(app, *options, "the files to send, in turn (- for standard input)");
    app.add_option("--log", options->log, "the send log of an EDL goes to this file instead of test.tmp beside it");
    auto* verify = app.add_flag("--verify", options->verify,
                                "after the last file, read the Parvane's list back: the lines sent must be its last "
                                "lines, in order (exit 1 naming each difference)");
    auto* noVerify = app.add_flag("--no-verify", options->noVerify,
                                  "never read the list back, even after more ACKs than lines (then exit 1)");
    verify->excludes(noVerify);
    auto* replace = app.add_flag("--replace", options->replace,
                                 "make the Parvane hold exactly the FILEs: keep its list in a new file, Del-All, "
                                 "send, and verify the whole list (once more on a difference)");
    replace->excludes(noVerify);
    app.add_option("--keep", options->keep,
                   "with --replace, the new file the Parvane's list is kept in (default "
                   "parvane-YYYYMMDD-HHMMSS.pv here; never over an existing file)")
        ->needs(replace);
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
        return Send(*options);
    };
}

}  // namespace pv
