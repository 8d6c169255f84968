// The OpenTimelineIO reader: a Timeline whose "tracks" Stack holds Tracks;
// the chosen one of kind "Video" is laid out item by item. Times are
// RationalTimes (value, rate), ranges TimeRanges (start_time, duration).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "timelines/timeline.h"
#include "timelines/timeline_reading.h"

namespace pv {

namespace {

using Json = nlohmann::json;

// OTIO's own writer puts NaN, Infinity and -Infinity where a number goes;
// JSON has no such words. Outside strings they become strings that begin
// with this mark, which the time readers take for those numbers.
constexpr char Mark = '\x01';

// The JSON text with those words replaced, after the bracket depth and the
// number of values are checked: a deeper or larger file is refused before
// any parser sees it.
std::string Prepared(std::string_view bytes) {
    struct Word {
        std::string_view text;
        const char* replacement;
    };
    static constexpr Word Words[] = {
        {"-Infinity", "\"\\u0001-Inf\""}, {"Infinity", "\"\\u0001Inf\""}, {"NaN", "\"\\u0001NaN\""},
        {"-Inf", "\"\\u0001-Inf\""},      {"Inf", "\"\\u0001Inf\""},
    };
    std::string text;
    text.reserve(bytes.size());
    bool inString = false;
    int depth = 0;
    std::size_t items = 0;
    const auto count = [&] {
        if (++items > MostTimelineItems)
            throw TimelineError("more than " + std::to_string(MostTimelineItems) + " values");
    };
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (inString) {
            text += c;
            if (c == '\\' && at + 1 < bytes.size()) {
                text += bytes[++at];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ',') {
            count();
        } else if (c == '[' || c == '{') {
            count();
            if (++depth > DeepestTimelineNesting)
                throw TimelineError("nested deeper than " + std::to_string(DeepestTimelineNesting) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == 'N' || c == 'I' || c == '-') {
            bool replaced = false;
            for (const Word& word : Words) {
                if (bytes.substr(at, word.text.size()) != word.text) continue;
                const std::size_t after = at + word.text.size();
                const bool bounded = after == bytes.size() || !(std::isalnum(static_cast<unsigned char>(bytes[after])) ||
                                                                bytes[after] == '_');
                if (!bounded) continue;
                text += word.replacement;
                at = after - 1;
                replaced = true;
                break;
            }
            if (replaced) continue;
        }
        text += c;
    }
    return text;
}

std::string SchemaOf(const Json& item) {
    if (!item.is_object()) return "";
    const auto found = item.find("OTIO_SCHEMA");
    if (found == item.end() || !found->is_string()) return "";
    const std::string schema = found->get<std::string>();
    return schema.substr(0, schema.find('.'));
}

// The member, or nullptr when it is missing or null.
const Json* Member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string TextOf(const Json& object, const char* name) {
    const Json* member = Member(object, name);
    return member && member->is_string() ? member->get<std::string>() : std::string();
}

long double NumberOf(const Json& value, const std::string& what) {
    // An unsigned number is an integer too: asked first, so that none above 2^63 turns negative.
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<std::int64_t>());
    if (value.is_number_float()) return static_cast<long double>(value.get<double>());
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text == std::string(1, Mark) + "NaN") return std::numeric_limits<long double>::quiet_NaN();
        if (text == std::string(1, Mark) + "Inf") return std::numeric_limits<long double>::infinity();
        if (text == std::string(1, Mark) + "-Inf") return -std::numeric_limits<long double>::infinity();
    }
    throw TimelineError(what + ": not a number");
}

struct Time {
    long double value = 0;
    long double rate = 0;
    long double Seconds() const { return value / rate; }
};

Time TimeOf(const Json& time, const std::string& what) {
    if (SchemaOf(time) != "RationalTime") throw TimelineError(what + ": not a RationalTime");
    const Json* value = Member(time, "value");
    const Json* rate = Member(time, "rate");
    if (!value || !rate) throw TimelineError(what + ": a RationalTime without value or rate");
    Time result{NumberOf(*value, what + " value"), NumberOf(*rate, what + " rate")};
    if (!std::isfinite(result.rate) || result.rate <= 0)
        throw TimelineError(what + ": a rate of " + std::to_string(static_cast<double>(result.rate)));
    if (!std::isfinite(result.value)) throw TimelineError(what + ": the time is not finite");
    return result;
}

