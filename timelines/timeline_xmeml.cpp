// The Final Cut Pro 7 XML (xmeml) reader: the sequence's rate (timebase and
// ntsc) and timecode, and the clip items of media/video/track N with their
// start and end frames on the sequence. A start or end of -1 stands next to
// a transition and is taken from the transition's alignment.
//
// The file is read as it streams: the sequence's rate and timecode (which
// come before its media), the files described anywhere, by their id (a
// file is described where it is first named, and named by its id after
// that), and the items of the chosen track, each read as it closes; a clip
// that ends at -1 waits for the item after it.
#include <exception>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "timelines/timeline.h"
#include "timelines/timeline_reading.h"
#include "timelines/timeline_xmeml_parts.h"
#include "timelines/timeline_xml.h"

namespace pv {

namespace {

bool IsItem(std::string_view name) {
    return name == "clipitem" || name == "generatoritem" || name == "transitionitem";
}

std::int64_t Frames(const Field& field, const char* child, const std::string& what) {
    if (!field) throw TimelineError(what + ": no <" + child + ">");
    return WholeFrames(*field, what + " <" + child + ">");
}

// An item of the track as far as the events need it.
struct Item {
    std::string kind;
    Field name, enabled, start, end, in, out, alignment;
    std::optional<XmemlFile> file;  // its own <file>, described or naming one by its id
};

// The cut point of a transition: where it starts, ends, or its middle
// (rounded down when it has an odd number of frames).
struct Transition {
    std::int64_t start = 0;
    std::int64_t cut = 0;
    std::int64_t end = 0;
};

Transition TransitionOf(const Item& transition, const std::string& what) {
    Transition result;
    result.start = Frames(transition.start, "start", what + " transition");
    result.end = Frames(transition.end, "end", what + " transition");
    const std::string alignment = transition.alignment.value_or("");
    if (alignment == "start" || alignment == "start-black") {
        result.cut = result.start;
    } else if (alignment == "end" || alignment == "end-black") {
        result.cut = result.end;
    } else {
        const std::int64_t sum = result.start + result.end;
        result.cut = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
    }
    return result;
}

// The reading of one sequence: another may take its place (a sequence
// right under <xmeml> over one found inside a project or bin).
struct SequenceRead {
    SequenceRead(int at, bool top) : depth(at), direct(top) {}
    int depth;
    bool direct;                     // right under <xmeml>
    std::exception_ptr held;         // its first error, when another may still replace it
    Timeline timeline;
    std::optional<TimelineEvents> events;
    TimelineRate rate;
    XmemlRate ownRate;
    XmemlTimecode timecode;
    bool closed = false;             // read to its end
    Field title;
    int mediaDepth = 0, videoDepth = 0, trackDepth = 0;
    bool mediaSeen = false, videoSeen = false, trackDone = false;
    int tracks = 0;
    int itemDepth = 0;  // of the item being read
    Item item;
    std::optional<Item> lastTransition;  // the item before, when it is a transition
    struct Waiting {                     // a clip whose end is -1
        Item item;
        std::string what;
        std::int64_t start, in, out;
    };
    std::optional<Waiting> waiting;
    int index = 0;
    std::unordered_set<std::string> unresolved;  // files named before any described them
};

class XmemlReader : public XmlReader {
public:
    explicit XmemlReader(int track) : track_(track) {}

    void Open(std::string_view name, const XmlAttributes& attributes, int depth) override {
        names_.resize(static_cast<std::size_t>(depth));
        names_.back() = name;
        if (depth == 1) {
            if (name != "xmeml") throw TimelineError("no <xmeml> at the top");
            return;
        }
        if (name == "clipitem") ++clipItems_;
        if (fileDepth_ != 0) {
            FileParts(name, depth - fileDepth_, names_, file_, text_, depth);
        } else if (name == "file") {
            fileDepth_ = depth;
            file_ = XmemlFile();
            if (const char* id = attributes.Find("id")) file_.id = id;
        }
        // The sequence itself, or the first one in a project or bin; never
        // one nested inside a clip item.
        if (name == "sequence" && (depth == 2 ? !sequence_ || !sequence_->direct : !sequence_ && clipItems_ == 0)) {
            sequence_ = std::make_unique<SequenceRead>(depth, depth == 2);
            return;
        }
        if (Reading() && sequence_->depth < depth) Guarded([&] { OpenInSequence(*sequence_, name, depth); });
    }

    void Text(std::string_view text, int depth) override {
        if (depth == fileDepth_ && !Trimmed(text).empty()) file_.described = true;
        text_.Take(text, depth);
    }

    void Close(int depth) override {
        text_.Close(depth);
        if (Reading()) Guarded([&] { CloseInSequence(*sequence_, depth); });
        if (depth == fileDepth_) {
            CloseFile(depth);
            fileDepth_ = 0;
        }
        if (names_[static_cast<std::size_t>(depth) - 1] == "clipitem") --clipItems_;
    }

