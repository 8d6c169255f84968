#include "vedoze/edl_lint.h"

#include <algorithm>
#include <cstdio>

#include "platform/parvane_settings.h"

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
        // Past the last field the result is empty, which HoldsATimecode relies on to end its loop;
        // a field that is found is never empty.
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
    // In "001 TAPE01 C" there is no channel, so field 2 is the transition; in "001 TAPE01 V D" it
    // is field 3.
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

std::string_view WithoutLeadingBlanks(std::string_view line) {
    return line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
}

// The channel field ("V", "A2", "AA/V", "B", "NONE"), or empty when the
// line has none (its third field is the transition "C").
std::string_view Channel(std::string_view line) {
    const std::string_view third = Field(line, 2);
    return !third.empty() && third.front() == 'C' ? std::string_view{} : third;
}

// A line without a channel field counts as video.
bool CarriesVideo(std::string_view channel) {
    return channel.empty() || channel.find('V') != std::string_view::npos || channel == "B" ||
           channel.starts_with("B/");
}

// "SPLIT:" as a line of its own, or as the comment "* SPLIT:".
bool IsSplitLine(std::string_view line) {
    line = WithoutLeadingBlanks(line);
    if (line.starts_with("*")) line = WithoutLeadingBlanks(line.substr(1));
    return line.starts_with("SPLIT:");
}

// A timecode written with a comma before its frames: "01:00:00,00".
bool HasCommaBeforeFrames(std::string_view text) {
    if (text.size() != 11 || text[8] != ',') return false;
    std::string mended(text);
    mended[8] = ':';
    return IsTimecodeShaped(mended);
}

// Drop-frame timecode skips the labels 00 and 01 at the start of every
// minute but each tenth.
bool IsDroppedLabel(int minutes, int seconds, int frames) {
    return seconds == 0 && frames < 2 && minutes % 10 != 0;
}

// "NON-DROP FRAME" or "DROP FRAME" after "FCM:", blanks as they come.
std::optional<bool> FrameCodeMode(std::string_view line) {
    if (!line.starts_with("FCM:")) return std::nullopt;
    // Blanks and tabs are dropped, so "NON - DROP FRAME" still matches as "NON-DROPFRAME"; other
    // wording gives no mode.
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
        // A tab, byte 9, becomes ^I (9 + 64 = 73, the letter I); 127 shows as ^?.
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
    if (const VideoStandard* named = StandardNamed(standard)) {
        standardGiven_ = true;
        framesPerSecond_ = named->framesPerSecond;
        standardDrops_ = named->dropFrame;
    }
}

std::optional<EdlLint::Timecode> EdlLint::Read(std::string_view text) {
    if (!IsTimecodeShaped(text)) return std::nullopt;
    // The shape check above guarantees digits at these offsets, so "10:00:06:12" gives 10, 0, 6
    // and 12. Only a semicolon before the frames marks drop-frame.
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
    // A label of drop frame: written with ";", or in a list that drops.
    const bool dropLabel = timecode.dropFrame || listDrops_ == true || (!listDrops_ && standardDrops_);
    if (dropLabel && IsDroppedLabel(timecode.minutes, timecode.seconds, timecode.frames))
        Add(causes, "drop-frame record-in " + shown +
                        " does not exist (drop frame skips the frames 00 and 01 of each minute but every tenth)");
}

// A line the download never sends, yet the list means as an event or as
// its frame code: the cause, or "".
std::string EdlLint::NotSentLine(std::string_view line) {
    if (const auto drops = FrameCodeMode(line)) {
        listDrops_ = drops;
        if (standardGiven_ && *drops != standardDrops_)
            return *drops ? "the FCM line says DROP FRAME, against a non-drop --standard"
                          : "the FCM line says NON-DROP FRAME, against --standard drop";
        return "";
    }
    if (IsSplitLine(line)) {
        splitSincePrevious_ = true;
        return "";
    }
    // An event number first, timecodes after it, and blanks before it all.
    const std::string_view indented = WithoutLeadingBlanks(line);
    const std::string_view first = indented.substr(0, indented.find_first_of(" \t"));
    const bool number = !first.empty() && first.find_first_not_of("0123456789") == std::string_view::npos;
    if (indented.size() < line.size() && number && HoldsATimecode(indented))
        return "not sent: the event line begins with a blank, and only a line that begins with a digit is sent";
    return "";
}

