// The OpenTimelineIO reader: a Timeline whose "tracks" Stack holds Tracks;
// the chosen one of kind "Video" is laid out item by item. Times are
// RationalTimes (value, rate), ranges TimeRanges (start_time, duration).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "timelines/timeline.h"
#include "timelines/timeline_reading.h"

namespace pv {

namespace {

using Json = rapidjson::Value;

// The file's bytes as the parser reads them, through a buffer of its own:
// the file is never held whole.
class OtioStream {
public:
    using Ch = char;

    // From a stream, at most limit bytes of it.
    OtioStream(std::istream& in, std::uintmax_t limit) : in_(&in), limit_(limit), buffer_(1 << 16) { Fill(); }
    // From bytes in memory.
    explicit OtioStream(std::string_view bytes)
        : start_(bytes.data()), at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    Ch Peek() const { return at_ < end_ ? *at_ : '\0'; }
    Ch Take() {
        if (at_ == end_) return '\0';
        const Ch c = *at_++;
        if (at_ == end_) Fill();
        return c;
    }
    std::size_t Tell() const { return consumed_ + static_cast<std::size_t>(at_ - start_); }
    // Writing is for parsing in place, which is not done.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    void Fill() {
        if (!in_) return;
        consumed_ += static_cast<std::size_t>(end_ - start_);
        in_->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        if (in_->bad()) throw TimelineFileError("cannot be read");
        const auto got = static_cast<std::size_t>(in_->gcount());
        read_ += got;
        if (read_ > limit_) throw TimelineFileError("grew while it was read");
        start_ = at_ = buffer_.data();
        end_ = buffer_.data() + got;
    }

    std::istream* in_ = nullptr;
    std::uintmax_t limit_ = 0;
    std::uintmax_t read_ = 0;
    std::vector<char> buffer_;
    const char* start_ = nullptr;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::size_t consumed_ = 0;
};

// A number's text as the JSON reader hands it over: correctly rounded by the
// standard library, NaN and the infinities as OTIO's own writer puts them.
// A number that no double holds (1e999, or a fraction so small that it
// would be 0) is refused.
double NumberOfText(std::string_view text) {
    const bool minus = !text.empty() && text.front() == '-';
    const std::string_view unsigned_ = minus ? text.substr(1) : text;
    if (unsigned_ == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (unsigned_ == "Inf" || unsigned_ == "Infinity")
        return minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw TimelineError("not JSON: the number " + std::string(text.substr(0, 40)) +
                            (text.size() > 40 ? "..." : "") + " lies beyond what a double holds");
    return value;
}

// Builds the tree of what the reader looks at, and drops the rest as it
// streams by (metadata but the cmx_3600 reel, markers, effects, media
// targets): memory grows with the clips, not with the file's bytes. Every
// value is counted once, and the nesting is bounded.
class KeptTree {
public:
    explicit KeptTree(rapidjson::Document& document) : document_(document) {}

    bool Null() { return Scalar([&] { return document_.Null(); }); }
    bool Bool(bool value) { return Scalar([&] { return document_.Bool(value); }); }
    bool Int(int value) { return Scalar([&] { return document_.Int(value); }); }
    bool Uint(unsigned value) { return Scalar([&] { return document_.Uint(value); }); }
    bool Int64(std::int64_t value) { return Scalar([&] { return document_.Int64(value); }); }
    bool Uint64(std::uint64_t value) { return Scalar([&] { return document_.Uint64(value); }); }
    bool Double(double value) { return Scalar([&] { return document_.Double(value); }); }
    // Every number comes as its text and is read here (see ReadKept).
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view number(text, length);
        std::int64_t whole = 0;
        if (number.find_first_of(".eE") == std::string_view::npos &&
            std::from_chars(number.data(), number.data() + number.size(), whole).ec == std::errc())
            return Int64(whole);
        return Double(NumberOfText(number));
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return Scalar([&] { return document_.String(text, length, copy); });
    }
    bool StartObject() { return Open(true); }
    bool StartArray() { return Open(false); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        if (skipping_ > 0) return true;
        drop_ = !Kept(open_.back().context, std::string_view(text, length));
        if (drop_) return true;
        ++open_.back().count;
        Context next = Context::Plain;
        const std::string_view key(text, length);
        if (open_.back().context == Context::Plain && key == "metadata") next = Context::Metadata;
        else if (open_.back().context == Context::Plain && key == "media_references") next = Context::References;
        else if (open_.back().context == Context::Metadata) next = Context::Cmx;
        nextContext_ = next;
        return document_.Key(text, length, copy);
    }
    bool EndObject(rapidjson::SizeType) { return Close(true); }
    bool EndArray(rapidjson::SizeType) { return Close(false); }

private:
    enum class Context { Plain, Metadata, Cmx, References };
    struct Container {
        Context context;
        bool object;
        rapidjson::SizeType count;  // members or elements kept
    };

    // A kept value inside an array is one more element of it.
    void CountElement() {
        if (!open_.empty() && !open_.back().object) ++open_.back().count;
    }

    static bool Kept(Context context, std::string_view name) {
        switch (context) {
        case Context::Metadata: return name == "cmx_3600";
        case Context::Cmx: return name == "reel";
        case Context::References: return true;
        case Context::Plain: break;
        }
        static constexpr std::string_view Names[] = {
            "OTIO_SCHEMA", "name",     "tracks",   "children",          "kind",    "source_range",
            "start_time",  "duration", "value",    "rate",              "enabled", "global_start_time",
            "metadata",    "media_reference", "media_references", "active_media_reference_key", "available_range"};
        for (const std::string_view kept : Names)
            if (name == kept) return true;
        return false;
    }

    void Count(bool kept) {
        if (++values_ > MostOtioValues)
            throw TimelineError("more than " + std::to_string(MostOtioValues) + " values");
        if (kept && ++kept_ > MostKeptOtioValues)
            throw TimelineError("more than " + std::to_string(MostKeptOtioValues) + " values of times and names");
    }

    // Whether the value that comes now is kept: not inside a dropped one, nor under a dropped key.
    bool Keeping() {
        const bool kept = skipping_ == 0 && !drop_;
        drop_ = false;
        Count(kept);
        return kept;
    }

    template <class Forward>
    bool Scalar(Forward&& forward) {
        if (!Keeping()) return true;
        CountElement();
        return forward();
    }

    bool Open(bool object) {
        if (++depth_ > DeepestTimelineNesting)
            throw TimelineError("nested deeper than " + std::to_string(DeepestTimelineNesting) + " levels");
        if (!Keeping()) {
            ++skipping_;
            return true;
        }
        CountElement();
        const Context context = !open_.empty() && open_.back().object ? nextContext_ : Context::Plain;
        open_.push_back({context, object, 0});
        return object ? document_.StartObject() : document_.StartArray();
    }

    bool Close(bool object) {
        --depth_;
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        const rapidjson::SizeType count = open_.back().count;
        open_.pop_back();
        return object ? document_.EndObject(count) : document_.EndArray(count);
    }

    rapidjson::Document& document_;
    std::vector<Container> open_;
    Context nextContext_ = Context::Plain;
    bool drop_ = false;
    int skipping_ = 0;
    int depth_ = 0;
    std::size_t values_ = 0;
    std::size_t kept_ = 0;
};

// The document of what is kept. NaN, Infinity and -Infinity, which OTIO's
// own writer puts where a number goes, are read as those numbers.
void ReadKept(OtioStream& stream, rapidjson::Document& document) {
    rapidjson::ParseResult result;
    // The document takes the root the tree's events leave, once they all came.
    const auto parse = [&](rapidjson::Document& into) {
        KeptTree tree(into);
        rapidjson::Reader reader;
        // Numbers as their text: the reader's own conversion of a long
        // fraction ("0.000...0001") reads outside its tables, and the
        // standard library's rounds exactly.
        constexpr unsigned Flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNanAndInfFlag |
                                   rapidjson::kParseNumbersAsStringsFlag;
        result = reader.Parse<Flags>(stream, tree);
        return !result.IsError();
    };
    document.Populate(parse);
    if (result.IsError())
        throw TimelineError(std::string("not JSON: ") + rapidjson::GetParseError_En(result.Code()) + " at byte " +
                            std::to_string(result.Offset()));
}

// The member, or nullptr when it is missing or null.
const Json* Member(const Json& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd() || found->value.IsNull()) return nullptr;
    return &found->value;
}

