// The settings the PC gives the Parvane, in one table each for every layer:
// the frame-rate standards of the Select Standard list (the screen's list,
// `key standard WORD`, the lint's --standard) and the values a list line
// carries until the user answers the prompts otherwise.
#pragma once

#include <array>
#include <string_view>

namespace pv {

struct VideoStandard {
    std::string_view word;   // on the command line
    std::string_view entry;  // in the screen's Select Standard list
    int framesPerSecond;     // of its timecode
    bool dropFrame;
};

// In the order of the Select Standard list: entry n goes as CmdStandard n+1.
inline constexpr std::array<VideoStandard, 4> VideoStandards{{
    {"25", " 25 ", 25, false},
    {"30", " 30 ", 30, false},
    {"24", " 24 ", 24, false},
    {"drop", "Drop", 30, true},
}};

// The standard a command-line word names (as written), or null.
constexpr const VideoStandard* StandardNamed(std::string_view word) {
    for (const VideoStandard& standard : VideoStandards)
        if (standard.word == word) return &standard;
    return nullptr;
}

// The group, tempo and beat count of a list line before any prompt is answered.
struct ListLineSettings {
    std::string_view group;      // 2 characters
    std::string_view tempo;      // 3
    std::string_view beatCount;  // 2
};
inline constexpr ListLineSettings DefaultListLineSettings{"01", "080", "04"};

}  // namespace pv
