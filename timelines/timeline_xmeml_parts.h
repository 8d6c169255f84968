// The parts of an FCP 7 XML (xmeml) file that its reader keeps as the file
// streams: texts of elements, rates, timecodes and the files that clips
// name, and what they come to in frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timelines/timeline.h"

namespace pv {

// An element's text, trimmed; nullopt when the element is missing.
using Field = std::optional<std::string>;

// The text of one element at a time: a field captured as its element
// opens is set as it closes.
class XmemlTexts {
public:
    void Capture(Field& field, int depth);
    // A text kept longer than LongestXmlTag is refused: its events would
    // hold it twice more.
    void Take(std::string_view text, int depth) {
        if (target_ && depth == depth_) Append(text);
    }
    void Close(int depth);

private:
    void Append(std::string_view text);

    std::string* target_ = nullptr;
    int depth_ = 0;
    std::string text_;
};

// <rate>: <timebase> and <ntsc>.
struct XmemlRate {
    bool present = false;
    Field timebase, ntsc;
};

// <timecode>: its own <rate>, <string>, <frame>, <displayformat>, <reel><name>.
struct XmemlTimecode {
    bool present = false;
    XmemlRate rate;
    Field string, frame, displayFormat, reel;
};

// <file id="...">: described when it has anything inside it, else it names
// a file described before by its id.
struct XmemlFile {
    Field id;
    bool described = false;
    Field name;
    XmemlRate rate;
    XmemlTimecode timecode;
};

// The parts of a rate, of a timecode and of a file as their elements open:
// name at depth, relative levels below the rate's, timecode's or file's
// element; names[i] is the name of the open element at depth i + 1, and
// depth - relative is the depth of the part's own element.
void RateParts(std::string_view name, int relative, XmemlRate& rate, XmemlTexts& texts, int depth);
void TimecodeParts(std::string_view name, int relative, const std::vector<std::string>& names,
                   XmemlTimecode& timecode, XmemlTexts& texts, int depth);
void FileParts(std::string_view name, int relative, const std::vector<std::string>& names, XmemlFile& file,
               XmemlTexts& texts, int depth);

// A described file as it is kept (its parts in one string) and back.
std::string PackFile(const XmemlFile& file);
XmemlFile UnpackFile(const std::string& packed);

bool IsTrue(std::string_view text);

// The rate, or a TimelineError naming what (also when there is none).
TimelineRate RateOf(const XmemlRate& rate, const std::string& what);

// A <timecode> as frames of rate: its <frame>, else its <string> ("HH:MM:SS;FF"
// in drop frame), counted at the timecode's own <rate> (fallback when it has
// none) and brought to rate label for label (a 50 fps media timecode in a 25
// fps sequence counts two frames as one, rounded down). 0 when it holds neither.
std::int64_t TimecodeFrames(const XmemlTimecode& timecode, TimelineRate fallback, const TimelineRate& rate,
                            const std::string& what);

}  // namespace pv
