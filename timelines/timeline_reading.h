// What the three timeline readers share: times turned into frames of the
// timeline's rate, and the events made of the clips' places on the track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "timelines/timeline.h"

namespace pv {

// The frames per second of the rate, 24000/1001 for 23.976.
long double FramesPerSecond(const TimelineRate& rate);

// seconds at the rate, rounded to the nearest frame (halves away from 0).
// Raises TimelineError, naming `what`, for a time that is not finite or lies
// beyond a million hours either way.
std::int64_t FramesOfSeconds(long double seconds, const TimelineRate& rate, const std::string& what);
// The same naming what and part ("clip 3 start"): the name is made only for a
// time refused, not for each of a long timeline's.
std::int64_t FramesOfSeconds(long double seconds, const TimelineRate& rate, const std::string& what, const char* part);

// The same, or nullopt for a time those refuse: a reader that names what
// only for a time refused.
std::optional<std::int64_t> FramesWithin(long double seconds, const TimelineRate& rate);

// A whole number of frames as a file writes it; TimelineError, naming what,
// when it is none or lies beyond a million hours.
std::int64_t WholeFrames(const std::string& text, const std::string& what);

// Numbers the clips in turn and gives their record times: the timeline's
// start frame plus the clip's position on the track. Times come in frames of
// the timeline's rate as the reader set it; the events hold the Parvane's
// timecode, which at a high rate counts one frame for two (the timeline's
// rate becomes that timecode's, editedRate keeps the file's).
class TimelineEvents {
public:
    // From here on the reader counts in timeline.editedRate.
    TimelineEvents(Timeline& timeline, std::int64_t startFrame);
    // Room for the items a track holds at most: a long timeline's events are
    // never moved to a larger place (which holds both for a while).
    void Expect(std::size_t items) { timeline_.events.reserve(items); }
    TimelineEvents(const TimelineEvents&) = delete;
    TimelineEvents& operator=(const TimelineEvents&) = delete;

    // A clip of duration frames at position frames from the timeline's start.
    // A clip of no frames is not shown and is left out (at a high rate, also
    // one that falls within one frame of the timecode). A record time before
    // 00:00:00:00 or at 24 hours or later raises TimelineError.
    void Add(const std::string& name, const std::string& reel, bool generator, std::int64_t sourceIn,
             std::int64_t position, std::int64_t duration);

private:
    Timeline& timeline_;
    std::int64_t start_;
    std::string pendingNote_;  // of a clip left out before the first event
};

}  // namespace pv