struct Range {
    Time start;
    Time duration;
};

std::optional<Range> RangeOf(const Json& item, const char* name, const std::string& what) {
    const Json* range = Member(item, name);
    if (!range) return std::nullopt;
    if (SchemaOf(*range) != "TimeRange") throw TimelineError(what + ": " + name + " is not a TimeRange");
    const Json* start = Member(*range, "start_time");
    const Json* duration = Member(*range, "duration");
    if (!start || !duration) throw TimelineError(what + ": " + name + " without start_time or duration");
    Range result{TimeOf(*start, what + " start_time"), TimeOf(*duration, what + " duration")};
    if (result.duration.value < 0) throw TimelineError(what + ": a negative duration");
    return result;
}

// The clip's media reference in use: Clip.2 keeps several under keys.
const Json* MediaReference(const Json& clip) {
    if (const Json* references = Member(clip, "media_references"); references && references->is_object()) {
        std::string key = TextOf(clip, "active_media_reference_key");
        if (key.empty()) key = "DEFAULT_MEDIA";
        return Member(*references, key.c_str());
    }
    return Member(clip, "media_reference");
}

const Json& ChildrenOf(const Json& item, const std::string& what) {
    const Json* children = Member(item, "children");
    if (!children || !children->is_array()) throw TimelineError(what + ": no list of children");
    return *children;
}

// An item's range in its own time: its source_range, else for a clip the
// media's available_range, else for a stack or track the extent of its
// children (starting at 0).
std::optional<Range> TrimmedRange(const Json& item, const std::string& what);

long double DurationOf(const Json& item, const std::string& what) {
    const std::optional<Range> range = TrimmedRange(item, what);
    if (!range) throw TimelineError(what + ": no source_range to give its duration");
    return range->duration.Seconds();
}

std::optional<Range> TrimmedRange(const Json& item, const std::string& what) {
    if (auto range = RangeOf(item, "source_range", what)) return range;
    const std::string schema = SchemaOf(item);
    if (schema == "Clip") {
        if (const Json* reference = MediaReference(item)) return RangeOf(*reference, "available_range", what);
        return std::nullopt;
    }
    if (schema != "Stack" && schema != "Track") return std::nullopt;
    long double extent = 0;
    for (const Json& child : ChildrenOf(item, what)) {
        if (SchemaOf(child) == "Transition") continue;
        const long double duration = DurationOf(child, what + " child");
        extent = schema == "Stack" ? std::max(extent, duration) : extent + duration;
    }
    return Range{{0, 1}, {extent, 1}};
}

// The rate of the first clip or gap on the track that has a range of its own.
std::optional<long double> FirstRate(const Json& track) {
    for (const Json& item : ChildrenOf(track, "the track")) {
        const std::string schema = SchemaOf(item);
        if (schema != "Clip" && schema != "Gap") continue;
        if (const auto range = TrimmedRange(item, "an item")) return range->duration.rate;
    }
    return std::nullopt;
}

// The window [from, to) of track time that the trims of the track and of
// the stack above it leave, and where it lands on the timeline.
struct Window {
    long double from = 0;
    long double to = std::numeric_limits<long double>::infinity();
    long double shift = 0;  // timeline time = track time - shift
};

Window WindowOf(const Json& stack, const Json& track) {
    Window window;
    if (const auto trim = RangeOf(track, "source_range", "the track")) {
        window.from = trim->start.Seconds();
        window.to = window.from + trim->duration.Seconds();
        window.shift = window.from;
    }
    if (const auto trim = RangeOf(stack, "source_range", "the stack of tracks")) {
        // Stack time is track time less the track's own trim.
        const long double from = window.shift + trim->start.Seconds();
        window.from = std::max(window.from, from);
        window.to = std::min(window.to, from + trim->duration.Seconds());
        window.shift = from;
    }
    return window;
}

