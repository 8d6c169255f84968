// The CMX 3600 EDL of a timeline's events: a TITLE line, the FCM line
// (DROP FRAME or NON-DROP FRAME), then one event line a clip (number, reel,
// channel V, cut C, source in and out, record in and out) with its clip
// name in a comment. The EDL download's cut of each event line gives the
// event's number and record-in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "timelines/timeline.h"

namespace pv {

// The reel field: the letters, digits and underscores of the event's reel
// name in upper case, its first 8 of them when there are more; "AX" for a
// generator or a name without any of them.
std::string CmxReel(const TimelineEvent& event);

// The lines of the EDL, without line ends. Event numbers from 1000 on are
// written whole, in 4 digits or more.
std::vector<std::string> EdlLines(const Timeline& timeline);

// The EDL text (CR LF after each line) of the timeline file at path. Raises
// TimelineError (or TimelineFileError) as ReadTimeline does.
std::string TimelineEdlText(const std::filesystem::path& path, const TimelineOptions& options);

}  // namespace pv
