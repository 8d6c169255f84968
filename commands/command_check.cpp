#include "commands/command_check.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "platform/dos/text_file.h"
#include "platform/platform_error.h"
#include "vedoze/downloads.h"
#include "vedoze/edl_lint.h"
#include "vedoze/edl_parser.h"
#include "veziv1/error_messages.h"

namespace pv {

namespace {

// Text gathered and handed on in large pieces.
class Buffered {
public:
    explicit Buffered(std::ostream* stream) : stream_(stream) {}
    ~Buffered() { Flush(); }
    Buffered(const Buffered&) = delete;
    Buffered& operator=(const Buffered&) = delete;
    std::string& Text() { return text_; }
    void LineDone() {
        if (text_.size() >= 1 << 16) Flush();
    }
    // A whole line, never split between two writes, which stay within the
    // size a pipe takes at once (PIPE_BUF, 4096 on Linux).
    void AddLine(std::string_view line) {
        constexpr std::size_t AtOnce = 4096;
        if (text_.size() + line.size() > AtOnce) Flush();
        text_ += line;
    }
    void Flush() {
        if (stream_ && !text_.empty()) stream_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    std::ostream* stream_;
    std::string text_;
};

// One file's run: its lines on the way out and its reports.
class FileCheck {
public:
    FileCheck(const std::string& argument, const SendSettings& settings, CheckOutput& output)
        : name_(Printable(ShownName(argument))),
          output_(output),
          lines_(output.lines),
          reports_(&output.reports),
          strict_(settings.strict) {
        ApplySettings(state_, settings);
        if (output.prefixWithName) prefix_ = name_ + ":";
    }

    void ListLine(std::string_view eventNumber, std::string_view timecode) {
        if (!output_.lines) return;
        std::string& text = lines_.Text();
        text += prefix_;
        if (output_.linesToTerminal) {
            std::string line;
            AppendListLine(line, state_, eventNumber, timecode);
            text += Printable(line);
        } else {
            AppendListLine(text, state_, eventNumber, timecode);
        }
        text += '\n';
        lines_.LineDone();
    }
    void PlainLine(std::string_view line) {
        if (!output_.lines) return;
        std::string& text = lines_.Text();
        text += prefix_;
        text += output_.linesToTerminal ? Printable(line) : std::string(line);
        text += '\n';
        lines_.LineDone();
    }
    // sendReports: the send reports the line too; else it is a lint finding,
    // which only --strict counts as a failure (and then is an error).
    void Warning(std::size_t lineNumber, const std::string& cause, bool sendReports) {
        const bool failure = sendReports || strict_;
        LineReport(lineNumber, Graded(cause, failure));
        if (failure) result_.status = std::max(result_.status, ExitStatus::Failed);
    }
    // The file as a whole cannot be checked, for the reason given.
    void Trouble(const std::string& why, int status) {
        FileReport(Printable(why));
        result_.status = std::max(result_.status, status);
    }
    // A failure of the file as a whole (lineNumber 0), or at one of its lines.
    void Failure(std::size_t lineNumber, int number) {
        if (lineNumber == 0)
            FileReport(ErrorMessageText(number));
        else
            LineReport(lineNumber, Graded(ErrorMessageText(number), true));
        result_.status = std::max(result_.status, StatusForFailure(number));
    }
    const ProgramState& State() const { return state_; }
    // A timeline's EDL, made in memory: its lines are named by their clips.
    void NameLinesBy(const TimelineEdl* edl) { edl_ = edl; }
    CheckResult Result() {
        lines_.Flush();
        reports_.Flush();
        output_.reports.flush();
        return result_;
    }

private:
    // How a report names a line: "cut.edl:12", or for a timeline's EDL
    // `cut.xml: event 12 (clip "A012_C004")`.
    std::string Where(std::size_t lineNumber) const {
        if (edl_) return name_ + ": " + Printable(edl_->PlaceOfLine(lineNumber));
        return name_ + ":" + std::to_string(lineNumber);
    }
    // "pvzade: FILE:LINE: grade: cause", as the send reports it.
    void LineReport(std::size_t lineNumber, const std::string& graded) {
        std::string where = Where(lineNumber);
        where += ": ";
        where += graded;
        Report(where);
    }
    void FileReport(const std::string& message) { Report(name_ + ": " + message); }
    void Report(std::string_view message) {
        std::string line;
        AddMessage(line, message);
        reports_.AddLine(line);
        ++result_.warnings;
    }

