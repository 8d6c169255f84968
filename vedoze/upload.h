// The list upload: fetches the Parvane's current list into a ".pv" file in
// the current directory, line by line, until the end-of-transmission
// character arrives or the operator stops it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vedoze/program_state.h"

namespace pv {

void UploadList(ProgramState& state);

// The upload once the name is confirmed and no file stands in the way: the
// request, then every line received into the file name until EOT or a stop.
void FetchList(ProgramState& state, const std::string& name);

// The name first offered: everything after the first "." becomes "pv"
// (SHOW.EDL gives SHOW.pv, A.B.C gives A.pv); a name without a dot stays.
std::string DefaultUploadName(const std::string& currentFile);

// What one chunk of received bytes gives.
struct UploadChunk {
    std::vector<std::string> lines;  // the lines it completes, in order
    bool ended = false;              // an EOT stood after its last CR
    bool tooLong = false;            // a line outgrew LongestText: lines are the ones before it
};

// Adds a chunk to the partial line. LF bytes are dropped wherever they
// stand; each CR ends a line. An EOT counts only in the text after the last
// CR: that text, and everything after the EOT, belong to no line. A line (or
// the partial line) that would be longer than LongestText is not stored:
// the chunk stops there with tooLong, and the partial line is emptied.
UploadChunk AssembleUploadChunk(std::string& partialLine, std::string_view chunk);

}  // namespace pv
