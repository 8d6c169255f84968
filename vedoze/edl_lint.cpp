#include "vedoze/edl_lint.h"

#include <cstdio>

namespace pv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void Add(std::string& causes, std::string_view cause) {
    if (!causes.empty()) causes += "; ";
    causes += cause;
}

// The blank-separated fields of a line (only the character 32 separates).
std::string_view Field(std::string_view line, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) return {};
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (i == index) return line.substr(at, end - at);
        at = end;
    }
}

// The transition field, found as the cut finds it: after the reel, and
// after the channel unless the field there begins with "C".
bool IsTransition(std::string_view line) {
    const std::string_view third = Field(line, 2);
    const std::string_view transition = !third.empty() && third.front() == 'C' ? third : Field(line, 3);
    return !transition.empty() && (transition.front() == 'D' || transition.front() == 'W' || transition.front() == 'K');
}

bool HoldsATimecode(std::string_view line) {
    for (std::size_t i = 0;; ++i) {
        const std::string_view field = Field(line, i);
        if (field.empty()) return false;
        if (IsTimecodeShaped(field)) return true;
    }
}

std::string Quoted(std::string_view text) { return "\"" + Printable(text) + "\""; }

// "NON-DROP FRAME" or "DROP FRAME" after "FCM:", blanks as they come.
std::optional<bool> FrameCodeMode(std::string_view line) {
    if (!line.starts_with("FCM:")) return std::nullopt;
    std::string words;
    for (const char c : line.substr(4))
        if (c != ' ' && c != '\t') words += c;
    if (words.starts_with("NON-DROP")) return false;
    if (words.starts_with("DROP")) return true;
    return std::nullopt;
}

}  // namespace

bool IsEdlEventLine(std::string_view line) {
    return !line.empty() && !line.starts_with("AF:") && IsDigit(line.front());
}

std::string Printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            shown += '^';
            shown += static_cast<char>(byte == 127 ? '?' : byte + 64);
        } else if (byte >= 128) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

EdlLint::EdlLint(const std::string& standard) {
    standardGiven_ = !standard.empty();
    if (standard == "25") framesPerSecond_ = 25;
    if (standard == "24") framesPerSecond_ = 24;
    standardDrops_ = standard == "drop";
}

std::optional<EdlLint::Timecode> EdlLint::Read(std::string_view text) {
    if (!IsTimecodeShaped(text)) return std::nullopt;
    const auto pair = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    return Timecode{pair(0), pair(3), pair(6), pair(9), text[8] == ';'};
}

void EdlLint::TimecodeCauses(const Timecode& timecode, const std::string& shown, std::string& causes) const {
    if (timecode.hours >= 24) Add(causes, "record-in " + shown + " has hours of 24 or more");
    if (timecode.minutes >= 60) Add(causes, "record-in " + shown + " has minutes of 60 or more");
    if (timecode.seconds >= 60) Add(causes, "record-in " + shown + " has seconds of 60 or more");
    if (timecode.frames >= framesPerSecond_) {
        char rate[128];
        std::snprintf(rate, sizeof rate, "frame %02d is past the last frame at %d frames a second%s", timecode.frames,
                      framesPerSecond_, standardGiven_ ? "" : " (no --standard given)");
        Add(causes, "record-in " + shown + ": " + rate);
    }
    if (timecode.dropFrame) {
        if (listDrops_ == false)
            Add(causes, "drop-frame record-in " + shown + " in a list whose FCM line says NON-DROP FRAME");
        else if (standardGiven_ && !standardDrops_)
            Add(causes, "drop-frame record-in " + shown + " against a non-drop --standard");
    }
}

std::string EdlLint::Line(std::string_view line, std::size_t lineNumber, const EdlCut* cut) {
    if (!cut) {
        if (const auto drops = FrameCodeMode(line)) listDrops_ = drops;
        if (line.starts_with("SPLIT:")) splitSincePrevious_ = true;
        return "";
    }
    std::string causes;
    causes.reserve(160);

    // The record-in, which the Parvane takes as a timecode.
    const std::optional<Timecode> recordIn = Read(cut->recordIn);
    if (cut->shortSteps > 0) {
        Add(causes, HoldsATimecode(line) ? "Error type 5: the line ends before its record-in timecode"
                                         : "Error type 5: the line holds no timecode (frame counts?), so no record-in");
    } else if (!recordIn) {
        Add(causes, "the record-in " + Quoted(cut->recordIn) + " is not a timecode");
    }

    // The event number, which the Parvane takes as three characters.
    const std::string_view field = Field(line, 0);
    const bool digitsOnly = field.find_first_not_of("0123456789") == std::string_view::npos;
    const std::string_view significant = field.substr(std::min(field.find_first_not_of('0'), field.size()));
    const auto earlier = firstOf_.find(cut->eventNumber);
    const bool repeats = earlier != firstOf_.end();
    if (digitsOnly && significant.size() > 3) {
        Add(causes, "event number ");
        causes += field;
        causes += " goes as ";
        causes += cut->eventNumber;
        if (repeats) {
            causes += ", as does event ";
            causes += Printable(earlier->second.field);
            causes += " on ";
            causes += LinePlace(earlier->second.line);
        } else {
            causes += " (the Parvane takes three digits)";
        }
    } else if (repeats) {
        // The two lines of a dissolve, wipe or key share their number, and so
        // do the two lines of a split edit.
        const bool samePair = havePrevious_ && previousNumber_ == cut->eventNumber &&
                              (IsTransition(line) || splitSincePrevious_);
        if (!samePair)
            Add(causes, "event number " + Printable(cut->eventNumber) + " again (first on " +
                            LinePlace(earlier->second.line) + ")");
    }
    if (!repeats) firstOf_.emplace(cut->eventNumber, FirstEvent{lineNumber, std::string(field)});

    if (recordIn) {
        const std::string shown = cut->recordIn;
        TimecodeCauses(*recordIn, shown, causes);
        if (previousRecordIn_ && recordIn->Order() < previousRecordIn_->Order())
            Add(causes, "record-in " + shown + " is earlier than the one before it (" +
                            LinePlace(previousLine_) + ")");
        previousRecordIn_ = recordIn;
        previousLine_ = lineNumber;
    }
    previousNumber_ = cut->eventNumber;
    havePrevious_ = true;
    splitSincePrevious_ = false;
    return causes;
}

}  // namespace pv
