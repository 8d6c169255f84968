// The OpenTimelineIO reader: a Timeline whose "tracks" Stack holds Tracks;
// the chosen one of kind "Video" is laid out item by item. Times are
// RationalTimes (value, rate), ranges TimeRanges (start_time, duration).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "timelines/timeline.h"
#include "timelines/timeline_reading.h"

namespace pv {

namespace {

using Json = nlohmann::json;

// OTIO's own writer puts NaN, Infinity and -Infinity where a number goes;
// JSON has no such words. Outside strings they are read as strings that
// begin with this mark, which the time readers take for those numbers.
constexpr char Mark = '\x01';

// The file's characters as they stream in, those words replaced, through a
// buffer of its own: the file is never held whole.
class OtioSource {
public:
    // From a stream, at most limit bytes of it.
    OtioSource(std::istream& in, std::uintmax_t limit) : in_(&in), limit_(limit) { buffer_.resize(1 << 16); }
    // From bytes in memory.
    explicit OtioSource(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    // The next character, or -1 at the end.
    int Next() {
        if (!pending_.empty()) {
            const char c = pending_[pendingAt_++];
            if (pendingAt_ == pending_.size()) pending_.clear(), pendingAt_ = 0;
            return static_cast<unsigned char>(c);
        }
        if (at_ == end_ && !Fill(1)) return -1;
        const char c = *at_++;
        if (inString_) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '"') inString_ = false;
        } else if (c == '"') {
            inString_ = true;
        } else if (c == 'N' || c == 'I' || c == '-') {
            return Word(c);
        }
        return static_cast<unsigned char>(c);
    }

private:
    // At least count characters from at_ when the file has them.
    bool Fill(std::size_t count) {
        if (static_cast<std::size_t>(end_ - at_) >= count) return true;
        if (!in_) return false;
        const std::size_t kept = static_cast<std::size_t>(end_ - at_);
        std::memmove(buffer_.data(), at_, kept);
        in_->read(buffer_.data() + kept, static_cast<std::streamsize>(buffer_.size() - kept));
        if (in_->bad()) throw TimelineFileError("cannot be read");
        const auto got = static_cast<std::size_t>(in_->gcount());
        read_ += got;
        if (read_ > limit_) throw TimelineFileError("grew while it was read, or is larger than a timeline may be");
        at_ = buffer_.data();
        end_ = buffer_.data() + kept + got;
        return kept + got >= count;
    }

    // c began a word outside a string: one of the words above goes as its marked string.
    int Word(char c) {
        struct Replaced {
            std::string_view text;
            std::string_view replacement;
        };
        static constexpr Replaced Words[] = {
            {"-Infinity", "\"\\u0001-Inf\""}, {"Infinity", "\"\\u0001Inf\""}, {"NaN", "\"\\u0001NaN\""},
            {"-Inf", "\"\\u0001-Inf\""},      {"Inf", "\"\\u0001Inf\""},
        };
        --at_;
        Fill(10);
        const std::string_view ahead(at_, static_cast<std::size_t>(end_ - at_));
        for (const Replaced& word : Words) {
            if (!ahead.starts_with(word.text)) continue;
            const std::size_t after = word.text.size();
            const bool bounded =
                after == ahead.size() || !(std::isalnum(static_cast<unsigned char>(ahead[after])) || ahead[after] == '_');
            if (!bounded) continue;
            at_ += after;
            pending_.assign(word.replacement.substr(1));
            return '"';
        }
        ++at_;
        return static_cast<unsigned char>(c);
    }