    std::string name_;
    std::string prefix_;
    const TimelineEdl* edl_ = nullptr;
    CheckOutput& output_;
    Buffered lines_;
    Buffered reports_;  // stderr: gathered as the lines are
    bool strict_;
    ProgramState state_;
    CheckResult result_;
};

// Every line of the file to perLine(line, number) until it gives false.
// A text made in memory (a timeline's EDL) stands in for the file when given.
template <class PerLine>
void EachLine(const std::string& argument, const std::string* text, const InterruptWatch& interrupts,
              FileCheck& check, PerLine&& perLine) {
    std::unique_ptr<TextFile> file;
    try {
        file = text ? TextFile::FromText(*text)
                    : argument == "-" ? TextFile::StandardInput() : TextFile::Open(argument, FileMode::Input);
    } catch (const PlatformError& failure) {
        // As the send finds it: a folder that is not there is "Path not found".
        std::error_code error;
        const bool folderThere = std::filesystem::is_directory(
            std::filesystem::absolute(argument, error).parent_path(), error);
        check.Failure(0, failure.Number() == Failure::FileNotFound && !folderThere ? Failure::PathNotFound
                                                                                   : failure.Number());
        return;
    }
    std::size_t number = 0;
    try {
        LineReader& reader = *file->Reader();
        std::string_view line;
        while (reader.Next(line)) {
            ++number;
            if ((number & 0xFFF) == 0 && interrupts.Interrupted()) return;
            if (!perLine(line, number)) return;
        }
    } catch (const PlatformError& failure) {
        // The line that could not be read whole (too long, a read error).
        check.Failure(number + 1, failure.Number());
    }
}

void CheckEdl(const std::string& argument, const SendSettings& settings, const InterruptWatch& interrupts,
              FileCheck& check) {
    std::optional<TimelineEdl> timeline;
    if (IsTimelineArgument(argument, settings)) {
        std::string why;
        int status = 0;
        timeline = TimelineAsEdl(argument, settings, why, status);
        if (!timeline) return check.Trouble(why, status);
        check.NameLinesBy(&*timeline);
    }
    EdlLint lint(settings.standard);
    if (timeline) lint.NameLinesWith([&edl = *timeline](std::size_t line) { return edl.ClipOfLine(line); });
    EachLine(argument, timeline ? &timeline->text : nullptr, interrupts, check, [&](std::string_view line, std::size_t number) {
        if (!IsEdlEventLine(line)) {
            // Not sent, yet it may mean an event or the list's frame code.
            if (const std::string cause = lint.Line(line, number, nullptr); !cause.empty())
                check.Warning(number, cause, false);
            return true;
        }
        const EdlCut cut = CutEdlEvent(line);
        std::string cause = lint.Line(line, number, &cut);
        if (timeline) cause = timeline->WithNote(number, std::move(cause));
        if (!cause.empty()) check.Warning(number, cause, cut.shortSteps > 0);
        check.ListLine(cut.eventNumber, cut.recordIn);
        return true;
    });
}

void CheckList(const std::string& argument, const InterruptWatch& interrupts, FileCheck& check) {
    EachLine(argument, nullptr, interrupts, check, [&](std::string_view line, std::size_t) {
        if (!line.empty()) check.PlainLine(line);
        return true;
    });
}

// As the timecode-text download goes: the first timecode of each line,
// completed from the one before and numbered.
void CheckText(const std::string& argument, const InterruptWatch& interrupts, FileCheck& check) {
    std::string previousDigits = "00000000";
    std::int16_t eventCounter = 0;
    EachLine(argument, nullptr, interrupts, check, [&](std::string_view line, std::size_t number) {
        const TimecodeScan scan = ScanTimecode(line);
        std::string causes = scan.noCode ? "No Code" : "";
        if (scan.digits.empty()) {
            if (!causes.empty()) check.Warning(number, causes, true);
            return true;
        }
        std::string digits = scan.digits;
        if (digits.size() > 8)
            causes += std::string(causes.empty() ? "" : "; ") + "Error type 5: more than eight digits in the timecode";
        else
            digits = CompleteDigits(scan.digits, previousDigits);
        if (!causes.empty()) check.Warning(number, causes, true);
        if (eventCounter == std::numeric_limits<std::int16_t>::max()) {
            check.Failure(number, Failure::Overflow);
            return false;
        }
        ++eventCounter;
        check.ListLine(EventNumberText(eventCounter), FormTimecode(digits));
        previousDigits = digits;
        return true;
    });
}

}  // namespace

std::string ShownName(const std::string& argument) { return argument == "-" ? "(standard input)" : argument; }

CheckResult CheckFile(const std::string& argument, TransferKind kind, const SendSettings& settings,
                      const InterruptWatch& interrupts, CheckOutput& output) {
    FileCheck check(argument, settings, output);
    switch (kind) {
    case TransferKind::Edl: CheckEdl(argument, settings, interrupts, check); break;
    case TransferKind::List: CheckList(argument, interrupts, check); break;
    case TransferKind::Text: CheckText(argument, interrupts, check); break;
    }
    return check.Result();
}

CommandBody DeclareCheck(CLI::App& app) {
    struct Options {
        std::vector<std::string> files;
        SendSettings settings;
    };
    auto options = std::make_shared<Options>();
    app.description("Prints on stdout the list lines a send of each FILE would put on the wire\n"
                    "(without the command byte and CR LF; \"FILE:\" before each when there are\n"
                    "several), and on stderr one report for each line the Parvane would get wrong\n"
                    "or that looks wrong, or that looks like an event and is not sent, as\n"
                    "\"pvzade: FILE:LINE: warning: cause\" (\"error:\" where it changes the exit\n"
                    "status). No device is used, nothing is written, and each file is read once.\n"
                    "- reads standard input (give --as).\n"
                    "Exit status 1 for the lines a send reports (\"Error type 5\", \"No Code\"), and\n"
                    "with --strict for any warning.");
    app.add_option("FILE", options->files, "the files to check (- for standard input)")->required();
    AddSendSettings(app, options->settings);
    return [options] {
        const auto stdinCount = std::count(options->files.begin(), options->files.end(), "-");
        if (stdinCount > 0 && IsTimelineArgument("-", options->settings)) {
            Tell(std::cerr, "check: a timeline is read from its file, not from - (standard input)");
            return ExitStatus::Usage;
        }
        if (stdinCount > 0 && options->settings.as.empty()) {
            Tell(std::cerr, "check: - (standard input) needs --as edl|list|text");
            return ExitStatus::Usage;
        }
        if (stdinCount > 1) {
            Tell(std::cerr, "check: - (standard input) can be read only once");
            return ExitStatus::Usage;
        }
        InterruptWatch interrupts;
        CheckOutput output{&std::cout, std::cerr, OutputStreamIsTerminal(), options->files.size() > 1};
        int status = 0;
        for (const std::string& file : options->files) {
            if (interrupts.Interrupted()) break;
            status = std::max(status, CheckFile(file, KindOf(file, options->settings), options->settings,
                                                interrupts, output).status);
        }
        std::cout.flush();
        // Lines that did not reach their place (a full disc) are a failure, never a quiet success.
        if (!std::cout) {
            Tell(std::cerr, "check: the list lines could not be written to standard output");
            status = std::max(status, ExitStatus::FileTrouble);
        }
        return interrupts.Interrupted() ? ExitStatus::Interrupted : status;
    };
}

}  // namespace pv