    Timeline Finish() {
        if (!sequence_) throw TimelineError("no <sequence>");
        if (sequence_->held) std::rethrow_exception(sequence_->held);
        return std::move(sequence_->timeline);
    }

private:
    bool Reading() const { return sequence_ && !sequence_->held && !sequence_->closed; }

    // An error of a sequence another may replace waits for the end.
    template <class Step>
    void Guarded(Step&& step) {
        if (sequence_->direct) return step();
        try {
            step();
        } catch (const TimelineError&) {
            sequence_->held = std::current_exception();
        }
    }

    void OpenInSequence(SequenceRead& sequence, std::string_view name, int depth) {
        const int below = depth - sequence.depth;
        if (below == 1) {
            if (name == "name" && !sequence.title) {
                text_.Capture(sequence.title, depth);
            } else if ((name == "rate" && !sequence.ownRate.present) ||
                       (name == "timecode" && !sequence.timecode.present)) {
                // The events need both before the first item.
                if (sequence.events)
                    throw TimelineError("the sequence: its <" + std::string(name) +
                                        "> comes after its <media>, which is not read");
                (name == "rate" ? sequence.ownRate.present : sequence.timecode.present) = true;
            } else if (name == "media" && !sequence.mediaSeen) {
                sequence.mediaSeen = true;
                sequence.mediaDepth = depth;
                if (!sequence.ownRate.present) throw TimelineError("the sequence: no <rate> before its <media>");
                Begin(sequence);
            }
            return;
        }
        const std::string_view parent = names_[static_cast<std::size_t>(sequence.depth)];
        if (!sequence.events) {
            if (parent == "rate") RateParts(name, below - 1, sequence.ownRate, text_, depth);
            else if (parent == "timecode") TimecodeParts(name, below - 1, names_, sequence.timecode, text_, depth);
            return;
        }
        if (sequence.mediaDepth == 0) return;
        if (depth == sequence.mediaDepth + 1 && name == "video" && !sequence.videoSeen) {
            sequence.videoSeen = true;
            sequence.videoDepth = depth;
        } else if (sequence.videoDepth != 0 && depth == sequence.videoDepth + 1 && name == "track") {
            if (++sequence.tracks == track_) sequence.trackDepth = depth;
        } else if (sequence.trackDepth != 0 && depth == sequence.trackDepth + 1 && IsItem(name)) {
            sequence.itemDepth = depth;
            sequence.item = Item();
            sequence.item.kind = name;
        } else if (sequence.itemDepth != 0 && depth == sequence.itemDepth + 1) {
            Item& item = sequence.item;
            Field* field = name == "name"        ? &item.name
                           : name == "enabled"   ? &item.enabled
                           : name == "start"     ? &item.start
                           : name == "end"       ? &item.end
                           : name == "in"        ? &item.in
                           : name == "out"       ? &item.out
                           : name == "alignment" ? &item.alignment
                                                 : nullptr;
            if (field && !*field) text_.Capture(*field, depth);
        }
    }

    void CloseInSequence(SequenceRead& sequence, int depth) {
        if (depth == sequence.itemDepth) {
            sequence.itemDepth = 0;
            ReadItem(sequence);
        } else if (depth == sequence.trackDepth) {
            sequence.trackDepth = 0;
            sequence.trackDone = true;
            if (sequence.waiting) EndWaiting(sequence, nullptr);
        } else if (depth == sequence.videoDepth) {
            sequence.videoDepth = 0;
        } else if (depth == sequence.mediaDepth) {
            sequence.mediaDepth = 0;
        } else if (depth == sequence.depth) {
            sequence.closed = true;
            sequence.timeline.title = sequence.title.value_or("");
            if (!sequence.events) Begin(sequence);
            if (!sequence.trackDone)
                throw TimelineError("no video track " + std::to_string(track_) + " (the sequence has " +
                                    std::to_string(sequence.tracks) + ")");
        }
    }

    // The sequence's rate and start: the items' times count from them.
    void Begin(SequenceRead& sequence) {
        Timeline& timeline = sequence.timeline;
        timeline.rate = RateOf(sequence.ownRate, "the sequence");
        std::int64_t startFrame = 0;
        if (const XmemlTimecode& timecode = sequence.timecode; timecode.present) {
            const std::string text = timecode.string.value_or("");
            if (timecode.displayFormat.value_or("") == "DF" || (text.size() == 11 && text[8] == ';')) {
                if (!timeline.rate.ntsc || timeline.rate.framesPerSecond % 30 != 0)
                    throw TimelineError("the sequence: drop frame needs a rate of 29.97 or 59.94");
                timeline.rate.dropFrame = true;
            }
            startFrame = TimecodeFrames(timecode, timeline.rate, timeline.rate, "the sequence's timecode");
        }
        sequence.rate = timeline.rate;
        sequence.events.emplace(timeline, startFrame);
    }

