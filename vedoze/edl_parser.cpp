#include "vedoze/edl_parser.h"

#include "platform/error_trap.h"

namespace pv {

namespace {

constexpr std::size_t TimecodeLength = 11;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

// Stepping over a timecode needs all of its 11 characters; a shorter rest
// counts as a short step and leaves the rest as it was.
void DropTimecode(std::string_view& rest, int& shortSteps) {
    if (rest.size() < TimecodeLength) {
        ++shortSteps;
        return;
    }
    rest.remove_prefix(TimecodeLength);
    DropLeadingBlanks(rest);
}

// Fitted to width characters: cut, or padded with blanks on the right.
std::string Fitted(std::string_view text, std::size_t width) {
    std::string fitted(text.substr(0, width));
    fitted.resize(width, ' ');
    return fitted;
}

// An event field of only digits, longer than three, whose value is below
// 1000 ("0001", "000123") goes as that value in three digits; any other
// keeps the cut ("1001" gives "100").
std::string EventNumberOf(std::string_view field) {
    const std::string_view digits = field.substr(0, field.find(' '));
    if (digits.size() > 3 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        const std::string_view value = digits.substr(digits.size() - 3);
        if (digits.substr(0, digits.size() - 3).find_first_not_of('0') == std::string_view::npos)
            return std::string(value);
    }
    return Fitted(field, 3);
}

// The third of exactly four timecode-shaped fields, or empty.
std::string_view ThirdOfFourTimecodes(std::string_view line) {
    std::string_view found[4];
    int count = 0;
    std::string_view rest = line;
    while (!rest.empty()) {
        DropLeadingBlanks(rest);
        const std::size_t blank = rest.find(' ');
        const std::string_view field = rest.substr(0, blank);
        if (IsTimecodeShaped(field)) {
            if (count == 4) return {};
            found[count++] = field;
        }
        rest.remove_prefix(field.size());
    }
    return count == 4 ? found[2] : std::string_view{};
}

}  // namespace

bool IsTimecodeShaped(std::string_view text) {
    if (text.size() != TimecodeLength) return false;
    for (std::size_t i = 0; i < TimecodeLength; ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? (c == ':' || c == ';' || c == '.') : IsDigit(c);
        if (!ok) return false;
    }
    return true;
}

EdlEvent& SharedEdlEvent() {
    static EdlEvent event;
    return event;
}

EdlCut CutEdlEvent(std::string_view line) {
    EdlCut cut;
    std::string_view rest = line;

    cut.eventNumber = EventNumberOf(CutField(rest));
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

    DropTimecode(rest, cut.shortSteps);  // source in
    DropTimecode(rest, cut.shortSteps);  // source out
    const std::string_view recordIn = rest.substr(0, TimecodeLength);
    // The record-in timecode has to be there whole; the record-out after it is not used.
    if (rest.size() < TimecodeLength) ++cut.shortSteps;

    // A cut that lands beside the timecodes (a key's extra field, "K O 000")
    // takes the third of the line's four timecodes instead.
    if (!IsTimecodeShaped(recordIn)) {
        if (const std::string_view third = ThirdOfFourTimecodes(line); !third.empty()) {
            cut.recordIn = std::string(third);
            cut.shortSteps = 0;
            return cut;
        }
    }
    cut.recordIn = Fitted(recordIn, TimecodeLength);
    return cut;
}

void ParseEdlEvent(const std::string& line, EdlEvent& event) {
    const EdlCut cut = CutEdlEvent(line);
    event.eventNumber = cut.eventNumber;
    // Each step that found the line too short is reported in turn; with the
    // trap unarmed the first walks out and the record-in keeps its value.
    for (int step = 0; step < cut.shortSteps; ++step)
        MainStep([] { RaiseError(Failure::IllegalCall); });
    event.recordIn = cut.recordIn;
}

}  // namespace pv
