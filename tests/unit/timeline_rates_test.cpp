// Every timeline kind at every rate it can hold: the same cut written in
// each, so the same events come out. Clip one at the timeline's start for
// 1000 frames, a gap, clip two 1800 frames on for 100. 23.976 and 24 count
// 24 labels a second, so 1800 frames are 75 s; 25: 72 s; 29.97 and 30: 60 s.
// In drop frame the start 01:00:00;00 is frame 107892 and 1800 frames on the
// labels ;00 and ;01 of minute 1 are skipped: 01:01:00;02. OTIO has no
// drop-frame flag and reads 29.97 as drop frame, as its own timecode does;
// FCPXML writes times in the format's frameDuration (rates_24.fcpxml counts
// its offsets from 0 instead of tcStart).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/timeline_fixtures.h"
#include "timelines/timeline.h"

namespace pv {
namespace {

using test::EventRows;
using test::TimelineFixture;

TEST(TimelineReaders, EachKindAtEachRate) {
    struct Rate {
        const char* suffix;
        int framesPerSecond;
        bool ntsc;
        bool dropFrame;
        std::vector<std::string> rows;
    };
    const Rate rates[] = {
        {"23976", 24, true, false, {"1 ONE 01:00:00:00 01:00:41:16 one", "2 TWO 01:01:15:00 01:01:19:04 two"}},
        {"24", 24, false, false, {"1 ONE 01:00:00:00 01:00:41:16 one", "2 TWO 01:01:15:00 01:01:19:04 two"}},
        {"25", 25, false, false, {"1 ONE 01:00:00:00 01:00:40:00 one", "2 TWO 01:01:12:00 01:01:16:00 two"}},
        {"2997ndf", 30, true, false, {"1 ONE 01:00:00:00 01:00:33:10 one", "2 TWO 01:01:00:00 01:01:03:10 two"}},
        {"2997df", 30, true, true, {"1 ONE 01:00:00;00 01:00:33;10 one", "2 TWO 01:01:00;02 01:01:03;12 two"}},
        {"30", 30, false, false, {"1 ONE 01:00:00:00 01:00:33:10 one", "2 TWO 01:01:00:00 01:01:03:10 two"}},
    };
    for (const char* extension : {".otio", ".xml", ".fcpxml"}) {
        for (const Rate& rate : rates) {
            const std::string file = std::string("rates_") + rate.suffix + extension;
            if (std::string(extension) == ".otio" && std::string(rate.suffix) == "2997ndf") continue;
            const Timeline timeline = ReadTimeline(TimelineFixture(file), {});
            EXPECT_EQ(timeline.rate.framesPerSecond, rate.framesPerSecond) << file;
            EXPECT_EQ(timeline.rate.ntsc, rate.ntsc) << file;
            EXPECT_EQ(timeline.rate.dropFrame, rate.dropFrame) << file;
            EXPECT_EQ(EventRows(timeline), rate.rows) << file;
        }
    }
}

}  // namespace
}  // namespace pv
