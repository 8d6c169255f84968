// The FCPXML reader: the <project>'s sequence (its format's frameDuration,
// tcStart, tcFormat DF/NDF) and the story elements of its primary spine,
// placed by their offsets. Times are rational seconds: "1001/30000s", "5s".
// Connected clips (lanes) and secondary storylines are not on the spine and
// are not read.
//
// The file is read as it streams: the resources (formats, assets, effects)
// are kept by their id, and each element of the spine becomes its event as
// it opens, its attributes being all it needs (an audition's, as its first
// clip opens). The resources come before the project, as FCPXML has them.
#include <istream>
#include <optional>
#include <unordered_map>

#include "timelines/timeline.h"
#include "timelines/timeline_reading.h"
#include "timelines/timeline_xml.h"

namespace pv {

namespace {

// A rational time: numerator over denominator seconds.
struct Rational {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    long double Seconds() const { return static_cast<long double>(numerator) / static_cast<long double>(denominator); }
};

bool ParseWhole(std::string_view text, std::int64_t& value) {
    if (text.empty() || text.size() > 18) return false;  // up to 18 digits cannot overflow
    value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9') return false;
        value = value * 10 + (digit - '0');
    }
    return true;
}

constexpr Rational Zero{0, 1};

// What a time belongs to, named only for a time refused: a long spine makes
// no text for each of its elements.
class Owner {
public:
    Owner(const char* text) : text_(text) {}
    Owner(const std::string& text) : text_(text.c_str()) {}
    // Element index of the spine, of that kind.
    Owner(int index, std::string_view kind) : index_(index), kind_(kind) {}
    std::string Text() const {
        if (text_) return text_;
        return "element " + std::to_string(index_) + " of the spine (<" + std::string(kind_) + ">)";
    }

private:
    const char* text_ = nullptr;
    int index_ = 0;
    std::string_view kind_;
};

// "N/Ds", "Ns", with a sign before N when negative, as the attribute name
// has it (value: nullptr when it is missing, and then fallback).
Rational TimeOf(const char* value, const char* name, const Owner& what,
                std::optional<Rational> fallback = std::nullopt) {
    if (!value) {
        if (fallback) return *fallback;
        throw TimelineError(what.Text() + ": no " + name);
    }
    std::string_view text = value;
    const auto bad = [&] { return what.Text() + ": " + name + "=\"" + value + "\" is no time"; };
    if (text.empty() || text.back() != 's') throw TimelineError(bad());
    text.remove_suffix(1);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    Rational time;
    const std::size_t slash = text.find('/');
    if (!ParseWhole(text.substr(0, slash), time.numerator)) throw TimelineError(bad());
    if (slash != std::string_view::npos &&
        (!ParseWhole(text.substr(slash + 1), time.denominator) || time.denominator == 0))
        throw TimelineError(bad());
    if (negative) time.numerator = -time.numerator;
    return time;
}

Rational TimeAttribute(const XmlAttributes& attributes, const char* name, const Owner& what,
                       std::optional<Rational> fallback = std::nullopt) {
    return TimeOf(attributes.Find(name), name, what, fallback);
}

// What the events need of a resource.
struct Resource {
    std::string kind;  // its element: "format", "asset", "effect", "media"
    std::string name;
    std::optional<std::string> frameDuration;
    bool soundOnly = false;  // an asset with hasVideo="0"
};

TimelineRate RateOfFormat(const Resource* format) {
    if (!format) throw TimelineError("the sequence has no format among the resources");
    const char* what = "the sequence's format";
    const Rational frame = TimeOf(format->frameDuration ? format->frameDuration->c_str() : nullptr, "frameDuration", what);
    if (frame.numerator <= 0) throw TimelineError("the sequence's format: a frameDuration of 0 or less");
    return RateForFramesPerSecond(static_cast<long double>(frame.denominator) / static_cast<long double>(frame.numerator),
                                  what);
}

bool IsStoryClip(std::string_view name) {
    return name == "asset-clip" || name == "clip" || name == "ref-clip" || name == "mc-clip" || name == "sync-clip" ||
           name == "video" || name == "title";
}

// Depths of the elements read, 0 while none is open (or yet found).
class FcpxmlReader : public XmlReader {
public:
    explicit FcpxmlReader(int track) : track_(track) {}

