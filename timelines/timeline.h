// Timelines that are not EDLs: an OpenTimelineIO file (".otio"), a Final
// Cut Pro 7 XML file (xmeml, ".xml") or an FCPXML file (".fcpxml"), read
// into the events an EDL download sends: the clips of one video track in
// order, gaps skipped, numbered from 1, with their record-in and record-out
// as timecode frames of the timeline's rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

enum class TimelineKind { Otio, Xmeml, Fcpxml };

// By the file's extension, in any case: ".otio", ".xml", ".fcpxml".
std::optional<TimelineKind> TimelineKindForName(const std::string& fileName);
bool IsTimelineFile(const std::string& fileName);
// "otio", "xmeml" or "fcpxml".
std::optional<TimelineKind> TimelineKindByWord(const std::string& word);

// A timeline that cannot be read, or that gives a time the events cannot
// hold; the text says what and where.
class TimelineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rates a timeline may have: 23.976 (24, ntsc), 24, 25, 29.97 (30,
// ntsc; drop frame or not), 30, and the high rates 50, 59.94 (60, ntsc; drop
// frame or not) and 60. Timecode counts framesPerSecond frames a second
// whatever ntsc says; drop frame leaves out 2 labels a minute at 29.97 and 4
// at 59.94, but every tenth minute.
struct TimelineRate {
    int framesPerSecond = 25;
    bool ntsc = false;
    bool dropFrame = false;
};

// The rate of frames per second, or nullopt when it is none of the rates
// above (0 and negative ones included).
std::optional<TimelineRate> KnownRate(long double framesPerSecond);
// The same, or a TimelineError naming `what`.
TimelineRate RateForFramesPerSecond(long double framesPerSecond, const std::string& what);

// The frames of 24 hours of timecode: a record time must lie below it.
std::int64_t FramesInDay(const TimelineRate& rate);
// "HH:MM:SS:FF" of a frame count from 00:00:00:00 ("HH:MM:SS;FF" in drop
// frame); frame must lie in [0, FramesInDay).
std::string TimecodeText(std::int64_t frame, const TimelineRate& rate);
// The frame count of "HH:MM:SS:FF" (":" or ";" before the frames); nullopt
// when the text is no timecode of the rate (a frame dropped in drop frame
// included).
std::optional<std::int64_t> TimecodeFrame(std::string_view text, const TimelineRate& rate);

// The rate of the Parvane's timecode for a timeline of this rate: a high
// rate (50, 59.94, 60) counts at half of it (25, 29.97, 30), drop frame kept.
TimelineRate DeviceRate(const TimelineRate& rate);
bool IsHighRate(const TimelineRate& rate);

// What the EDL of an event cannot say exactly, or nothing: most events have
// none, and an empty note takes the room of a pointer alone.
class TimelineNote {
public:
    TimelineNote() = default;
    TimelineNote(const TimelineNote& other) { *this = other.Text(); }
    TimelineNote(TimelineNote&&) noexcept = default;
    TimelineNote& operator=(const TimelineNote& other) {
        if (&other != this) *this = other.Text();
        return *this;
    }
    TimelineNote& operator=(TimelineNote&&) noexcept = default;
    TimelineNote& operator=(std::string text) {
        text_ = text.empty() ? nullptr : std::make_unique<std::string>(std::move(text));
        return *this;
    }
    ~TimelineNote() = default;

    bool empty() const { return !text_; }
    // "" when there is none.
    const std::string& Text() const;
    friend bool operator==(const TimelineNote& note, std::string_view text) { return note.Text() == text; }

private:
    std::unique_ptr<std::string> text_;
};
std::ostream& operator<<(std::ostream& out, const TimelineNote& note);

struct TimelineEvent {
    int number = 0;            // 1, 2, ... in track order
    bool generator = false;    // made by the editor (a title, a solid), no source
    std::string name;          // the clip's name
    std::string reel;          // the reel (or source) name as the file gives it
    // Frames of timecode, within a day (FramesInDay of the Parvane's
    // timecode, at most 2,592,000): a long timeline holds millions of these.
    std::int32_t sourceIn = 0;   // source timecode frames, at the timeline's rate
    std::int32_t sourceOut = 0;
    std::int32_t recordIn = 0;   // timecode frames: the timeline's start plus the clip's position
    std::int32_t recordOut = 0;
    // What the EDL of the event cannot say exactly (a cut between two frames
    // of the Parvane's timecode), or empty.
    TimelineNote note;
};

struct Timeline {
    std::string title;
    TimelineRate rate;        // of the events' times: the Parvane's timecode
    TimelineRate editedRate;  // the file's own; a high rate when it differs from rate
    std::vector<TimelineEvent> events;
};

struct TimelineOptions {
    std::optional<TimelineKind> kind;  // nullopt: by the file's extension
    int track = 1;                     // the video track, from 1
};

// Every timeline file is read as it streams, keeping only what the events
// need: the bound on what it holds is on the values (OTIO) or items (XML)
// kept, the one on its bytes only for the time a read takes. OTIO's own
// indented layout of a 100,000-clip timeline has some 240 MB and 4 million
// values; an FCP 7 XML of 100,000 clips, with its files described, some
// 300 MB.
inline constexpr std::uintmax_t LargestTimelineFile = 1024u * 1024u * 1024u;
inline constexpr std::uintmax_t LargestOtioFile = LargestTimelineFile;
inline constexpr std::size_t MostOtioValues = 40'000'000;
// Of those, the values kept (times, names, schemas of the tracks and their
// items): some 30 a clip.
inline constexpr std::size_t MostKeptOtioValues = 8'000'000;
// Deeper nesting (of JSON brackets or XML elements) is refused.
inline constexpr int DeepestTimelineNesting = 200;
// The most items an XML timeline's reader keeps: the clips of the track read
// (each an event), the resources (FCPXML) and the files (FCP 7 XML) they
// name. A long cut has thousands of clips; a million-clip FCPXML keeps about
// a million.
inline constexpr std::size_t MostTimelineItems = 2'000'000;

// The timeline in the file at path. Raises TimelineFileError for a file
// that cannot be read or is too large, TimelineError for one that does not
// hold a good timeline of its kind.
Timeline ReadTimeline(const std::filesystem::path& path, const TimelineOptions& options);

// The same from the file's bytes.
Timeline ParseTimeline(std::string_view bytes, TimelineKind kind, int track);

// One reader a kind.
Timeline ParseOtio(std::string_view bytes, int track);
// The OTIO reader as the file streams in: at most limit bytes of it.
Timeline ReadOtio(std::istream& in, std::uintmax_t limit, int track);
Timeline ParseXmeml(std::string_view bytes, int track);
Timeline ParseFcpxml(std::string_view bytes, int track);
// The XML readers as the file streams in, likewise.
Timeline ReadXmeml(std::istream& in, std::uintmax_t limit, int track);
Timeline ReadFcpxml(std::istream& in, std::uintmax_t limit, int track);

// A TimelineError of a file that cannot be read at all (missing, not a
// plain file, too large), as against one that holds no good timeline.
class TimelineFileError : public TimelineError {
public:
    using TimelineError::TimelineError;
};

}  // namespace pv
