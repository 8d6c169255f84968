/*
 * Counts time in frames of a timeline's rate, turns those counts into timecode text and back, and
 * builds a timeline's numbered events from its clips. A rate begins as a number of frames a
 * second, matched to one of eight known rates, and the day lengths and drop-frame sums follow from
 * the matched rate. TimelineEvents works in the file's own rate and stores each event in the
 * Parvane's, which is half of it for 50, 59.94 and 60. ReadTimeline checks a file and streams it
 * to the reader of its kind; ParseTimeline chooses a reader in the same way for bytes already in
 * memory.
 */
#include "timelines/timeline.h"

#include <cmath>
#include <fstream>
#include <ostream>
#include <system_error>

#include "platform/dos/dos_text.h"
#include "timelines/timeline_reading.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// A million hours of frames: beyond it a time is refused before any sum.
constexpr long double LargestFrames = 1e6L * 3600.0L * 30.0L;

// Drop frame leaves out 2 labels a minute at 29.97 (4 at 59.94), but
// every tenth minute.
std::int64_t DroppedPerMinute(const TimelineRate& rate) { return rate.framesPerSecond / 15; }
// This and the ten-minute count hold for drop frame only, so callers test dropFrame first. At
// 29.97 a minute with dropped labels has 1800 - 2 = 1798 frames, and ten minutes have 18000 - 9 *
// 2 = 17982, since one minute of the ten keeps all its labels.
std::int64_t FramesPerMinute(const TimelineRate& rate) { return 60 * rate.framesPerSecond - DroppedPerMinute(rate); }
std::int64_t FramesPerTenMinutes(const TimelineRate& rate) {
    return 600 * rate.framesPerSecond - 9 * DroppedPerMinute(rate);
}

// Reads the two characters at `at` without a bounds check, so the caller must have checked the
// length. Gives -1 unless both are digits; a sign or a space is refused too.
int Digits(std::string_view text, std::size_t at) {
    const char tens = text[at];
    const char units = text[at + 1];
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return -1;
    return (tens - '0') * 10 + (units - '0');
}

}  // namespace

// Returns a reference, so the empty case needs a string that outlives the call: one static string
// serves every note without text.
const std::string& TimelineNote::Text() const {
    static const std::string none;
    return text_ ? *text_ : none;
}

std::ostream& operator<<(std::ostream& out, const TimelineNote& note) { return out << note.Text(); }

// Only the last extension counts: "cut.otio.xml" is Xmeml. A name that is nothing but ".otio" has
// no extension for std::filesystem and gives nullopt.
std::optional<TimelineKind> TimelineKindForName(const std::string& fileName) {
    const std::string extension = LowerAscii(fs::path(fileName).extension().string());
    if (extension == ".otio") return TimelineKind::Otio;
    if (extension == ".xml") return TimelineKind::Xmeml;
    if (extension == ".fcpxml") return TimelineKind::Fcpxml;
    return std::nullopt;
}

bool IsTimelineFile(const std::string& fileName) { return TimelineKindForName(fileName).has_value(); }

// Matches the word exactly, unlike the extension: "OTIO" gives nullopt.
std::optional<TimelineKind> TimelineKindByWord(const std::string& word) {
    if (word == "otio") return TimelineKind::Otio;
    if (word == "xmeml") return TimelineKind::Xmeml;
    if (word == "fcpxml") return TimelineKind::Fcpxml;
    return std::nullopt;
}