    void Open(std::string_view name, const XmlAttributes& attributes, int depth) override {
        if (depth == 1) {
            if (name != "fcpxml") throw TimelineError("no <fcpxml> at the top");
            if (track_ != 1)
                throw TimelineError("an FCPXML timeline has one video track to read: its primary storyline");
            return;
        }
        if (resourcesDepth_ != 0) {
            if (depth == resourcesDepth_ + 1) KeepResource(name, attributes);
            return;
        }
        if (name == "resources") {
            // The first under the root (FCPXML 1.3 and later), the first
            // under the project (1.0 to 1.2); the root's first where both
            // have one. Compound clips in the resources hold sequences too:
            // no project is looked for inside them.
            const bool root = depth == 2 && !rootResources_;
            const bool project = projectDepth_ != 0 && depth == projectDepth_ + 1 && !projectResources_;
            if ((root || project) && sequenceOpened_)
                throw TimelineError("the <resources> come after the project's <sequence>: FCPXML has them first");
            if (root) rootResources_ = true;
            if (project) projectResources_ = true;
            resourcesDepth_ = depth;
            keeping_ = root || project;
            return;
        }
        if (!projectSeen_) {
            if (name == "project") {
                projectSeen_ = true;
                projectDepth_ = depth;
                timeline_.title = attributes.Value("name");
            }
            return;
        }
        if (projectDepth_ == 0) return;
        if (depth == projectDepth_ + 1 && name == "sequence" && !sequenceOpened_) {
            sequenceOpened_ = true;
            sequenceDepth_ = depth;
            OpenSequence(attributes);
        } else if (sequenceDepth_ != 0 && depth == sequenceDepth_ + 1 && name == "spine" && !spineOpened_) {
            spineOpened_ = true;
            spineDepth_ = depth;
        } else if (spineDepth_ != 0 && depth == spineDepth_ + 1) {
            OpenSpineElement(name, attributes);
        } else if (spineDepth_ != 0 && depth == spineDepth_ + 2 && audition_ && IsStoryClip(name)) {
            const Audition audition = std::move(*audition_);
            audition_.reset();
            const char* offset = audition.offset ? audition.offset->c_str() : nullptr;
            AddClip(Owner(audition.index, "audition"), offset, audition.disabled, name, attributes);
        }
    }

    void Text(std::string_view, int) override {}

    void Close(int depth) override {
        if (depth == resourcesDepth_) {
            resourcesDepth_ = 0;
        } else if (depth == spineDepth_ + 1) {
            audition_.reset();  // one without a clip shows nothing
        } else if (depth == spineDepth_) {
            spineDepth_ = 0;
        } else if (depth == sequenceDepth_) {
            sequenceDepth_ = 0;
        } else if (depth == projectDepth_) {
            if (!sequenceOpened_) throw TimelineError("the project has no <sequence>");
            projectDepth_ = 0;
        }
    }

    Timeline Finish() {
        if (!projectSeen_) throw TimelineError("no <project>");
        return std::move(timeline_);
    }

private:
    struct Audition {
        int index;  // in the spine
        std::optional<std::string> offset;
        bool disabled = false;
    };

    void KeepResource(std::string_view kind, const XmlAttributes& attributes) {
        if (!keeping_) return;
        const char* id = attributes.Find("id");
        if (!id || !*id || resources_.find(id) != resources_.end()) return;
        kept_.Keep();
        Resource resource;
        resource.kind = kind;
        resource.name = attributes.Value("name");
        if (const char* frame = attributes.Find("frameDuration")) resource.frameDuration = frame;
        resource.soundOnly = kind == "asset" && attributes.Value("hasVideo") == "0";
        resources_.emplace(id, std::move(resource));
    }

    const Resource* Find(std::string_view id) const {
        const auto found = resources_.find(std::string(id));
        return found == resources_.end() ? nullptr : &found->second;
    }

