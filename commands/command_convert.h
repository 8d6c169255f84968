// `pvzade convert TIMELINE OUT.edl|OUT.pv`: a timeline that is not an EDL
// (OpenTimelineIO, FCP 7 XML, FCPXML) written as a CMX 3600 EDL or as the
// ".pv" list of the lines an EDL download of it sends.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/parvane_settings.h"
#include "commands/command_context.h"

namespace pv {

struct ConvertOptions {
    std::string timeline;  // the timeline file
    std::string output;    // ".edl" or ".pv", by its extension
    std::string as;        // "otio", "xmeml" or "fcpxml"; empty: by the timeline's extension
    int track = 1;         // the video track, from 1
    bool force = false;    // replace an existing plain file at output
    bool quiet = false;    // no warnings, no word of what was written
    std::string group{DefaultListLineSettings.group};
    std::string tempo{DefaultListLineSettings.tempo};
    std::string beat{DefaultListLineSettings.beatCount};
};

// Reads the timeline and writes output; nothing is written when the
// timeline cannot be read whole or its track holds no clips. Never writes through a link (symbolic or
// hard), never over an existing entry without force, and with force only
// over a plain file. Gives an ExitStatus: Done, Failed (the timeline holds
// no good events), Usage, FileTrouble (a file cannot be read or written).
int RunConvert(const ConvertOptions& options, std::ostream& errors);

// Declares `pvzade convert`'s arguments on its parser; what it hands back
// runs RunConvert with errors to stderr.
CommandBody DeclareConvert(CLI::App& app);

}  // namespace pv