    void ReadItem(SequenceRead& sequence) {
        Item item = std::move(sequence.item);
        const std::string name = item.name.value_or("");
        const std::string what = "item " + std::to_string(++sequence.index) + " of the track (<" + item.kind + ">" +
                                 (name.empty() ? "" : " \"" + name + "\"") + ")";
        if (sequence.waiting) EndWaiting(sequence, &item);
        if (item.kind == "transitionitem") {
            sequence.lastTransition = std::move(item);
            return;
        }
        std::optional<Item> before = std::move(sequence.lastTransition);
        sequence.lastTransition.reset();
        if (item.enabled && !IsTrue(*item.enabled)) return;

        std::int64_t start = Frames(item.start, "start", what);
        const std::int64_t end = Frames(item.end, "end", what);
        std::int64_t in = item.in ? Frames(item.in, "in", what) : 0;
        const std::int64_t out = item.out ? Frames(item.out, "out", what) : in + (end - start);
        // Next to a transition the media's in (or out) lies at the
        // transition's start (or end), the record's at its cut point: the
        // source moves with the record, so that its span is the record's.
        if (start == -1) {
            if (before) {
                const Transition transition = TransitionOf(*before, what);
                start = transition.cut;
                in += transition.cut - transition.start;
            } else if (end != -1) {
                start = end - (out - in);
            } else {
                throw TimelineError(what + ": a start of -1 without a transition before it");
            }
        }
        if (end == -1) {
            sequence.waiting = SequenceRead::Waiting{std::move(item), what, start, in, out};
            return;
        }
        Add(sequence, item, what, start, end, in);
    }

    // The clip that waited, now that the item after it (or the track's end) came.
    void EndWaiting(SequenceRead& sequence, const Item* after) {
        SequenceRead::Waiting waiting = std::move(*sequence.waiting);
        sequence.waiting.reset();
        const std::int64_t end = after && after->kind == "transitionitem"
                                     ? TransitionOf(*after, waiting.what).cut
                                     : waiting.start + (waiting.out - waiting.in);
        Add(sequence, waiting.item, waiting.what, waiting.start, end, waiting.in);
    }

    void Add(SequenceRead& sequence, const Item& item, const std::string& what, std::int64_t start,
             std::int64_t end, std::int64_t in) {
        if (start < 0) throw TimelineError(what + ": a start before the sequence's beginning");
        std::string name = item.name.value_or("");
        std::string reel;
        std::int64_t sourceStart = 0;
        const XmemlFile* file = item.file ? &*item.file : nullptr;
        XmemlFile named;
        if (file && !file->described) {
            const std::string id = file->id.value_or("");
            const auto found = files_.find(id);
            if (found != files_.end()) {
                named = UnpackFile(found->second);
                file = &named;
            } else {
                if (sequence.unresolved.insert(id).second) kept_.Keep();
                file = nullptr;
            }
        }
        if (file) {
            reel = file->timecode.reel.value_or("");
            if (file->timecode.present) {
                const TimelineRate fileRate = file->rate.present ? RateOf(file->rate, what + " file") : sequence.rate;
                sourceStart = TimecodeFrames(file->timecode, fileRate, sequence.rate, what + " source timecode");
            }
            if (reel.empty()) reel = file->name.value_or("");
        }
        if (name.empty()) name = reel;
        if (reel.empty()) reel = name;
        kept_.Keep();
        sequence.events->Add(name, reel, item.kind == "generatoritem", sourceStart + in, start, end - start);
    }

    // Files are described whole once and named by their id after that.
    void CloseFile(int depth) {
        if (Reading() && sequence_->itemDepth != 0 && depth == sequence_->itemDepth + 1 && !sequence_->item.file)
            sequence_->item.file = file_;
        if (!file_.described || !file_.id) return;
        // Named before, it was read as no file at all: refused rather than passed on wrong.
        if (sequence_ && !sequence_->held && sequence_->unresolved.count(*file_.id))
            Guarded([&] {
                throw TimelineError("the file \"" + *file_.id +
                                    "\" is described after a clip that names it: a file is described where it is "
                                    "first named");
            });
        // The first description of an id counts.
        const auto [kept, added] = files_.try_emplace(*file_.id);
        if (!added) return;
        kept_.Keep();
        kept->second = PackFile(file_);
    }

    const int track_;
    std::vector<std::string> names_;  // of the open elements, by depth
    int clipItems_ = 0;               // open
    XmemlTexts text_;
    int fileDepth_ = 0;
    XmemlFile file_;
    std::unordered_map<std::string, std::string> files_;  // packed, by id
    std::unique_ptr<SequenceRead> sequence_;
    XmlKept kept_;
};

}  // namespace

Timeline ParseXmeml(std::string_view bytes, int track) {
    XmemlReader reader(track);
    ReadTimelineXml(bytes, reader);
    return reader.Finish();
}

Timeline ReadXmeml(std::istream& in, std::uintmax_t limit, int track) {
    XmemlReader reader(track);
    ReadTimelineXml(in, limit, reader);
    return reader.Finish();
}

}  // namespace pv