// Two lines of one event number in a row are the two sides of a split edit
// when a SPLIT line stands before or between them, or when one carries
// video and the other does not and they start within a second.
bool EdlLint::SplitPair(std::string_view channel, const std::optional<Timecode>& recordIn) const {
    if (splitSincePrevious_ || splitBeforePrevious_) return true;
    if (channel == previousChannel_ || CarriesVideo(channel) == CarriesVideo(previousChannel_)) return false;
    if (!recordIn || !previousOwnRecordIn_) return false;
    const auto frames = [&](const Timecode& t) {
        return ((t.hours * 60LL + t.minutes) * 60 + t.seconds) * framesPerSecond_ + t.frames;
    };
    const long long apart = frames(*recordIn) - frames(*previousOwnRecordIn_);
    return apart >= -framesPerSecond_ && apart <= framesPerSecond_;
}

void EdlLint::NumberCauses(std::string_view line, std::size_t lineNumber, const EdlCut& cut,
                           const std::optional<Timecode>& recordIn, std::string& causes) {
    // The event number, which the Parvane takes as three characters.
    const std::string_view field = Field(line, 0);
    const bool digitsOnly = field.find_first_not_of("0123456789") == std::string_view::npos;
    const std::string_view significant = field.substr(std::min(field.find_first_not_of('0'), field.size()));
    const auto earlier = firstOf_.find(cut.eventNumber);
    const bool repeats = earlier != firstOf_.end();
    const bool inARow = havePrevious_ && previousNumber_ == cut.eventNumber;
    linesOfNumber_ = inARow ? linesOfNumber_ + 1 : 1;
    previousPaired_ = false;
    if (!digitsOnly) {
        Add(causes, "the event number " + Quoted(field) + " is no number (it goes as " + Quoted(cut.eventNumber) +
                        ")");
    } else if (significant.size() > 3) {
        Add(causes, "event number ");
        causes += field;
        causes += " goes as ";
        causes += cut.eventNumber;
        if (repeats) {
            causes += ", as does event ";
            causes += Printable(earlier->second.field);
            causes += " on ";
            causes += LinePlace(earlier->second.line);
        } else {
            causes += " (the Parvane takes three digits)";
        }
    }
    if (repeats && (digitsOnly && significant.size() <= 3)) {
        // The two lines of a dissolve, wipe or key share their number, and so
        // do the two sides of a split edit; an event has no third line.
        if (inARow && linesOfNumber_ > 2) {
            Add(causes, "a third line of event " + Printable(cut.eventNumber) + " (first on " +
                            LinePlace(earlier->second.line) +
                            "); an event has two lines at most: a cut and its transition, or a split edit");
        } else if (inARow && (IsTransition(line) || SplitPair(Channel(line), recordIn))) {
            previousPaired_ = true;
        } else {
            Add(causes, "event number " + Printable(cut.eventNumber) + " again (first on " +
                            LinePlace(earlier->second.line) + ")");
        }
    }
    if (!repeats) firstOf_.emplace(cut.eventNumber, FirstEvent{lineNumber, std::string(field)});
}

std::string EdlLint::Line(std::string_view line, std::size_t lineNumber, const EdlCut* cut) {
    if (!cut) return NotSentLine(line);
    std::string causes;
    causes.reserve(160);

    // The record-in, which the Parvane takes as a timecode.
    const std::optional<Timecode> recordIn = Read(cut->recordIn);
    if (cut->shortSteps > 0) {
        Add(causes, HoldsATimecode(line) ? "Error type 5: the line ends before its record-in timecode"
                                         : "Error type 5: the line holds no timecode (frame counts?), so no record-in");
    } else if (HasCommaBeforeFrames(cut->recordIn)) {
        Add(causes, "the record-in " + Printable(cut->recordIn) +
                        " has a comma before its frames; the Parvane takes \":\", \";\" or \".\" there");
    } else if (!recordIn) {
        Add(causes, "the record-in " + Quoted(cut->recordIn) + " is not a timecode");
    }

    NumberCauses(line, lineNumber, *cut, recordIn, causes);

    const std::string_view channel = Channel(line);
    if (recordIn) {
        const std::string shown = cut->recordIn;
        TimecodeCauses(*recordIn, shown, causes);
        // Audio-only events lie under the video and keep an order of their
        // own; the second line of a pair starts with the first.
        if (CarriesVideo(channel)) {
            if (!previousPaired_ && previousRecordIn_ && recordIn->Order() < previousRecordIn_->Order())
                Add(causes, "record-in " + shown + " is earlier than the one before it (" +
                                LinePlace(previousLine_) + ")");
            if (!previousPaired_ || !previousRecordIn_ || recordIn->Order() > previousRecordIn_->Order()) {
                previousRecordIn_ = recordIn;
                previousLine_ = lineNumber;
            }
        }
    }
    previousNumber_ = cut->eventNumber;
    previousChannel_ = std::string(channel);
    previousOwnRecordIn_ = recordIn;
    havePrevious_ = true;
    splitBeforePrevious_ = splitSincePrevious_;
    splitSincePrevious_ = false;
    return causes;
}

}  // namespace pv
