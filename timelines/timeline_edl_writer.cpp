#include "timelines/timeline_edl_writer.h"

#include "platform/dos/dos_text.h"

namespace pv {

namespace {

constexpr std::size_t ReelWidth = 8;

// A text for one line of the EDL: no control character can end the line or
// start another.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || code == 127) c = ' ';
    }
    return line;
}

// An EDL's event numbers are three digits at least; from 1000 on, all of them.
std::string EventNumber(int number) {
    std::string text = std::to_string(number);
    if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
    return text;
}

}  // namespace

std::string CmxReel(const TimelineEvent& event) {
    if (event.generator) return "AX";
    std::string reel;
    for (const char c : event.reel) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (kept && reel.size() < ReelWidth) reel += UpperAscii(c);
    }
    return reel.empty() ? "AX" : reel;
}

std::vector<std::string> EdlLines(const Timeline& timeline) {
    std::vector<std::string> lines;
    lines.reserve(2 + 2 * timeline.events.size());
    lines.push_back("TITLE: " + OneLine(timeline.title));
    lines.push_back(timeline.rate.dropFrame ? "FCM: DROP FRAME" : "FCM: NON-DROP FRAME");
    lines.emplace_back();
    for (const TimelineEvent& event : timeline.events) {
        std::string reel = CmxReel(event);
        reel.resize(ReelWidth, ' ');
        lines.push_back(EventNumber(event.number) + "  " + reel + " V     C        " +
                        TimecodeText(event.sourceIn, timeline.rate) + " " +
                        TimecodeText(event.sourceOut, timeline.rate) + " " +
                        TimecodeText(event.recordIn, timeline.rate) + " " +
                        TimecodeText(event.recordOut, timeline.rate));
        lines.push_back("* FROM CLIP NAME: " + OneLine(event.name));
    }
    return lines;
}

std::string TimelineEdlText(const std::filesystem::path& path, const TimelineOptions& options) {
    std::string text;
    for (const std::string& line : EdlLines(ReadTimeline(path, options))) text += line + "\r\n";
    return text;
}

}  // namespace pv