std::string TextOf(const Json& object, const char* name) {
    const Json* member = Member(object, name);
    return member && member->IsString() ? std::string(member->GetString(), member->GetStringLength()) : std::string();
}

std::string SchemaOf(const Json& item) {
    const std::string schema = TextOf(item, "OTIO_SCHEMA");
    std::string name = schema.substr(0, schema.find('.'));
    // The track's schema before OTIO named it Track.
    return name == "Sequence" ? "Track" : name;
}

long double NumberOf(const Json& value, const std::string& what) {
    // Asked in this order, so that no unsigned number above 2^63 turns negative.
    if (value.IsUint64()) return static_cast<long double>(value.GetUint64());
    if (value.IsInt64()) return static_cast<long double>(value.GetInt64());
    if (value.IsNumber()) return static_cast<long double>(value.GetDouble());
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
    if (const Json* references = Member(clip, "media_references"); references && references->IsObject()) {
        std::string key = TextOf(clip, "active_media_reference_key");
        if (key.empty()) key = "DEFAULT_MEDIA";
        return Member(*references, key.c_str());
    }
    return Member(clip, "media_reference");
}

Json::ConstArray ChildrenOf(const Json& item, const std::string& what) {
    const Json* children = Member(item, "children");
    if (!children || !children->IsArray()) throw TimelineError(what + ": no list of children");
    return children->GetArray();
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
    events.Expect(ChildrenOf(*chosen, "the track").Size());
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
        if (schema == "Gap" || (enabled && enabled->IsBool() && !enabled->GetBool())) continue;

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

Timeline ReadFrom(OtioStream& stream, int track) {
    rapidjson::Document document;
    ReadKept(stream, document);
    return OtioTimeline(document, track);
}

}  // namespace

Timeline ParseOtio(std::string_view bytes, int track) {
    OtioStream stream(bytes);
    return ReadFrom(stream, track);
}

Timeline ReadOtio(std::istream& in, std::uintmax_t limit, int track) {
    OtioStream stream(in, limit);
    return ReadFrom(stream, track);
}

}  // namespace pv