    std::istream* in_ = nullptr;
    std::uintmax_t limit_ = 0;
    std::uintmax_t read_ = 0;
    std::string buffer_;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::string pending_;
    std::size_t pendingAt_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
};

// The source as the parser's input: an input iterator of characters.
class OtioChars {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    OtioChars() = default;
    explicit OtioChars(OtioSource& source) : source_(&source) { current_ = source_->Next(); }
    char operator*() const { return static_cast<char>(current_); }
    OtioChars& operator++() {
        current_ = source_->Next();
        return *this;
    }
    bool operator==(const OtioChars& other) const { return AtEnd() == other.AtEnd(); }
    bool operator!=(const OtioChars& other) const { return !(*this == other); }

private:
    bool AtEnd() const { return !source_ || current_ < 0; }
    OtioSource* source_ = nullptr;
    int current_ = -1;
};

// Builds the tree of what the reader looks at, and drops the rest as it
// streams by (metadata but the cmx_3600 reel, markers, effects, media
// targets): memory grows with the clips, not with the file's bytes. Every
// value is counted once, and the nesting is bounded.
class KeptTree {
public:
    using string_t = Json::string_t;

    bool null() { return Scalar(Json()); }
    bool boolean(bool value) { return Scalar(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return Scalar(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return Scalar(Json(value)); }
    bool number_float(Json::number_float_t value, const string_t&) { return Scalar(Json(value)); }
    bool string(string_t& value) { return Scalar(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return Scalar(Json()); }
    bool start_object(std::size_t) { return Open(Json::object()); }
    bool start_array(std::size_t) { return Open(Json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(string_t& name) {
        if (skipping_ > 0) return true;
        drop_ = !Kept(open_.back().context, name);
        if (!drop_) key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& error) {
        throw TimelineError("not JSON at byte " + std::to_string(at) + ": " + error.what());
    }

    Json& Root() { return root_; }

private:
    enum class Context { Plain, Metadata, Cmx, References };
    struct Container {
        Json* value;
        Context context;
    };

    static bool Kept(Context context, const string_t& name) {
        switch (context) {
        case Context::Metadata: return name == "cmx_3600";
        case Context::Cmx: return name == "reel";
        case Context::References: return true;
        case Context::Plain: break;
        }
        static const char* const Names[] = {"OTIO_SCHEMA",    "name",       "tracks",   "children",
                                            "kind",           "source_range", "start_time", "duration",
                                            "value",          "rate",       "global_start_time", "enabled",
                                            "metadata",       "media_reference", "media_references",
                                            "active_media_reference_key", "available_range"};
        for (const char* kept : Names)
            if (name == kept) return true;
        return false;
    }

    void Count(bool kept) {
        if (++values_ > MostOtioValues)
            throw TimelineError("more than " + std::to_string(MostOtioValues) + " values");
        if (kept && ++kept_ > MostKeptOtioValues)
            throw TimelineError("more than " + std::to_string(MostKeptOtioValues) + " values of times and names");
    }

    // Where the next value goes: nullptr when it is dropped.
    Json* Place(Json&& value, Context& context) {
        context = Context::Plain;
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        const Container& parent = open_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        if (parent.context == Context::Plain && key_ == "metadata") context = Context::Metadata;
        else if (parent.context == Context::Plain && key_ == "media_references") context = Context::References;
        else if (parent.context == Context::Metadata) context = Context::Cmx;
        Json& slot = (*parent.value)[key_];
        slot = std::move(value);
        return &slot;
    }

    bool Scalar(Json&& value) {
        const bool kept = skipping_ == 0 && !drop_;
        Count(kept);
        drop_ = false;
        if (kept) {
            Context ignored;
            Place(std::move(value), ignored);
        }
        return true;
    }

    bool Open(Json&& value) {
        if (++depth_ > DeepestTimelineNesting)
            throw TimelineError("nested deeper than " + std::to_string(DeepestTimelineNesting) + " levels");
        const bool kept = skipping_ == 0 && !drop_;
        Count(kept);
        drop_ = false;
        if (!kept) {
            ++skipping_;
            return true;
        }
        Context context;
        Json* placed = Place(std::move(value), context);
        open_.push_back({placed, context});
        return true;
    }

    bool Close() {
        --depth_;
        if (skipping_ > 0) --skipping_;
        else open_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Container> open_;
    string_t key_;
    bool drop_ = false;
    int skipping_ = 0;
    int depth_ = 0;
    std::size_t values_ = 0;
    std::size_t kept_ = 0;
};

Json KeptJson(OtioSource& source) {
    KeptTree tree;
    try {
        Json::sax_parse(OtioChars(source), OtioChars(), &tree);
    } catch (const Json::exception& error) {
        throw TimelineError(std::string("not JSON: ") + error.what());
    }
    return std::move(tree.Root());
}

std::string SchemaOf(const Json& item) {
    if (!item.is_object()) return "";
    const auto found = item.find("OTIO_SCHEMA");
    if (found == item.end() || !found->is_string()) return "";
    const std::string& schema = found->get_ref<const std::string&>();
    std::string name = schema.substr(0, schema.find('.'));
    // The track's schema before OTIO named it Track.
    return name == "Sequence" ? "Track" : name;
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
        window.shift = trim->start.Seconds();
        // A range that starts before the track's first frame places the track
        // (OTIO's EDL reader so sets a list whose record times start late):
        // a shift, no trim. One that starts inside it trims it.
        if (window.shift >= 0) {
            window.from = window.shift;
            window.to = window.from + trim->duration.Seconds();
        }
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

Timeline OtioTimeline(const Json& root, int track) {
    if (SchemaOf(root) != "Timeline") throw TimelineError("no OpenTimelineIO Timeline at the top");
    const Json* stack = Member(root, "tracks");
    if (!stack || SchemaOf(*stack) != "Stack") throw TimelineError("the timeline has no Stack of tracks");

    const Json* chosen = nullptr;
    int videoTracks = 0;
    for (const Json& child : ChildrenOf(*stack, "the stack of tracks")) {
        // A legacy Sequence may have no kind: it is a video track.
        const Json* kind = Member(child, "kind");
        const bool video = kind ? TextOf(child, "kind") == "Video" : TextOf(child, "OTIO_SCHEMA").starts_with("Sequence");
        if (SchemaOf(child) == "Track" && video && ++videoTracks == track) {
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
    std::optional<long double> firstRate = FirstRate(*chosen);
    if (globalStart && (!firstRate || KnownRate(globalStart->rate))) firstRate = globalStart->rate;

    Timeline timeline;
    timeline.title = TextOf(root, "name");
    timeline.rate = RateForFramesPerSecond(firstRate.value_or(24), "the timeline");
    // OTIO keeps no drop-frame flag; 29.97 and 59.94 are counted in drop frame as its own timecode does.
    timeline.rate.dropFrame = timeline.rate.ntsc && timeline.rate.framesPerSecond % 30 == 0;

    const std::int64_t startFrame =
        globalStart ? FramesOfSeconds(globalStart->Seconds(), timeline.rate, "global_start_time") : 0;
    TimelineEvents events(timeline, startFrame);
    const TimelineRate rate = timeline.editedRate;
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
        FramesOfSeconds(duration, rate, what + " duration");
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

        const std::int64_t recordFrom = FramesOfSeconds(shownFrom - window.shift, rate, what);
        const std::int64_t recordTo = FramesOfSeconds(shownTo - window.shift, rate, what);
        const std::int64_t sourceIn =
            FramesOfSeconds(range->start.Seconds() + (shownFrom - begin), rate, what + " source");
        events.Add(name, reel, generator, sourceIn, recordFrom, recordTo - recordFrom);
    }
    return timeline;
}

}  // namespace

namespace {

Timeline ReadFrom(OtioSource& source, int track) {
    const Json root = KeptJson(source);
    try {
        return OtioTimeline(root, track);
    } catch (const Json::exception& error) {
        // Every value is looked at before it is taken; should one still be of another type, it is refused.
        throw TimelineError(std::string("not a good OTIO file: ") + error.what());
    }
}

}  // namespace

Timeline ParseOtio(std::string_view bytes, int track) {
    OtioSource source(bytes);
    return ReadFrom(source, track);
}

Timeline ReadOtio(std::istream& in, std::uintmax_t limit, int track) {
    OtioSource source(in, limit);
    return ReadFrom(source, track);
}

}  // namespace pv
