/*
 * Turns each timeline event, in order, into one list line, or throws and yields no list at all.
 */
#include "commands/timeline_list_writer.h"

#include "vedoze/downloads.h"

namespace pv {

std::vector<std::string> TimelineListLines(const Timeline& timeline, const ProgramState& settings) {
    std::vector<std::string> lines;
    lines.reserve(timeline.events.size());
    for (const TimelineEvent& event : timeline.events) {
        // Number 999 still passes; 1000 throws, and the lines built so far go with the vector.
        if (event.number > 999)
            throw TimelineError("event " + std::to_string(event.number) +
                                ": a list line holds event numbers up to 999 only");
        lines.push_back(BuildListLine(settings, EventNumberText(event.number), TimecodeText(event.recordIn, timeline.rate)));
    }
    return lines;
}

}  // namespace pv
