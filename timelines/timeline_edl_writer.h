// The CMX 3600 EDL of a timeline's events: a TITLE line, the FCM line
// (DROP FRAME or NON-DROP FRAME), then one event line a clip (number, reel,
// channel V, cut C, source in and out, record in and out) with its clip
// name in a comment. The EDL download's cut of each event line gives the
// event's number and record-in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "timelines/timeline.h"

namespace pv {

// The reel field: the letters, digits and underscores of the event's reel
// name in upper case, its file extension (".mov", ".R3D") dropped first, its
// first 8 of them when there are more; "AX" for a generator or a name without
// any of them.
std::string CmxReel(const TimelineEvent& event);

// The lines of the EDL, without line ends. Event numbers from 1000 on are
// written whole, in 4 digits or more.
std::vector<std::string> EdlLines(const Timeline& timeline);

// The EDL of a timeline as the one text that is written, sent and checked,
// with the event each of its lines was made from: a report about a line
// names the clip, never a line of a file the user cannot see.
struct TimelineEdl {
    std::string text;                      // the lines, CR LF after each
    std::vector<TimelineEvent> events;     // the timeline's, in order
    std::vector<std::uint32_t> eventOfLine;  // by line from 0: index + 1 into events, 0 for the heading

    std::size_t Lines() const { return eventOfLine.size(); }
    // The event of line lineNumber (from 1), or nullptr for a heading line.
    const TimelineEvent* EventOfLine(std::size_t lineNumber) const;
    // How a report names line lineNumber (from 1): `event 12 (clip "A012_C004")`,
    // or "the EDL's heading" for the TITLE and FCM lines.
    std::string PlaceOfLine(std::size_t lineNumber) const;
    // The cause of a report on line lineNumber (an event line) joined with
    // what its event's EDL cannot say exactly (TimelineEvent::note): one
    // report a line.
    std::string WithNote(std::size_t lineNumber, std::string cause) const;
    // How a report names another line: `clip "A012_C004"`.
    std::string ClipOfLine(std::size_t lineNumber) const;
};

TimelineEdl EdlOfTimeline(Timeline timeline);

// The EDL of the timeline file at path. Raises TimelineError (or
// TimelineFileError) as ReadTimeline does.
TimelineEdl TimelineEdlOfFile(const std::filesystem::path& path, const TimelineOptions& options);

}  // namespace pv
