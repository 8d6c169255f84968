// The FCPXML reader: the <project>'s sequence (its format's frameDuration,
// tcStart, tcFormat DF/NDF) and the story elements of its primary spine,
// placed by their offsets. Times are rational seconds: "1001/30000s", "5s".
// Connected clips (lanes) and secondary storylines are not on the spine and
// are not read.
#include <iterator>
#include <map>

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

// "N/Ds", "Ns", with a sign before N when negative; the attribute missing: fallback.
Rational TimeAttribute(const pugi::xml_node& node, const char* name, const std::string& what,
                       std::optional<Rational> fallback = std::nullopt) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        if (fallback) return *fallback;
        throw TimelineError(what + ": no " + name);
    }
    std::string_view text = attribute.value();
    const auto bad = [&] { return what + ": " + name + "=\"" + attribute.value() + "\" is no time"; };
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

constexpr Rational Zero{0, 1};

// The resources by their id: under the root (FCPXML 1.3 and later) or
// under the project (1.0 to 1.2), the first found where both have one.
class Resources {
public:
    Resources(const pugi::xml_node& root, const pugi::xml_node& project) {
        for (const pugi::xml_node& holder : {root.child("resources"), project.child("resources")})
            for (pugi::xml_node resource : holder.children())
                if (const char* id = resource.attribute("id").value(); *id) byId_.emplace(id, resource);
    }
    pugi::xml_node operator()(const char* id) const {
        const auto found = byId_.find(id);
        return found == byId_.end() ? pugi::xml_node() : found->second;
    }

private:
    std::map<std::string, pugi::xml_node, std::less<>> byId_;
};

TimelineRate RateOfFormat(const pugi::xml_node& format) {
    if (!format) throw TimelineError("the sequence has no format among the resources");
    const Rational frame = TimeAttribute(format, "frameDuration", "the sequence's format");
    if (frame.numerator <= 0) throw TimelineError("the sequence's format: a frameDuration of 0 or less");
    return RateForFramesPerSecond(static_cast<long double>(frame.denominator) / static_cast<long double>(frame.numerator),
                                  "the sequence's format");
}

bool IsStoryClip(const std::string& name) {
    return name == "asset-clip" || name == "clip" || name == "ref-clip" || name == "mc-clip" || name == "sync-clip" ||
           name == "video" || name == "title";
}

}  // namespace

namespace {

Timeline FcpxmlOf(const pugi::xml_document& document, int track) {
    const pugi::xml_node root = document.child("fcpxml");
    if (!root) throw TimelineError("no <fcpxml> at the top");
    if (track != 1) throw TimelineError("an FCPXML timeline has one video track to read: its primary storyline");
    // The project's sequence: compound clips in the resources hold sequences too, and come first.
    const pugi::xml_node project = FirstElement(root, "project", "resources");
    if (!project) throw TimelineError("no <project>");
    const pugi::xml_node sequence = project.child("sequence");
    if (!sequence) throw TimelineError("the project has no <sequence>");
    const Resources resource(root, project);

    Timeline timeline;
    timeline.title = project.attribute("name").value();
    timeline.rate = RateOfFormat(resource(sequence.attribute("format").value()));
    if (std::string(sequence.attribute("tcFormat").value()) == "DF") {
        if (!timeline.rate.ntsc || timeline.rate.framesPerSecond % 30 != 0)
            throw TimelineError("the sequence: drop frame needs a rate of 29.97 or 59.94");
        timeline.rate.dropFrame = true;
    }
    const TimelineRate rate = timeline.rate;
    const std::int64_t start =
        FramesOfSeconds(TimeAttribute(sequence, "tcStart", "the sequence", Zero).Seconds(), rate, "tcStart");

    const pugi::xml_node spine = sequence.child("spine");
    // The spine's offsets count from tcStart as Final Cut writes them; a
    // spine whose first element lies before tcStart counts from 0.
    std::int64_t origin = 0;
    for (pugi::xml_node item : spine.children()) {
        if (!item.attribute("offset")) continue;
        const std::int64_t first =
            FramesOfSeconds(TimeAttribute(item, "offset", "the spine").Seconds(), rate, "the spine");
        origin = first < start ? 0 : start;
        break;
    }

    TimelineEvents events(timeline, start);
    events.Expect(static_cast<std::size_t>(std::distance(spine.children().begin(), spine.children().end())));
    int index = 0;
    for (pugi::xml_node item : spine.children()) {
        if (item.type() != pugi::node_element) continue;
        const std::string kind = item.name();
        const std::string what = "element " + std::to_string(++index) + " of the spine (<" + kind + ">)";
        if (kind == "gap" || kind == "transition") continue;
        // An audition is its first (picked) clip at the audition's place.
        pugi::xml_node clip = item;
        if (kind == "audition") {
            for (clip = item.first_child(); clip && !IsStoryClip(clip.name()); clip = clip.next_sibling()) {
            }
            if (!clip) continue;
        } else if (!IsStoryClip(kind)) {
            continue;  // audio, markers, keywords, notes
        }
        const std::string clipKind = clip.name();
        if (std::string(item.attribute("enabled").value()) == "0" ||
            std::string(clip.attribute("enabled").value()) == "0")
            continue;
        const pugi::xml_node source = resource(clip.attribute("ref").value());
        // A clip of sound only has no picture on the spine.
        if (source && std::string(source.name()) == "asset" && std::string(source.attribute("hasVideo").value()) == "0")
            continue;

        const std::int64_t offset =
            FramesOfSeconds(TimeAttribute(item, "offset", what).Seconds(), rate, what, "offset");
        const Rational duration = TimeAttribute(clip, "duration", what);
        const std::int64_t end = FramesOfSeconds(TimeAttribute(item, "offset", what).Seconds() + duration.Seconds(),
                                                 rate, what, "duration");
        const std::int64_t sourceIn =
            FramesOfSeconds(TimeAttribute(clip, "start", what, Zero).Seconds(), rate, what, "start");

        std::string name = clip.attribute("name").value();
        if (name.empty()) name = source.attribute("name").value();
        const bool generator = clipKind == "title" || (source && std::string(source.name()) == "effect");
        events.Add(name, name, generator, sourceIn, offset - origin, end - offset);
    }
    return timeline;
}

}  // namespace

Timeline ParseFcpxml(std::string_view bytes, int track) {
    pugi::xml_document document;
    LoadTimelineXml(document, bytes);
    return FcpxmlOf(document, track);
}

Timeline ParseFcpxmlInPlace(std::string& bytes, int track) {
    pugi::xml_document document;
    LoadTimelineXmlInPlace(document, bytes);
    return FcpxmlOf(document, track);
}

}  // namespace pv