    void OpenSequence(const XmlAttributes& sequence) {
        timeline_.rate = RateOfFormat(Find(sequence.Value("format")));
        if (sequence.Value("tcFormat") == "DF") {
            if (!timeline_.rate.ntsc || timeline_.rate.framesPerSecond % 30 != 0)
                throw TimelineError("the sequence: drop frame needs a rate of 29.97 or 59.94");
            timeline_.rate.dropFrame = true;
        }
        rate_ = timeline_.rate;
        start_ = FramesOfSeconds(TimeAttribute(sequence, "tcStart", "the sequence", Zero).Seconds(), rate_, "tcStart");
        events_.emplace(timeline_, start_);
    }

    void OpenSpineElement(std::string_view kind, const XmlAttributes& item) {
        // The spine's offsets count from tcStart as Final Cut writes them; a
        // spine whose first element lies before tcStart counts from 0.
        const char* offset = item.Find("offset");
        if (!origin_ && offset) {
            const std::int64_t first =
                FramesOfSeconds(TimeOf(offset, "offset", "the spine").Seconds(), rate_, "the spine");
            origin_ = first < start_ ? 0 : start_;
        }
        const int index = ++index_;
        if (kind == "gap" || kind == "transition") return;
        const bool disabled = item.Value("enabled") == "0";
        // An audition is its first (picked) clip at the audition's place.
        if (kind == "audition") {
            audition_ = Audition{index, offset ? std::optional<std::string>(offset) : std::nullopt, disabled};
            return;
        }
        if (!IsStoryClip(kind)) return;  // audio, markers, keywords, notes
        AddClip(Owner(index, kind), offset, disabled, kind, item);
    }

    // The clip's own attributes; the offset and enabled of the spine's element it is.
    void AddClip(const Owner& what, const char* offset, bool disabled, std::string_view clipKind,
                 const XmlAttributes& clip) {
        if (disabled || clip.Value("enabled") == "0") return;
        const Resource* source = Find(clip.Value("ref"));
        // A clip of sound only has no picture on the spine.
        if (source && source->soundOnly) return;

        const auto frames = [&](long double seconds, const char* part) {
            if (const auto within = FramesWithin(seconds, rate_)) return *within;
            return FramesOfSeconds(seconds, rate_, what.Text(), part);
        };
        const long double at = TimeOf(offset, "offset", what).Seconds();
        const std::int64_t position = frames(at, "offset");
        const Rational duration = TimeAttribute(clip, "duration", what);
        const std::int64_t end = frames(at + duration.Seconds(), "duration");
        const std::int64_t sourceIn = frames(TimeAttribute(clip, "start", what, Zero).Seconds(), "start");

        std::string name(clip.Value("name"));
        if (name.empty() && source) name = source->name;
        const bool generator = clipKind == "title" || (source && source->kind == "effect");
        kept_.Keep();
        events_->Add(name, name, generator, sourceIn, position - *origin_, end - position);
    }

    const int track_;
    Timeline timeline_;
    std::optional<TimelineEvents> events_;
    std::unordered_map<std::string, Resource> resources_;
    XmlKept kept_;
    TimelineRate rate_;  // the file's own
    std::int64_t start_ = 0;
    std::optional<std::int64_t> origin_;
    std::optional<Audition> audition_;
    int index_ = 0;
    bool rootResources_ = false;
    bool projectResources_ = false;
    bool keeping_ = false;
    bool projectSeen_ = false;
    bool sequenceOpened_ = false;
    bool spineOpened_ = false;
    int resourcesDepth_ = 0;
    int projectDepth_ = 0;
    int sequenceDepth_ = 0;
    int spineDepth_ = 0;
};

}  // namespace

Timeline ParseFcpxml(std::string_view bytes, int track) {
    FcpxmlReader reader(track);
    ReadTimelineXml(bytes, reader);
    return reader.Finish();
}

Timeline ReadFcpxml(std::istream& in, std::uintmax_t limit, int track) {
    FcpxmlReader reader(track);
    ReadTimelineXml(in, limit, reader);
    return reader.Finish();
}

}  // namespace pv
