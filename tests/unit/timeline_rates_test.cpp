// Every timeline kind at every rate it can hold: the same cut written in
// each, so the same events come out. Clip one at the timeline's start for
// 1000 frames, a gap, clip two 1800 frames on for 100. 23.976 and 24 count
// 24 labels a second, so 1800 frames are 75 s; 25: 72 s; 29.97 and 30: 60 s.
// In drop frame the start 01:00:00;00 is frame 107892 and 1800 frames on the
// labels ;00 and ;01 of minute 1 are skipped: 01:01:00;02. OTIO has no
// drop-frame flag and reads 29.97 as drop frame, as its own timecode does;
// FCPXML writes times in the format's frameDuration (rates_24.fcpxml counts
// its offsets from 0 instead of tcStart). The high rates 50, 59.94 and 60
// hold the same cut at twice the frames, and give the same events in the
// Parvane's 25, 29.97 and 30 timecode.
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
        int editedFramesPerSecond = 0;  // the file's own, when it is a high rate
    };
    const Rate rates[] = {
        {"23976", 24, true, false, {"1 ONE 01:00:00:00 01:00:41:16 one", "2 TWO 01:01:15:00 01:01:19:04 two"}},
        {"24", 24, false, false, {"1 ONE 01:00:00:00 01:00:41:16 one", "2 TWO 01:01:15:00 01:01:19:04 two"}},
        {"25", 25, false, false, {"1 ONE 01:00:00:00 01:00:40:00 one", "2 TWO 01:01:12:00 01:01:16:00 two"}},
        {"2997ndf", 30, true, false, {"1 ONE 01:00:00:00 01:00:33:10 one", "2 TWO 01:01:00:00 01:01:03:10 two"}},
        {"2997df", 30, true, true, {"1 ONE 01:00:00;00 01:00:33;10 one", "2 TWO 01:01:00;02 01:01:03;12 two"}},
        {"30", 30, false, false, {"1 ONE 01:00:00:00 01:00:33:10 one", "2 TWO 01:01:00:00 01:01:03:10 two"}},
        {"50", 25, false, false, {"1 ONE 01:00:00:00 01:00:40:00 one", "2 TWO 01:01:12:00 01:01:16:00 two"}, 50},
        {"5994ndf", 30, true, false, {"1 ONE 01:00:00:00 01:00:33:10 one", "2 TWO 01:01:00:00 01:01:03:10 two"}, 60},
        {"5994df", 30, true, true, {"1 ONE 01:00:00;00 01:00:33;10 one", "2 TWO 01:01:00;02 01:01:03;12 two"}, 60},
        {"60", 30, false, false, {"1 ONE 01:00:00:00 01:00:33:10 one", "2 TWO 01:01:00:00 01:01:03:10 two"}, 60},
    };
    for (const char* extension : {".otio", ".xml", ".fcpxml"}) {
        for (const Rate& rate : rates) {
            const std::string file = std::string("rates_") + rate.suffix + extension;
            if (std::string(extension) == ".otio" && std::string(rate.suffix).ends_with("ndf")) continue;
            const Timeline timeline = ReadTimeline(TimelineFixture(file), {});
            EXPECT_EQ(timeline.rate.framesPerSecond, rate.framesPerSecond) << file;
            EXPECT_EQ(timeline.rate.ntsc, rate.ntsc) << file;
            EXPECT_EQ(timeline.rate.dropFrame, rate.dropFrame) << file;
            EXPECT_EQ(EventRows(timeline), rate.rows) << file;
            EXPECT_EQ(timeline.editedRate.framesPerSecond,
                      rate.editedFramesPerSecond ? rate.editedFramesPerSecond : rate.framesPerSecond)
                << file;
            for (const TimelineEvent& event : timeline.events) EXPECT_EQ(event.note, "") << file;
        }
    }
}

TEST(TimelineReaders, AtAHighRateACutBetweenTwoTimecodeFramesGoesAtTheEarlierAndIsNamed) {
    // 59.94 drop frame from 01:00:00;00 (frame 215784, timecode frame 107892).
    const std::string items = "<clipitem><name>a</name><start>0</start><end>3</end></clipitem>"
                              "<clipitem><name>b</name><start>3</start><end>7</end></clipitem>"
                              "<clipitem><name>c</name><start>7</start><end>8</end></clipitem>"
                              "<clipitem><name>d</name><start>8</start><end>9</end></clipitem>"
                              "<clipitem><name>e</name><start>9</start><end>13</end><in>5</in></clipitem>"
                              "<clipitem><name>f</name><start>14</start><end>18</end></clipitem>";
    const Timeline timeline = ParseXmeml(
        "<xmeml><sequence><name>s</name><rate><timebase>60</timebase><ntsc>TRUE</ntsc></rate><timecode>"
        "<string>01:00:00;00</string><displayformat>DF</displayformat></timecode><media><video><track>" +
            items + "</track></video></media></sequence></xmeml>",
        1);
    EXPECT_TRUE(timeline.rate.dropFrame);
    EXPECT_EQ(timeline.rate.framesPerSecond, 30);
    // Each time goes at the timecode frame it lies in: a 0..3 -> 0..1, b 3..7 -> 1..3, c 7..8 -> 3..4,
    // d 8..9 lies within frame 4 and has no event, e 9..13 -> 4..6, f 14..18 -> 7..9.
    EXPECT_EQ(EventRows(timeline), (std::vector<std::string>{"1 A 01:00:00;00 01:00:00;01 a",
                                                             "2 B 01:00:00;01 01:00:00;03 b",
                                                             "3 C 01:00:00;03 01:00:00;04 c",
                                                             "4 E 01:00:00;04 01:00:00;06 e",
                                                             "5 F 01:00:00;07 01:00:00;09 f"}));
    const struct {
        std::size_t event;
        const char* note;
    } notes[] = {
        {0, "the cut out lies between two frames of 29.97 fps timecode (frame 215787 at 59.94 fps); it goes at "
            "01:00:00;01"},
        {1, "the cut in lies between two frames of 29.97 fps timecode (frame 215787 at 59.94 fps); it goes at "
            "01:00:00;01"},
        {2, "the cut in lies between two frames of 29.97 fps timecode (frame 215791 at 59.94 fps); it goes at "
            "01:00:00;03; clip \"d\" (frame 215792 at 59.94 fps) lies within one frame of 29.97 fps timecode and "
            "has no event"},
        {3, "the cut in lies between two frames of 29.97 fps timecode (frame 215793 at 59.94 fps); it goes at "
            "01:00:00;04"},
        {4, ""},
    };
    for (const auto& n : notes) EXPECT_EQ(timeline.events[n.event].note, n.note) << n.event;
    // The source keeps the record's span: e's in 5 goes at timecode frame 2, for 2 frames.
    EXPECT_EQ(timeline.events[3].sourceIn, 2);
    EXPECT_EQ(timeline.events[3].sourceOut, 4);
}
}  // namespace
}  // namespace pv