Timeline ReadOtio(std::string_view bytes, int track) {
    Json root;
    try {
        root = Json::parse(Prepared(bytes));
    } catch (const Json::exception& error) {
        // A syntax error, and also a number too large for a double (1e999).
        throw TimelineError(std::string("not JSON: ") + error.what());
    }
    if (SchemaOf(root) != "Timeline") throw TimelineError("no OpenTimelineIO Timeline at the top");
    const Json* stack = Member(root, "tracks");
    if (!stack || SchemaOf(*stack) != "Stack") throw TimelineError("the timeline has no Stack of tracks");

    const Json* chosen = nullptr;
    int videoTracks = 0;
    for (const Json& child : ChildrenOf(*stack, "the stack of tracks")) {
        if (SchemaOf(child) == "Track" && TextOf(child, "kind") == "Video" && ++videoTracks == track) {
            chosen = &child;
            break;
        }
    }
    if (!chosen)
        throw TimelineError("no video track " + std::to_string(track) + " (the timeline has " +
                            std::to_string(videoTracks) + ")");

    std::optional<Time> globalStart;
    if (const Json* start = Member(root, "global_start_time")) globalStart = TimeOf(*start, "global_start_time");
    // The timeline's rate is its start's, unless that start is counted in
    // another unit (seconds: a rate of 1); then the first clip's.
    std::optional<long double> rate = FirstRate(*chosen);
    if (globalStart && (!rate || KnownRate(globalStart->rate))) rate = globalStart->rate;

    Timeline timeline;
    timeline.title = TextOf(root, "name");
    timeline.rate = RateForFramesPerSecond(rate.value_or(24), "the timeline");
    // OTIO keeps no drop-frame flag; 29.97 is counted in drop frame as its own timecode does.
    timeline.rate.dropFrame = timeline.rate.framesPerSecond == 30 && timeline.rate.ntsc;

    const std::int64_t startFrame =
        globalStart ? FramesOfSeconds(globalStart->Seconds(), timeline.rate, "global_start_time") : 0;
    TimelineEvents events(timeline, startFrame);
    const Window window = WindowOf(*stack, *chosen);

    // Transitions take no time of the track: the clips keep their cut points.
    long double position = 0;
    int index = 0;
    for (const Json& item : ChildrenOf(*chosen, "the track")) {
        const std::string schema = SchemaOf(item);
        const std::string what = "item " + std::to_string(++index) + " of the track";
        if (schema == "Transition") continue;
        if (schema != "Clip" && schema != "Gap" && schema != "Stack" && schema != "Track")
            throw TimelineError(what + ": an item of schema \"" + schema + "\" is not read");
        const std::optional<Range> range = TrimmedRange(item, what);
        if (!range) throw TimelineError(what + ": no source_range to give its duration");
        const long double duration = range->duration.Seconds();
        // A gap as long as a million hours would hide every clip after it: refused, as any such time.
        FramesOfSeconds(duration, timeline.rate, what + " duration");
        const long double begin = position;
        position += duration;
        const Json* enabled = Member(item, "enabled");
        if (schema == "Gap" || (enabled && enabled->is_boolean() && !enabled->get<bool>())) continue;

        const long double shownFrom = std::max(begin, window.from);
        const long double shownTo = std::min(begin + duration, window.to);
        if (shownTo <= shownFrom) continue;

        std::string reel;
        if (const Json* metadata = Member(item, "metadata")) {
            if (const Json* cmx = Member(*metadata, "cmx_3600")) reel = TextOf(*cmx, "reel");
        }
        const std::string name = TextOf(item, "name");
        if (reel.empty()) reel = name;
        const Json* reference = schema == "Clip" ? MediaReference(item) : nullptr;
        const bool generator = reference && SchemaOf(*reference) == "GeneratorReference";

        const std::int64_t recordFrom = FramesOfSeconds(shownFrom - window.shift, timeline.rate, what);
        const std::int64_t recordTo = FramesOfSeconds(shownTo - window.shift, timeline.rate, what);
        const std::int64_t sourceIn =
            FramesOfSeconds(range->start.Seconds() + (shownFrom - begin), timeline.rate, what + " source");
        events.Add(name, reel, generator, sourceIn, recordFrom, recordTo - recordFrom);
    }
    return timeline;
}

}  // namespace

Timeline ParseOtio(std::string_view bytes, int track) {
    try {
        return ReadOtio(bytes, track);
    } catch (const Json::exception& error) {
        // Every value is looked at before it is taken; should one still be of another type, it is refused.
        throw TimelineError(std::string("not a good OTIO file: ") + error.what());
    }
}

}  // namespace pv
