// The Final Cut Pro 7 XML (xmeml) reader: the sequence's rate (timebase and
// ntsc) and timecode, and the clip items of media/video/track N with their
// start and end frames on the sequence. A start or end of -1 stands next to
// a transition and is taken from the transition's alignment.
#include <iterator>
#include <map>

#include "timelines/timeline.h"
#include "timelines/timeline_reading.h"
#include "timelines/timeline_xml.h"

namespace pv {

namespace {

bool IsTrue(const std::string& text) { return text == "TRUE" || text == "true" || text == "1"; }

bool IsItem(const pugi::xml_node& node) {
    const std::string name = node.name();
    return name == "clipitem" || name == "generatoritem" || name == "transitionitem";
}

pugi::xml_node ItemBefore(pugi::xml_node node) {
    for (node = node.previous_sibling(); node && !IsItem(node); node = node.previous_sibling()) {
    }
    return node;
}

pugi::xml_node ItemAfter(pugi::xml_node node) {
    for (node = node.next_sibling(); node && !IsItem(node); node = node.next_sibling()) {
    }
    return node;
}

std::int64_t Frames(const pugi::xml_node& item, const char* child, const std::string& what) {
    if (!item.child(child)) throw TimelineError(what + ": no <" + child + ">");
    return WholeFrames(ChildText(item, child), what + " <" + child + ">");
}

// The cut point of a transition: where it starts, ends, or its middle
// (rounded down when it has an odd number of frames).
std::int64_t CutPoint(const pugi::xml_node& transition, const std::string& what) {
    const std::int64_t start = Frames(transition, "start", what + " transition");
    const std::int64_t end = Frames(transition, "end", what + " transition");
    const std::string alignment = ChildText(transition, "alignment");
    if (alignment == "start" || alignment == "start-black") return start;
    if (alignment == "end" || alignment == "end-black") return end;
    const std::int64_t sum = start + end;
    return sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
}

TimelineRate RateOf(const pugi::xml_node& rate, const std::string& what) {
    if (!rate) throw TimelineError(what + ": no <rate>");
    const std::int64_t timebase = WholeFrames(ChildText(rate, "timebase"), what + " <timebase>");
    const bool ntsc = IsTrue(ChildText(rate, "ntsc"));
    const long double perSecond = ntsc ? timebase * 1000.0L / 1001.0L : static_cast<long double>(timebase);
    return RateForFramesPerSecond(perSecond, what);
}

// A <timecode> as frames of rate: its <frame>, else its <string> ("HH:MM:SS;FF"
// in drop frame), counted at the timecode's own <rate> (fallback when it has
// none) and brought to rate label for label (a 50 fps media timecode in a 25
// fps sequence counts two frames as one, rounded down). 0 when it holds neither.
std::int64_t TimecodeFrames(const pugi::xml_node& timecode, TimelineRate fallback, const TimelineRate& rate,
                            const std::string& what) {
    TimelineRate own = timecode.child("rate") ? RateOf(timecode.child("rate"), what) : fallback;
    const std::string text = ChildText(timecode, "string");
    own.dropFrame = ChildText(timecode, "displayformat") == "DF" || (text.size() == 11 && text[8] == ';');
    if (own.dropFrame && (!own.ntsc || own.framesPerSecond % 30 != 0))
        throw TimelineError(what + ": drop frame needs a rate of 29.97 or 59.94");
    std::int64_t frames = 0;
    if (timecode.child("frame")) {
        frames = WholeFrames(ChildText(timecode, "frame"), what + " <frame>");
    } else if (!text.empty()) {
        const auto frame = TimecodeFrame(text, own);
        if (!frame) throw TimelineError(what + ": \"" + text + "\" is no timecode of its rate");
        frames = *frame;
    }
    if (own.framesPerSecond == rate.framesPerSecond) return frames;
    const std::int64_t scaled = frames * rate.framesPerSecond;
    return scaled >= 0 ? scaled / own.framesPerSecond : -((-scaled + own.framesPerSecond - 1) / own.framesPerSecond);
}

// The transition's start frame and its cut point.
struct Transition {
    std::int64_t start = 0;
    std::int64_t cut = 0;
    std::int64_t end = 0;
};

Transition TransitionOf(const pugi::xml_node& transition, const std::string& what) {
    return {Frames(transition, "start", what + " transition"), CutPoint(transition, what),
            Frames(transition, "end", what + " transition")};
}

}  // namespace

namespace {

Timeline XmemlOf(const pugi::xml_document& document, int track) {
    const pugi::xml_node root = document.child("xmeml");
    if (!root) throw TimelineError("no <xmeml> at the top");
    // The sequence itself, or the first one in a project or bin; never one
    // nested inside a clip item.
    pugi::xml_node sequence = root.child("sequence");
    if (!sequence) sequence = FirstElement(root, "sequence", "clipitem");
    if (!sequence) throw TimelineError("no <sequence>");

    Timeline timeline;
    timeline.title = ChildText(sequence, "name");
    timeline.rate = RateOf(sequence.child("rate"), "the sequence");
    std::int64_t startFrame = 0;
    if (const pugi::xml_node timecode = sequence.child("timecode")) {
        const std::string text = ChildText(timecode, "string");
        if (ChildText(timecode, "displayformat") == "DF" || (text.size() == 11 && text[8] == ';')) {
            if (!timeline.rate.ntsc || timeline.rate.framesPerSecond % 30 != 0)
                throw TimelineError("the sequence: drop frame needs a rate of 29.97 or 59.94");
            timeline.rate.dropFrame = true;
        }
        startFrame = TimecodeFrames(timecode, timeline.rate, timeline.rate, "the sequence's timecode");
    }
    const TimelineRate rate = timeline.rate;

    // Files are written whole once and named by their id after that.
    std::map<std::string, pugi::xml_node> files;
    for (const pugi::xpath_node found : document.select_nodes("//file[@id]")) {
        const pugi::xml_node file = found.node();
        if (file.first_child()) files.emplace(file.attribute("id").value(), file);
    }

    pugi::xml_node chosen;
    int tracks = 0;
    for (pugi::xml_node candidate : sequence.child("media").child("video").children("track")) {
        if (++tracks == track) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen)
        throw TimelineError("no video track " + std::to_string(track) + " (the sequence has " +
                            std::to_string(tracks) + ")");

    TimelineEvents events(timeline, startFrame);
    events.Expect(static_cast<std::size_t>(std::distance(chosen.children().begin(), chosen.children().end())));
    int index = 0;
    for (pugi::xml_node item = chosen.first_child(); item; item = item.next_sibling()) {
        if (!IsItem(item)) continue;
        const std::string kind = item.name();
        std::string name = ChildText(item, "name");
        const std::string what = "item " + std::to_string(++index) + " of the track (<" + kind + ">" +
                                 (name.empty() ? "" : " \"" + name + "\"") + ")";
        if (kind == "transitionitem") continue;
        if (item.child("enabled") && !IsTrue(ChildText(item, "enabled"))) continue;

        std::int64_t start = Frames(item, "start", what);
        std::int64_t end = Frames(item, "end", what);
        std::int64_t in = item.child("in") ? Frames(item, "in", what) : 0;
        const std::int64_t out = item.child("out") ? Frames(item, "out", what) : in + (end - start);
        // Next to a transition the media's in (or out) lies at the
        // transition's start (or end), the record's at its cut point: the
        // source moves with the record, so that its span is the record's.
        if (start == -1) {
            const pugi::xml_node before = ItemBefore(item);
            if (before && std::string(before.name()) == "transitionitem") {
                const Transition transition = TransitionOf(before, what);
                start = transition.cut;
                in += transition.cut - transition.start;
            } else if (end != -1) {
                start = end - (out - in);
            } else {
                throw TimelineError(what + ": a start of -1 without a transition before it");
            }
        }
        if (end == -1) {
            const pugi::xml_node after = ItemAfter(item);
            if (after && std::string(after.name()) == "transitionitem") {
                end = TransitionOf(after, what).cut;
            } else {
                end = start + (out - in);
            }
        }
        if (start < 0) throw TimelineError(what + ": a start before the sequence's beginning");

        std::string reel;
        std::int64_t sourceStart = 0;
        pugi::xml_node file = item.child("file");
        if (file && !file.first_child()) {
            const auto found = files.find(file.attribute("id").value());
            file = found == files.end() ? pugi::xml_node() : found->second;
        }
        if (file) {
            const pugi::xml_node timecode = file.child("timecode");
            reel = ChildText(timecode.child("reel"), "name");
            if (timecode) {
                const TimelineRate fileRate = file.child("rate") ? RateOf(file.child("rate"), what + " file") : rate;
                sourceStart = TimecodeFrames(timecode, fileRate, rate, what + " source timecode");
            }
            if (reel.empty()) reel = ChildText(file, "name");
        }
        if (name.empty()) name = reel;
        if (reel.empty()) reel = name;
        events.Add(name, reel, kind == "generatoritem", sourceStart + in, start, end - start);
    }
    return timeline;
}

}  // namespace

Timeline ParseXmeml(std::string_view bytes, int track) {
    pugi::xml_document document;
    LoadTimelineXml(document, bytes);
    return XmemlOf(document, track);
}

Timeline ParseXmemlInPlace(std::string& bytes, int track) {
    pugi::xml_document document;
    LoadTimelineXmlInPlace(document, bytes);
    return XmemlOf(document, track);
}

}  // namespace pv
