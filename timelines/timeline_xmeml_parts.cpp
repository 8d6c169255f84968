/*
 * Collects the rate, timecode and file parts of an xmeml document as its elements open, and turns
 * them into frame counts. The parts functions route an opening element by its level below its
 * owner and hand the matching field to XmemlTexts, which fills it when the element at the same
 * depth closes. RateOf and TimecodeFrames read the filled fields and raise TimelineError for what
 * they cannot use. PackFile and UnpackFile carry a file's parts through one string.
 */
#include "timelines/timeline_xmeml_parts.h"

#include "timelines/timeline_reading.h"
#include "timelines/timeline_xml.h"

namespace pv {

// The field holds an empty string from here on, so an empty element counts as seen. target_ points
// into the field, which must stay where it is until Close.
void XmemlTexts::Capture(Field& field, int depth) {
    field.emplace();
    target_ = &*field;
    depth_ = depth;
    text_.clear();
}

// Checked before the text grows, and on the pieces as they come, blanks included.
void XmemlTexts::Append(std::string_view text) {
    if (text_.size() + text.size() > LongestXmlTag)
        throw TimelineError("a name or value longer than " + std::to_string(LongestXmlTag / (1024 * 1024)) + " MB");
    text_ += text;
}

// Elements nested in the captured one close at a greater depth and leave the capture open.
void XmemlTexts::Close(int depth) {
    if (!target_ || depth != depth_) return;
    *target_ = Trimmed(text_);
    target_ = nullptr;
}

namespace {

// A field not yet seen is captured: the first element of a name counts.
void CaptureFirst(Field& field, XmemlTexts& texts, int depth) {
    if (!field) texts.Capture(field, depth);
}

}  // namespace

void RateParts(std::string_view name, int relative, XmemlRate& rate, XmemlTexts& texts, int depth) {
    if (relative != 1) return;
    if (name == "timebase") CaptureFirst(rate.timebase, texts, depth);
    else if (name == "ntsc") CaptureFirst(rate.ntsc, texts, depth);
}

void TimecodeParts(std::string_view name, int relative, const std::vector<std::string>& names,
                   XmemlTimecode& timecode, XmemlTexts& texts, int depth) {
    if (relative == 1) {
        if (name == "rate") timecode.rate.present = true;
        else if (name == "string") CaptureFirst(timecode.string, texts, depth);
        else if (name == "frame") CaptureFirst(timecode.frame, texts, depth);
        else if (name == "displayformat") CaptureFirst(timecode.displayFormat, texts, depth);
        return;
    }
    // The part the element lies in: the timecode's child.
    const std::string& part = names[static_cast<std::size_t>(depth - relative)];
    // With the timecode at depth 5, the name in its reel opens at depth 7, relative 2: names[5] is
    // the element at depth 6, "reel". A rate's children go on with relative - 1, counted from the
    // rate.
    if (part == "rate") RateParts(name, relative - 1, timecode.rate, texts, depth);
    else if (part == "reel" && relative == 2 && name == "name") CaptureFirst(timecode.reel, texts, depth);
}

void FileParts(std::string_view name, int relative, const std::vector<std::string>& names, XmemlFile& file,
               XmemlTexts& texts, int depth) {
    if (relative == 1) {
        // One child element of any name is enough.
        file.described = true;
        if (name == "name") CaptureFirst(file.name, texts, depth);
        else if (name == "rate") file.rate.present = true;
        else if (name == "timecode") file.timecode.present = true;
        return;
    }
    const std::string& part = names[static_cast<std::size_t>(depth - relative)];
    if (part == "rate") RateParts(name, relative - 1, file.rate, texts, depth);
    else if (part == "timecode") TimecodeParts(name, relative - 1, names, file.timecode, texts, depth);
}

namespace {

// The fields of a kept file in their order, each after a mark of whether it was there.
template <class File, class Each>
void EachField(File& file, Each&& each) {
    // Packing and unpacking share this order, so a field added here reaches both. The id is not
    // among them.
    each(file.name);
    each(file.rate.timebase);
    each(file.rate.ntsc);
    each(file.timecode.rate.timebase);
    each(file.timecode.rate.ntsc);
    each(file.timecode.string);
    each(file.timecode.frame);
    each(file.timecode.displayFormat);
    each(file.timecode.reel);
}

}  // namespace

std::string PackFile(const XmemlFile& file) {
    // Texts hold no NUL (XML has none): it parts them.
    std::string packed;
    packed += file.rate.present ? '1' : '0';
    packed += file.timecode.present ? '1' : '0';
    packed += file.timecode.rate.present ? '1' : '0';
    EachField(file, [&](const Field& field) {
        // "25" is kept as "125" and a NUL, an empty text as "1" and a missing one as "0", so empty
        // and missing stay apart.
        packed += field ? '1' : '0';
        if (field) packed += *field;
        packed += '\0';
    });
    return packed;
}

// Takes only what PackFile made: the positions are not checked. The id stays unset.
XmemlFile UnpackFile(const std::string& packed) {
    XmemlFile file;
    file.described = true;
    file.rate.present = packed[0] == '1';
    file.timecode.present = packed[1] == '1';
    file.timecode.rate.present = packed[2] == '1';
    std::size_t at = 3;
    EachField(file, [&](Field& field) {
        const std::size_t end = packed.find('\0', at);
        // For "125" at 3 the NUL is at 6: substr(4, 2) gives "25", and the next field starts at 7.
        if (packed[at] == '1') field = packed.substr(at + 1, end - at - 1);
        at = end + 1;
    });
    return file;
}

bool IsTrue(std::string_view text) { return text == "TRUE" || text == "true" || text == "1"; }

TimelineRate RateOf(const XmemlRate& rate, const std::string& what) {
    if (!rate.present) throw TimelineError(what + ": no <rate>");
    const std::int64_t timebase = WholeFrames(rate.timebase.value_or(""), what + " <timebase>");
    const bool ntsc = IsTrue(rate.ntsc.value_or(""));
    // A timebase of 30 gives about 29.97 with ntsc, and 30 without.
    const long double perSecond = ntsc ? timebase * 1000.0L / 1001.0L : static_cast<long double>(timebase);
    return RateForFramesPerSecond(perSecond, what);
}

std::int64_t TimecodeFrames(const XmemlTimecode& timecode, TimelineRate fallback, const TimelineRate& rate,
                            const std::string& what) {
    TimelineRate own = timecode.rate.present ? RateOf(timecode.rate, what) : fallback;
    const std::string text = timecode.string.value_or("");
    // Decided by the timecode alone, whatever the rate held: "01:00:00;00" has its ';' at index 8.
    own.dropFrame = timecode.displayFormat.value_or("") == "DF" || (text.size() == 11 && text[8] == ';');
    if (own.dropFrame && (!own.ntsc || own.framesPerSecond % 30 != 0))
        throw TimelineError(what + ": drop frame needs a rate of 29.97 or 59.94");
    std::int64_t frames = 0;
    // <frame> wins over <string>, which may still have set drop frame above.
    if (timecode.frame) {
        frames = WholeFrames(*timecode.frame, what + " <frame>");
    } else if (!text.empty()) {
        const auto frame = TimecodeFrame(text, own);
        if (!frame) throw TimelineError(what + ": \"" + text + "\" is no timecode of its rate");
        frames = *frame;
    }
    if (own.framesPerSecond == rate.framesPerSecond) return frames;
    const std::int64_t scaled = frames * rate.framesPerSecond;
    // Division truncates toward zero, so negatives are rounded down by hand: from 50 to 25 fps,
    // 101 gives 50 and -3 gives -2.
    return scaled >= 0 ? scaled / own.framesPerSecond : -((-scaled + own.framesPerSecond - 1) / own.framesPerSecond);
}

}  // namespace pv
