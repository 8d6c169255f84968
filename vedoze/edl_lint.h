// The pre-flight look at an edit decision list: for each line that the
// Parvane would get wrong, that looks wrong, or that looks like an event but
// is never sent, the plain cause, one report a line at most. It follows the
// list from its first line, so it sees the FCM lines, the split edits, the
// transitions and the audio-only events around each event.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vedoze/edl_parser.h"

namespace pv {

// The lines the EDL download sends: not empty, no "AF:" note, and
// beginning with a digit.
bool IsEdlEventLine(std::string_view line);

// A text shown safely on a terminal: control bytes as ^X, bytes of 128 and
// up as \xNN, everything else unchanged.
std::string Printable(std::string_view text);

class EdlLint {
public:
    // standard: a word of the Select Standard list ("25", "30", "24",
    // "drop"), or "" when not given (frames of 30 or more are then wrong).
    explicit EdlLint(const std::string& standard = "");

    // One line of the list, in order, lineNumber counting from 1; cut is the
    // event line's cut, null for a line that is not sent. Gives the cause
    // of the line's report, or "" when there is none.
    std::string Line(std::string_view line, std::size_t lineNumber, const EdlCut* cut);

    // How a cause names another line of the list: "line 12" unless place
    // says otherwise (a timeline's EDL names the clip of the line).
    void NameLinesWith(std::function<std::string(std::size_t)> place) { placeOfLine_ = std::move(place); }

    // "Error type 5: ..." causes: the lines the send itself reports, which
    // change its exit status.
    static bool IsSendReport(const std::string& cause) { return cause.starts_with("Error type 5"); }

private:
    struct Timecode {
        int hours, minutes, seconds, frames;
        bool dropFrame;
        long long Order() const { return ((hours * 60LL + minutes) * 60 + seconds) * 1000 + frames; }
    };
    static std::optional<Timecode> Read(std::string_view text);
    std::string NotSentLine(std::string_view line);
    void TimecodeCauses(const Timecode& timecode, const std::string& shown, std::string& causes) const;
    void NumberCauses(std::string_view line, std::size_t lineNumber, const EdlCut& cut,
                      const std::optional<Timecode>& recordIn, std::string& causes);
    bool SplitPair(std::string_view channel, const std::optional<Timecode>& recordIn) const;

    std::string LinePlace(std::size_t lineNumber) const {
        return placeOfLine_ ? placeOfLine_(lineNumber) : "line " + std::to_string(lineNumber);
    }

    std::function<std::string(std::size_t)> placeOfLine_;
    int framesPerSecond_ = 30;
    bool standardGiven_ = false;
    bool standardDrops_ = false;
    std::optional<bool> listDrops_;  // from the last FCM line
    bool splitSincePrevious_ = false;     // a SPLIT line since the last event line
    bool splitBeforePrevious_ = false;    // one came just before the last event line
    std::string previousNumber_;
    std::string previousChannel_;
    std::optional<Timecode> previousOwnRecordIn_;  // the last event line's, whatever it is
    bool havePrevious_ = false;
    std::size_t linesOfNumber_ = 0;  // event lines in a row with the previous number
    bool previousPaired_ = false;    // the last event line was the second of a pair
    std::optional<Timecode> previousRecordIn_;  // the last one the order rule looked at
    std::size_t previousLine_ = 0;
    struct FirstEvent {
        std::size_t line;
        std::string field;  // the event number as the list writes it
    };
    std::unordered_map<std::string, FirstEvent> firstOf_;  // by the event number sent
};

}  // namespace pv