// The result never has dropFrame set, as a speed alone cannot tell it; a caller that knows better
// must set it afterwards.
std::optional<TimelineRate> KnownRate(long double framesPerSecond) {
    struct Known {
        long double rate;
        TimelineRate timeline;
    };
    // The closest neighbours, 23.976 and 24, lie 0.024 apart, so with a tolerance of 0.005 at most
    // one entry can match and their order does not matter.
    const Known known[] = {
        {24000.0L / 1001.0L, {24, true, false}}, {24.0L, {24, false, false}}, {25.0L, {25, false, false}},
        {30000.0L / 1001.0L, {30, true, false}}, {30.0L, {30, false, false}}, {50.0L, {50, false, false}},
        {60000.0L / 1001.0L, {60, true, false}}, {60.0L, {60, false, false}},
    };
    if (std::isfinite(framesPerSecond)) {
        for (const Known& rate : known) {
            // 23.976 and 23.98 both stand for 24000/1001: a rate within 0.005 of one of these is it.
            if (std::fabs(framesPerSecond - rate.rate) < 0.005L) return rate.timeline;
        }
    }
    return std::nullopt;
}

TimelineRate RateForFramesPerSecond(long double framesPerSecond, const std::string& what) {
    if (const auto rate = KnownRate(framesPerSecond)) return *rate;
    throw TimelineError(what + ": a rate of " + std::to_string(static_cast<double>(framesPerSecond)) +
                        " frames a second is none of 23.976, 24, 25, 29.97, 30, 50, 59.94, 60");
}

bool IsHighRate(const TimelineRate& rate) { return rate.framesPerSecond > 30; }

// Halving keeps drop frame consistent: 59.94 drops 4 labels a minute and 29.97 drops 2, so ten
// minutes are 35964 and 17982 frames, exactly two to one. Add relies on this when it divides frame
// counts by 2.
TimelineRate DeviceRate(const TimelineRate& rate) {
    if (!IsHighRate(rate)) return rate;
    return {rate.framesPerSecond / 2, rate.ntsc, rate.dropFrame};
}

// The true speed, for turning seconds into frames: 30 with ntsc gives 29.97. Timecode arithmetic
// uses the whole framesPerSecond instead.
long double FramesPerSecond(const TimelineRate& rate) {
    return rate.ntsc ? rate.framesPerSecond * 1000.0L / 1001.0L : static_cast<long double>(rate.framesPerSecond);
}

// A day has 144 blocks of ten minutes, so 29.97 drop frame gives 144 * 17982 = 2,589,408 frames.
// Without drop frame, ntsc changes nothing: 30 gives 2,592,000 either way.
std::int64_t FramesInDay(const TimelineRate& rate) {
    if (rate.dropFrame) return 24 * 6 * FramesPerTenMinutes(rate);
    return std::int64_t{24} * 3600 * rate.framesPerSecond;
}

std::string TimecodeText(std::int64_t frame, const TimelineRate& rate) {
    if (frame < 0 || frame >= FramesInDay(rate)) throw TimelineError("a timecode outside 00:00:00:00 to 24 hours");
    std::int64_t label = frame;
    if (rate.dropFrame) {
        // Labels 0 and 1 (0 to 3 at 59.94) of every minute but each tenth are not counted.
        const std::int64_t dropped = DroppedPerMinute(rate);
        const std::int64_t tens = frame / FramesPerTenMinutes(rate);
        const std::int64_t rest = frame % FramesPerTenMinutes(rate);
        // Adds back the labels skipped before this frame: nine minutes' worth for each full ten
        // minutes, then one minute's worth for each later minute begun. The first minute of a
        // block is longer by the dropped labels, hence rest - dropped. At 29.97, frame 1799 stays
        // 1799 (00:00:59;29), frame 1800 becomes 1802 (00:01:00;02) and frame 17982 becomes 18000
        // (00:10:00;00).
        label += 9 * dropped * tens + (rest < dropped ? 0 : dropped * ((rest - dropped) / FramesPerMinute(rate)));
    }
    const std::int64_t fps = rate.framesPerSecond;
    // Written into its eleven characters at once: an EDL of a long timeline has four a line.
    char text[11];
    // Writes exactly two digits, so value must lie in 0 to 99. The range check at the top keeps
    // the hours to 23 at most.
    const auto two = [&text](std::size_t at, std::int64_t value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, label / (3600 * fps));
    text[2] = ':';
    two(3, label / (60 * fps) % 60);
    text[5] = ':';
    two(6, label / fps % 60);
    text[8] = rate.dropFrame ? ';' : ':';
    two(9, label % fps);
    // The array has no terminating null, so its length must be passed.
    return std::string(text, sizeof text);
}

