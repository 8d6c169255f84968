// The one program-wide record, living for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/parvane_settings.h"
#include "platform/platform_services.h"
#include "veziv1/dialogs.h"

namespace pv {

// A text of exactly N characters: a value stored into it is cut to the
// width or padded with blanks on the right.
template <std::size_t N>
class FixedText {
public:
    FixedText() : text_(N, ' ') {}
    FixedText(const std::string& value) { *this = value; }  // NOLINT: stores like an assignment
    FixedText& operator=(const std::string& value) {
        text_ = value.substr(0, N);
        text_.resize(N, ' ');
        return *this;
    }
    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }  // NOLINT
    bool operator==(const std::string& other) const { return text_ == other; }

private:
    std::string text_;
};

// The entries of the Select Standard list, as the screen shows them.
inline std::array<std::string, VideoStandards.size()> StandardEntries() {
    std::array<std::string, VideoStandards.size()> entries;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::string(VideoStandards[i].entry);
    return entries;
}

struct ProgramState {
    std::array<std::string, VideoStandards.size()> standards = StandardEntries();
    std::int16_t standardChoice = 0;
    FixedText<2> group{std::string(DefaultListLineSettings.group)};
    FixedText<3> tempo{std::string(DefaultListLineSettings.tempo)};
    FixedText<2> beatCount{std::string(DefaultListLineSettings.beatCount)};
    std::string startDirectory;
    std::string lastEpisode = "e";
    std::string portName;
    std::string floppyDrive;
    std::int16_t backgroundColour = 1;
    DeviceChannel deviceChannel;
    CancelFlag cancelFlag = 0;
    bool dataOn = false;
    bool wipeOn = false;
    std::string currentFile;
    std::string shellCommand;
};

}  // namespace pv
