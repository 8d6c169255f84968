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
#include "commands/timeline_list_writer.h"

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

    std::string text;
    std::size_t events = 0;
    try {
        const Timeline timeline = ReadTimeline(options.timeline, reading);
        events = timeline.events.size();
        // Most likely the wrong track: an empty EDL would go out as if it were the cut.
        if (events == 0)
            return report(options.timeline, "video track " + std::to_string(options.track) + " holds no clips",
                          ExitStatus::Failed);
        const std::vector<std::string> lines =
            output == OutputKind::Edl ? EdlLines(timeline) : TimelineListLines(timeline, settings);
        for (const std::string& line : lines) text += line + "\r\n";
        if (output == OutputKind::Edl && events > 999)
            Tell(errors, options.output + ": warning: events from 1000 on have 4 digits, of which the "
                         "EDL download sends the first 3");
    } catch (const TimelineFileError& failure) {
        return report(options.timeline, failure.what(), ExitStatus::FileTrouble);
    } catch (const TimelineError& failure) {
        return report(options.timeline, failure.what(), ExitStatus::Failed);
    }

    if (const std::string failure = WriteOut(target, text, options.force); !failure.empty())
        return report(options.output, failure, ExitStatus::FileTrouble);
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
    AddGroupTempoBeat(app, options->group, options->tempo, options->beat);  // of a .pv list
    return [options] { return RunConvert(*options, std::cerr); };
}

}  // namespace pv
