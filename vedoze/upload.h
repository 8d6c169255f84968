// The list upload: fetches the Parvane's current list into a ".pv" file in
// the current directory, line by line, until the end-of-transmission
// character arrives or the operator stops it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vedoze/program_state.h"

namespace pv {

void UploadList(ProgramState& state);

// The upload once the name is confirmed and no file stands in the way: the
// request, then every line received into the file name until EOT or a stop.
void FetchList(ProgramState& state, const std::string& name);

// How a reception ended: EOT; a stop key; silence (nothing for the idle
// limit); a failure, reported already (the channel, a line too long, or
// the lines could not be stored); the bound on the lines reached (the lines
// up to it stored, the rest left unread).
enum class UploadEnd { Eot, Stopped, Silent, Failed, Bounded };

// Where the lines of an upload go: gives how many of them, from the first,
// were stored, and tells the front end of each (LinesStored); fewer than
// all when a failure (reported by the store) stopped it.
using UploadStore = std::function<std::size_t(const std::vector<std::string>& lines)>;

// The request and the reception of FetchList, the lines going to store,
// every complete line before the next bytes are read. idleLimitSeconds > 0
// ends a reception that has had no byte for that long (0: no limit; the
// screen's operator has Esc).
UploadEnd ReceiveList(ProgramState& state, const UploadStore& store, double idleLimitSeconds);

// The reception into the file name, made only once the first lines come
// (or the list ends empty): a Parvane that never answers leaves no file.
// beforeCreating runs just before (it removes what the file replaces);
// false from it ends the reception. Each pass goes in one write, and the
// count the front end hears is what the file holds, a full disc too (the
// whole lines of a short write). maxLines > 0 stops the reception once that
// many lines are stored (Bounded): a device that never ends its list cannot
// fill the disc.
UploadEnd FetchListOnArrival(ProgramState& state, const std::string& name, const std::function<bool()>& beforeCreating,
                             double idleLimitSeconds, std::size_t maxLines = 0);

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