// Either separator before the frames is taken at any rate; whether labels are dropped depends on
// rate.dropFrame alone.
std::optional<std::int64_t> TimecodeFrame(std::string_view text, const TimelineRate& rate) {
    if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return std::nullopt;
    const int hours = Digits(text, 0);
    const int minutes = Digits(text, 3);
    const int seconds = Digits(text, 6);
    const int frames = Digits(text, 9);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || frames < 0 ||
        frames >= rate.framesPerSecond)
        return std::nullopt;
    const std::int64_t totalMinutes = hours * 60 + minutes;
    std::int64_t frame = (totalMinutes * 60 + seconds) * rate.framesPerSecond + frames;
    if (rate.dropFrame) {
        const std::int64_t dropped = DroppedPerMinute(rate);
        // These labels do not exist in drop frame: at 29.97, 00:01:00;00 and 00:01:00;01 are
        // refused, while 00:10:00;00 is good.
        if (seconds == 0 && frames < dropped && minutes % 10 != 0) return std::nullopt;
        // Undoes the label shift of TimecodeText: two labels for each minute passed, less every
        // tenth. At 29.97, 00:01:00;02 is 1802 - 2 = 1800, and 00:10:00;00 is 18000 - 2 * 9 =
        // 17982.
        frame -= dropped * (totalMinutes - totalMinutes / 10);
    }
    return frame;
}

// Rounds to the nearest frame, so 10 seconds at 29.97 (299.7) are 300 frames. Negative times pass
// within the same bound. The bound comes before llround, whose result is unspecified for a value
// that does not fit.
std::optional<std::int64_t> FramesWithin(long double seconds, const TimelineRate& rate) {
    const long double frames = seconds * FramesPerSecond(rate);
    if (!std::isfinite(frames) || std::fabs(frames) > LargestFrames) return std::nullopt;
    return std::llround(frames);
}

// `part` is added to `what` only when the time is refused, so callers need not join the two for
// each good time. It must not be null; "" leaves it out.
std::int64_t FramesOfSeconds(long double seconds, const TimelineRate& rate, const std::string& what,
                             const char* part) {
    if (const auto frames = FramesWithin(seconds, rate)) return *frames;
    throw TimelineError(what + (*part ? " " : "") + part + ": the time is not finite or lies beyond a million hours");
}

std::int64_t FramesOfSeconds(long double seconds, const TimelineRate& rate, const std::string& what) {
    return FramesOfSeconds(seconds, rate, what, "");
}

// Takes "12", "-12" and "1055.0"; refuses an empty text, "-", "+3", ".0" and "1.".
std::int64_t WholeFrames(const std::string& text, const std::string& what) {
    const std::string bad = what + ": \"" + text + "\" is no whole number of frames";
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) at = 1;
    if (at == text.size() || text[at] == '.') throw TimelineError(bad);
    std::int64_t value = 0;
    for (; at < text.size() && text[at] != '.'; ++at) {
        const char digit = text[at];
        if (digit < '0' || digit > '9') throw TimelineError(bad);
        value = value * 10 + (digit - '0');
        // Tested after every digit, so value never exceeds the bound before it is multiplied by
        // ten, and a text of any length cannot overflow it.
        if (static_cast<long double>(value) > LargestFrames)
            throw TimelineError(what + ": " + text + " frames lie beyond a million hours");
    }
    // Some editors write a frame count as a decimal ("1055.0"): a whole one is read, "1.5" is no frame.
    if (at < text.size()) {
        if (++at == text.size()) throw TimelineError(bad);
        for (; at < text.size(); ++at)
            if (text[at] != '0') throw TimelineError(bad);
    }
    return negative ? -value : value;
}

