// The hand-written timelines of tests/fixtures/timeline, and their events
// as rows that a table compares at a glance.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "timelines/timeline.h"
#include "timelines/timeline_edl_writer.h"

namespace pv::test {

inline std::filesystem::path TimelineFixture(const std::string& name) {
    return std::filesystem::path(PVZADE_FIXTURES_DIR) / "timeline" / name;
}

// "number reel record-in record-out name", one an event.
inline std::vector<std::string> EventRows(const Timeline& timeline) {
    std::vector<std::string> rows;
    for (const TimelineEvent& event : timeline.events) {
        rows.push_back(std::to_string(event.number) + " " + CmxReel(event) + " " +
                       TimecodeText(event.recordIn, timeline.rate) + " " +
                       TimecodeText(event.recordOut, timeline.rate) + " " + event.name);
    }
    return rows;
}

}  // namespace pv::test
