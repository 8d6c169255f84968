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

// The name without its file extension: a dot followed by one to four
// letters or digits, with something before it.
std::string_view WithoutExtension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 < 1 || name.size() - dot - 1 > 4) return name;
    for (const char c : name.substr(dot + 1))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return name;
    return name.substr(0, dot);
}

}  // namespace

std::string CmxReel(const TimelineEvent& event) {
    if (event.generator) return "AX";
    std::string reel;
    for (const char c : WithoutExtension(event.reel)) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (kept && reel.size() < ReelWidth) reel += UpperAscii(c);
    }
    return reel.empty() ? "AX" : reel;
}

namespace {

// Each line of the EDL in turn to line(text).
template <class PerLine>
void EachEdlLine(const Timeline& timeline, PerLine&& line) {
    line("TITLE: " + OneLine(timeline.title));
    line(timeline.rate.dropFrame ? "FCM: DROP FRAME" : "FCM: NON-DROP FRAME");
    line("");
    std::string text;
    for (const TimelineEvent& event : timeline.events) {
        std::string reel = CmxReel(event);
        reel.resize(ReelWidth, ' ');
        text = EventNumber(event.number);
        text += "  ";
        text += reel;
        text += " V     C        ";
        text += TimecodeText(event.sourceIn, timeline.rate);
        text += ' ';
        text += TimecodeText(event.sourceOut, timeline.rate);
        text += ' ';
        text += TimecodeText(event.recordIn, timeline.rate);
        text += ' ';
        text += TimecodeText(event.recordOut, timeline.rate);
        line(text);
        line("* FROM CLIP NAME: " + OneLine(event.name));
    }
}

}  // namespace

std::vector<std::string> EdlLines(const Timeline& timeline) {
    std::vector<std::string> lines;
    lines.reserve(3 + 2 * timeline.events.size());
    EachEdlLine(timeline, [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

const TimelineEvent* TimelineEdl::EventOfLine(std::size_t lineNumber) const {
    if (lineNumber == 0 || lineNumber > eventOfLine.size() || eventOfLine[lineNumber - 1] == 0) return nullptr;
    return &events[eventOfLine[lineNumber - 1] - 1];
}

std::string TimelineEdl::PlaceOfLine(std::size_t lineNumber) const {
    const TimelineEvent* event = EventOfLine(lineNumber);
    if (!event) return "the EDL's heading";
    return "event " + std::to_string(event->number) + " (clip \"" + OneLine(event->name) + "\")";
}

std::string TimelineEdl::WithNote(std::size_t lineNumber, std::string cause) const {
    const TimelineEvent* event = EventOfLine(lineNumber);
    if (!event || event->note.empty()) return cause;
    return cause.empty() ? event->note.Text() : cause + "; " + event->note.Text();
}

std::string TimelineEdl::ClipOfLine(std::size_t lineNumber) const {
    const TimelineEvent* event = EventOfLine(lineNumber);
    if (!event) return "the EDL's heading";
    return "clip \"" + OneLine(event->name) + "\"";
}

TimelineEdl EdlOfTimeline(Timeline timeline) {
    TimelineEdl edl;
    // Written straight into the one text, of room enough for it made at
    // once: a long timeline's text is never moved to a larger place (nor
    // cut to size by a copy), which would hold it twice for a while. An
    // event's two lines: its number, 73 characters and its clip name's 18
    // and the name, each line with its CR LF.
    std::size_t room = timeline.title.size() + 64;
    for (const TimelineEvent& event : timeline.events) room += 12 + 75 + 20 + event.name.size();
    edl.text.reserve(room);
    EachEdlLine(timeline, [&](const std::string& line) { edl.text.append(line).append("\r\n"); });
    // The heading's three lines, then two (the event line and its clip name) an event.
    edl.eventOfLine.assign(3, 0);
    edl.eventOfLine.reserve(3 + 2 * timeline.events.size());
    for (std::uint32_t index = 1; index <= timeline.events.size(); ++index) {
        edl.eventOfLine.push_back(index);
        edl.eventOfLine.push_back(index);
    }
    edl.events = std::move(timeline.events);
    return edl;
}

TimelineEdl TimelineEdlOfFile(const std::filesystem::path& path, const TimelineOptions& options) {
    return EdlOfTimeline(ReadTimeline(path, options));
}

}  // namespace pv