TimelineEvents::TimelineEvents(Timeline& timeline, std::int64_t startFrame) : timeline_(timeline), start_(startFrame) {
    // The file's rate must be saved before the next line replaces it. Build only one
    // TimelineEvents for a timeline: a second would take the halved rate for the edited one.
    timeline_.editedRate = timeline_.rate;
    timeline_.rate = DeviceRate(timeline_.rate);
}

// All times come in at the edited rate, with position counted from the timeline's start frame.
// Clips must be added in track order, since the number follows from the events already stored; a
// clip that yields no event therefore leaves no gap in the numbers.
void TimelineEvents::Add(const std::string& name, const std::string& reel, bool generator, std::int64_t sourceIn,
                         std::int64_t position, std::int64_t duration) {
    const int number = static_cast<int>(timeline_.events.size()) + 1;
    // Named only when refused: a long timeline makes no text for each clip.
    const auto where = [&] { return "clip " + std::to_string(number) + " (\"" + name + "\")"; };
    if (duration < 0) throw TimelineError(where() + ": a negative duration");
    if (duration == 0) return;
    // Each term lies within a million hours of frames: the sums cannot overflow.
    const std::int64_t recordIn = start_ + position;
    const std::int64_t recordOut = recordIn + duration;
    const TimelineRate& edited = timeline_.editedRate;
    const std::int64_t day = FramesInDay(edited);
    if (recordIn < 0) throw TimelineError(where() + ": the record-in lies before 00:00:00:00");
    // An end at exactly 24 hours is refused as well, because TimecodeText has no label for it.
    if (recordOut >= day) throw TimelineError(where() + ": the clip runs to 24 hours or past");
    TimelineEvent event;
    event.number = number;
    event.name = name;
    event.reel = reel;
    event.generator = generator;
    // A source timecode runs round the clock as a tape's does.
    const std::int64_t sourceFrame = ((sourceIn % day) + day) % day;
    // Every time lies within the day now: it fits the event's frames.
    const auto frame = [](std::int64_t value) { return static_cast<std::int32_t>(value); };
    if (!IsHighRate(edited)) {
        event.sourceIn = frame(sourceFrame);
        event.recordIn = frame(recordIn);
        event.recordOut = frame(recordOut);
    } else {
        // Two frames of a high rate are one of the Parvane's timecode: a time
        // goes at the timecode frame it lies in (the earlier of the pair), so
        // each cut stays where the clip before it ends; the source keeps the
        // record's span.
        event.sourceIn = frame(sourceFrame / 2);
        event.recordIn = frame(recordIn / 2);
        event.recordOut = frame(recordOut / 2);
        const TimelineRate device = DeviceRate(edited);
        const auto rateText = [](const TimelineRate& rate) {
            if (!rate.ntsc) return std::to_string(rate.framesPerSecond);
            return std::string(rate.framesPerSecond == 60 ? "59.94" : "29.97");
        };
        // At 50 fps a clip from frame 101 to 200 gets record times 50 and 100, and the note says
        // that the cut in, frame 101, goes at 00:00:02:00. If both ends are odd, the note tells of
        // the cut in.
        if (recordIn % 2 != 0 || recordOut % 2 != 0) {
            const bool atIn = recordIn % 2 != 0;
            event.note = std::string(atIn ? "the cut in" : "the cut out") + " lies between two frames of " +
                         rateText(device) + " fps timecode (frame " + std::to_string(atIn ? recordIn : recordOut) +
                         " at " + rateText(edited) + " fps); it goes at " +
                         TimecodeText(atIn ? event.recordIn : event.recordOut, device);
        }
        // Happens to a clip of one frame that starts on an even one: 100 to 101 gives 50 and 50.
        // From 101 to 102 it gives 50 and 51 and keeps its event.
        if (event.recordOut == event.recordIn) {
            // One frame of the high rate, within one of the timecode: no event can show it, and the event
            // beside it says so.
            const std::string lost = "clip \"" + name + "\" (frame " + std::to_string(recordIn) + " at " +
                                     rateText(edited) + " fps) lies within one frame of " + rateText(device) +
                                     " fps timecode and has no event";
            // With no earlier event to carry the text, it waits in pendingNote_ for the next event
            // stored; several such clips are joined by "; ".
            if (timeline_.events.empty()) {
                pendingNote_ += (pendingNote_.empty() ? "" : "; ") + lost;
            } else {
                TimelineNote& note = timeline_.events.back().note;
                note = note.Text() + (note.empty() ? "" : "; ") + lost;
            }
            return;
        }
    }
    // The span comes from the halved record times, not from half the duration: 101 to 200 at 50
    // fps is 99 frames, yet record 50 to 100 needs 50 of the source. The remainder carries a
    // source past midnight back to 0.
    event.sourceOut = frame((event.sourceIn + (event.recordOut - event.recordIn)) % FramesInDay(DeviceRate(edited)));
    // The lost clips came earlier on the track, so their text goes before the event's own.
    // Clearing it keeps the following event from repeating it.
    if (!pendingNote_.empty()) {
        event.note = pendingNote_ + (event.note.empty() ? "" : "; ") + event.note.Text();
        pendingNote_.clear();
    }
    timeline_.events.push_back(std::move(event));
}

