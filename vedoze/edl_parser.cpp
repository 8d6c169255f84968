#include "vedoze/edl_parser.h"

#include <string_view>

#include "platform/error_trap.h"

namespace pv {

namespace {

constexpr std::size_t TimecodeLength = 11;

// Only the character 32 separates fields; a tab is an ordinary character.
void DropLeadingBlanks(std::string_view& rest) {
    std::size_t blanks = 0;
    while (blanks < rest.size() && rest[blanks] == ' ') ++blanks;
    rest.remove_prefix(blanks);
}

// The field is the text up to and including the first blank (empty when
// there is none); it is dropped from the rest with the blanks after it.
std::string_view CutField(std::string_view& rest) {
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return {};
    const std::string_view field = rest.substr(0, blank + 1);
    rest.remove_prefix(blank + 1);
    DropLeadingBlanks(rest);
    return field;
}

// Stepping over a timecode needs all of its 11 characters; a shorter rest is
// an error and leaves the rest as it was.
void DropTimecode(std::string_view& rest) {
    MainStep([&] {
        if (rest.size() < TimecodeLength) RaiseError(Failure::IllegalCall);
        rest.remove_prefix(TimecodeLength);
        DropLeadingBlanks(rest);
    });
}

}  // namespace

EdlEvent& SharedEdlEvent() {
    static EdlEvent event;
    return event;
}

void ParseEdlEvent(const std::string& line, EdlEvent& event) {
    std::string_view rest = line;

    event.eventNumber = std::string(CutField(rest));
    CutField(rest);  // reel
    // A line without a channel field goes straight on to its transition:
    // the "C" field is taken as the transition below.
    if (rest.empty() || rest.front() != 'C') CutField(rest);
    CutField(rest);  // transition

    // A dissolve or wipe duration (up to 8 characters) is skipped; a
    // timecode, whose blank stands at position 12, is not.
    const std::size_t blank = rest.find(' ');
    const std::size_t position = blank == std::string_view::npos ? 0 : blank + 1;
    if (position < 10) {
        rest.remove_prefix(position);
        DropLeadingBlanks(rest);
    }

    DropTimecode(rest);  // source in
    DropTimecode(rest);  // source out
    event.recordIn = std::string(rest.substr(0, TimecodeLength));
    // The record-in timecode has to be there whole; the record-out after it is not used.
    MainStep([&] {
        if (rest.size() < TimecodeLength) RaiseError(Failure::IllegalCall);
    });
}

}  // namespace pv
