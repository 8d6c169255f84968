#include "commands/command_convert.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <system_error>

#include "platform/dos/dos_text.h"
#include "platform/dos/text_file.h"
#include "commands/command_front_end.h"
#include "timelines/timeline.h"
#include "timelines/timeline_edl_writer.h"
#include "vedoze/downloads.h"
#include "vedoze/edl_lint.h"
#include "vedoze/edl_parser.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

enum class OutputKind { Edl, List };

// Why nothing may be written at path, or empty when it may.
std::string RefusalToWrite(const fs::path& path, bool force) {
    std::error_code error;
    const fs::file_status standing = fs::symlink_status(path, error);
    if (!fs::exists(standing)) return "";
    if (fs::is_symlink(standing)) return "is a symbolic link, which is never written through";
    if (!fs::is_regular_file(standing)) return "is no plain file; --force replaces only a plain file";
    if (fs::hard_link_count(path, error) > 1) return "has other hard links, which are never written through";
    if (!force) return "exists; --force replaces it";
    return "";
}

// Writes text into a new file, or with force into an emptied plain file,
// through the one safe opener, which checks again what it opened. A failed
// write leaves no half file.
std::string WriteOut(const fs::path& path, const std::string& text, bool force) {
    int error = 0;
    UniqueFd fd = OpenForWriting(path, true, error, !force);
    if (fd.Get() < 0 && error == EEXIST) return "exists; --force replaces it";
    if (fd.Get() < 0) return "cannot be written: " + std::error_code(error, std::generic_category()).message();
    error = WriteAll(fd.Get(), text.data(), text.size());
    if (error == 0) error = fd.Close();
    if (error != 0) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return "cannot be written: " + std::error_code(error, std::generic_category()).message();
    }
    return "";
}

bool FitsWidth(const std::string& value, std::size_t width) { return !value.empty() && value.size() <= width; }

// What a send or a check of the timeline does with its EDL, done once: each
// line looked at by the lint (its warnings named by clip), and for a .pv the
// list line the EDL download cuts of each event line. Gives the .pv's text
// when list; the warnings go to warnings as they come, one a line, each
// after prefix, in large pieces (none are looked for when it is null).
std::string CutTimelineEdl(const TimelineEdl& edl, const std::string& standard, const ProgramState* list,
                           std::ostream* warnings, const std::string& prefix) {
    std::string text;
    std::string told;
    const auto tell = [&] {
        warnings->write(told.data(), static_cast<std::streamsize>(told.size()));
        told.clear();
    };
    EdlLint lint(standard);
    lint.NameLinesWith([&edl](std::size_t line) { return edl.ClipOfLine(line); });
    std::size_t number = 0;
    std::string_view rest = edl.text;
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        ++number;
        if (!IsEdlEventLine(line)) {
            if (warnings) lint.Line(line, number, nullptr);
            continue;
        }
        const EdlCut cut = CutEdlEvent(line);
        if (warnings) {
            if (const std::string cause = edl.WithNote(number, lint.Line(line, number, &cut)); !cause.empty()) {
                told += prefix + Printable(edl.PlaceOfLine(number) + ": warning: " + cause) + "\n";
                if (told.size() >= 1 << 16) tell();
            }
        }
        if (list) {
            AppendListLine(text, *list, cut.eventNumber, cut.recordIn);
            text += "\r\n";
        }
    }
    if (warnings) tell();
    return text;
}

}  // namespace

int RunConvert(const ConvertOptions& options, std::ostream& errors) {
    const auto report = [&](const std::string& file, const std::string& message, int status) {
        Tell(errors, file + ": " + message);
        return status;
    };

    const std::string extension = LowerAscii(fs::path(options.output).extension().string());
    if (extension != ".edl" && extension != ".pv")
        return report(options.output, "the output is an .edl or a .pv file", ExitStatus::Usage);
    const OutputKind output = extension == ".edl" ? OutputKind::Edl : OutputKind::List;

    TimelineOptions reading;
    reading.track = options.track;
    if (!options.as.empty()) {
        reading.kind = TimelineKindByWord(options.as);
        if (!reading.kind) return report(options.timeline, "--as is otio, xmeml or fcpxml", ExitStatus::Usage);
    } else if (!IsTimelineFile(options.timeline)) {
        return report(options.timeline, "is no timeline by its extension (.otio, .xml, .fcpxml); --as names the kind",
                      ExitStatus::Usage);
    }
    ProgramState settings;
    if (output == OutputKind::List) {
        // A value wider than its field would be cut on the line: refused instead.
        if (!FitsWidth(options.group, 2) || !FitsWidth(options.tempo, 3) || !FitsWidth(options.beat, 2))
            return report(options.output, "--group and --beat take up to 2 characters, --tempo up to 3",
                          ExitStatus::Usage);
        settings.group = options.group;
        settings.tempo = options.tempo;
        settings.beatCount = options.beat;
    }

    const fs::path target = options.output;
    std::error_code same;
    if (fs::equivalent(options.timeline, target, same))
        return report(options.output, "is the timeline itself", ExitStatus::Usage);
    if (const std::string refusal = RefusalToWrite(target, options.force); !refusal.empty())
        return report(options.output, refusal, ExitStatus::FileTrouble);

    TimelineOptions timelineOptions = reading;
    std::string why;
    int status = 0;
    std::optional<TimelineEdl> edl = TimelineAsEdl(options.timeline, timelineOptions, why, status);
    if (!edl) return report(options.timeline, why, status);
    const std::size_t events = edl->events.size();
    // Warnings leave the status as it is: -q keeps them to itself, as the success.
    const std::string shown = "pvzade: " + Printable(options.timeline) + ": ";
    const std::string listText = CutTimelineEdl(*edl, "", output == OutputKind::List ? &settings : nullptr,
                                                options.quiet ? nullptr : &errors, shown);
    const std::string& text = output == OutputKind::Edl ? edl->text : listText;

    if (const std::string failure = WriteOut(target, text, options.force); !failure.empty())
        return report(options.output, failure, ExitStatus::FileTrouble);
    if (!options.quiet)
        errors << shown << events << (events == 1 ? " event" : " events") << " written to " << Printable(options.output)
               << (output == OutputKind::List ? " as list lines" : "") << "\n"
               << std::flush;
    return ExitStatus::Done;
}

CommandBody DeclareConvert(CLI::App& app) {
    auto options = std::make_shared<ConvertOptions>();
    app.description(
        "Writes a timeline that is not an EDL (OpenTimelineIO .otio, FCP 7 XML .xml,\n"
        "FCPXML .fcpxml) as a CMX 3600 EDL (OUT.edl) or as the list lines an EDL\n"
        "download of it sends (OUT.pv). The events are the clips of the first video\n"
        "track (--track N for another), in order, gaps skipped.");
    app.add_option("TIMELINE", options->timeline, "the timeline file")->required();
    app.add_option("OUT", options->output, "the EDL (.edl) or list (.pv) to write")->required();
    app.add_option("--as", options->as, "read TIMELINE as this kind instead of by its extension")
        ->check(CLI::IsMember({"otio", "xmeml", "fcpxml"}));
    app.add_option("--track", options->track, "the video track, from 1")
        ->capture_default_str()
        ->check(CLI::Range(1, 999));
    app.add_flag("-f,--force", options->force, "replace an existing plain file OUT");
    app.add_flag("-q,--quiet", options->quiet, "nothing on stderr but failures");
    AddGroupTempoBeat(app, options->group, options->tempo, options->beat);  // of a .pv list
    return [options] { return RunConvert(*options, std::cerr); };
}

}  // namespace pv