Timeline ParseTimeline(std::string_view bytes, TimelineKind kind, int track) {
    if (track < 1) throw TimelineError("track " + std::to_string(track) + ": tracks count from 1");
    switch (kind) {
    case TimelineKind::Otio: return ParseOtio(bytes, track);
    case TimelineKind::Xmeml: return ParseXmeml(bytes, track);
    case TimelineKind::Fcpxml: return ParseFcpxml(bytes, track);
    }
    // Reached only by a value that is none of the enumerators; the switch has no default.
    throw TimelineError("an unknown timeline kind");
}

Timeline ReadTimeline(const fs::path& path, const TimelineOptions& options) {
    // A kind given in the options wins over the extension, so a file of any name can be read with
    // it.
    const std::optional<TimelineKind> kind = options.kind ? options.kind : TimelineKindForName(path.string());
    if (!kind) throw TimelineFileError("is no timeline by its extension (.otio, .xml, .fcpxml); --as names the kind");
    // A pipe or a device would not end; a folder is no file.
    std::error_code error;
    // status follows symbolic links, so a link to a plain file is accepted.
    const fs::file_status status = fs::status(path, error);
    if (error) throw TimelineFileError("cannot be read: " + error.message());
    if (!fs::is_regular_file(status)) throw TimelineFileError("is not a plain file");
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) throw TimelineFileError("cannot be read: " + error.message());
    if (size > LargestTimelineFile)
        throw TimelineFileError("is larger than a timeline may be: the bound is " +
                                std::to_string(LargestTimelineFile / (1024 * 1024)) + " MB");

    std::ifstream in(path, std::ios::binary);
    if (!in) throw TimelineFileError("cannot be opened");
    // Checked after the file itself, so an unreadable file is reported as a TimelineFileError even
    // when the track is bad too.
    if (options.track < 1) throw TimelineError("track " + std::to_string(options.track) + ": tracks count from 1");
    // Never more than the size found: a file that grows meanwhile is refused, not cut.
    switch (*kind) {
    case TimelineKind::Otio: return ReadOtio(in, size, options.track);
    case TimelineKind::Xmeml: return ReadXmeml(in, size, options.track);
    case TimelineKind::Fcpxml: return ReadFcpxml(in, size, options.track);
    }
    throw TimelineError("an unknown timeline kind");
}

}  // namespace pv
