// The OpenTimelineIO reader: the track's own trim, gaps, transitions,
// disabled clips, nested stacks, generators, Clip.2's media references, the
// NaN and Infinity of OTIO's writer, each rate, and the files it refuses.
#include <gtest/gtest.h>

#include "tests/support/timeline_fixtures.h"
#include "timelines/timeline.h"

namespace pv {
namespace {

using test::EventRows;
using test::TimelineFixture;

TEST(OtioReader, ReadsTheChosenVideoTrackAsTheTrimLeavesIt) {
    // global_start_time 86400 at 24: 01:00:00:00. Track V1 is trimmed to
    // [48, 2448) of its own time, so record = 01:00:00:00 + position - 48.
    //   Leader      0..48    wholly before the trim: not shown, no number
    //   A001C003   48..168   record 0..120     01:00:00:00 01:00:05:00 (reel from cmx_3600)
    //   dissolve             takes no time: the next clip starts at the cut
    //   Shot      168..268   record 120..220   01:00:05:00 01:00:09:04
    //   gap       268..318
    //   Hidden    318..348   disabled: skipped like a gap
    //   Compound  348..388   a nested stack of 40: one event, 01:00:12:12 01:00:14:04
    //   Solid     388..412   generator (available_range 24): reel AX, 01:00:14:04 01:00:15:04
    //   Long take 412..2812  Clip.2, PROXY's range; the trim ends it at 2448:
    //                        record 364..2400  01:00:15:04 01:01:40:00
    //   After     2812..     after the trim: not shown
    const Timeline timeline = ReadTimeline(TimelineFixture("features_24.otio"), {});
    EXPECT_EQ(timeline.title, "Screening \"reel 1\" NaN Infinity");
    EXPECT_EQ(timeline.rate.framesPerSecond, 24);
    EXPECT_FALSE(timeline.rate.ntsc);
    EXPECT_EQ(EventRows(timeline), (std::vector<std::string>{
                                       "1 A001C003 01:00:00:00 01:00:05:00 A001C003",
                                       "2 SHOTNANI 01:00:05:00 01:00:09:04 Shot \"NaN\" Infinity",
                                       "3 COMPOUND 01:00:12:12 01:00:14:04 Compound",
                                       "4 AX 01:00:14:04 01:00:15:04 Solid",
                                       "5 LONGTAKE 01:00:15:04 01:01:40:00 Long take",
                                   }));
    // The source side: A's range starts at 3000 (00:02:05:00); Long take's
    // shown part starts 0 frames into PROXY's range, which starts at 10.
    EXPECT_EQ(TimecodeText(timeline.events[0].sourceIn, timeline.rate), "00:02:05:00");
    EXPECT_EQ(TimecodeText(timeline.events[4].sourceIn, timeline.rate), "00:00:00:10");

    // --track 2 is the second Video track; the Audio track between is not counted.
    TimelineOptions second;
    second.track = 2;
    EXPECT_EQ(EventRows(ReadTimeline(TimelineFixture("features_24.otio"), second)),
              std::vector<std::string>{"1 TITLEOVE 01:00:01:06 01:00:02:06 Title over"});
    second.track = 3;
    EXPECT_THROW(ReadTimeline(TimelineFixture("features_24.otio"), second), TimelineError);
}

// A timeline of one track holding these items, starting at 01:00:00:00 at `rate`.
std::string OneTrack(const std::string& items, const std::string& start = "86400", const std::string& rate = "24") {
    return R"({"OTIO_SCHEMA": "Timeline.1", "global_start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": )" +
           start + R"(, "rate": )" + rate +
           R"(}, "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)" +
           items + "]}]}}";
}

std::string Clip(const std::string& start, const std::string& duration, const std::string& rate = "24") {
    return R"({"OTIO_SCHEMA": "Clip.1", "name": "c", "source_range": {"OTIO_SCHEMA": "TimeRange.1", "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": )" +
           start + R"(, "rate": )" + rate + R"(}, "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": )" + duration +
           R"(, "rate": )" + rate + "}}}";
}

TEST(OtioReader, TimesAreRoundedToTheFrameInTheTimelinesRate) {
    // A clip timed at 48 a second on a 24 timeline: 3 of its frames are 1.5
    // of ours, rounded away from 0 to 2; the next clip starts at 1.5 + 1 = 2.5 -> 3.
    const Timeline timeline = ParseOtio(OneTrack(Clip("0", "3", "48") + "," + Clip("0", "2", "48")), 1);
    EXPECT_EQ(EventRows(timeline), (std::vector<std::string>{"1 C 01:00:00:00 01:00:00:02 c",
                                                             "2 C 01:00:00:02 01:00:00:03 c"}));
}

// Numbers as OTIO writes them are read exactly: a whole one in any form, a
// long fraction of zeros, and a decimal that a double holds only rounded.
TEST(OtioReader, NumbersAreReadExactly) {
    const Timeline timeline =
        ParseOtio(OneTrack(Clip("0.0", "24." + std::string(300, '0')) + "," + Clip("-0", "2.4e1") + "," +
                           Clip("0", "0.1e1") + "," + Clip("0", "1.0000000000000002")),
                  1);
    EXPECT_EQ(EventRows(timeline), (std::vector<std::string>{"1 C 01:00:00:00 01:00:01:00 c",
                                                             "2 C 01:00:01:00 01:00:02:00 c",
                                                             "3 C 01:00:02:00 01:00:02:01 c",
                                                             "4 C 01:00:02:01 01:00:02:02 c"}));
}

TEST(OtioReader, AStartInSecondsTakesTheRateOfTheClips) {
    // global_start_time 3600 at a rate of 1 is 01:00:00:00; the clips count 25 a second.
    const Timeline timeline = ParseOtio(OneTrack(Clip("0", "50", "25"), "3600", "1"), 1);
    EXPECT_EQ(timeline.rate.framesPerSecond, 25);
    EXPECT_EQ(EventRows(timeline), std::vector<std::string>{"1 C 01:00:00:00 01:00:02:00 c"});
}

// One track whose own source_range is given, as OTIO's EDL reader writes it, with no global start.
std::string TrackWithRange(const std::string& schema, const std::string& range, const std::string& items) {
    return R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": ")" +
           schema + R"(", "kind": "Video", "source_range": )" + range + R"(, "children": [)" + items + "]}]}}";
}

std::string Range(const std::string& start, const std::string& duration) {
    return R"({"OTIO_SCHEMA": "TimeRange.1", "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": )" + start +
           R"(, "rate": 24}, "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": )" + duration + R"(, "rate": 24}})";
}

TEST(OtioReader, ATracksRangeBeforeItsFirstFrameShiftsItOneInsideTrimsIt) {
    const std::string clips = Clip("0", "50") + "," + Clip("100", "50");
    struct Case {
        const char* what;
        std::string range;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // 00:59:53:11 is frame 86243: the list's record times start there, every clip kept.
        {"a shift", Range("-86243", "100"), {"1 C 00:59:53:11 00:59:55:13 c", "2 C 00:59:55:13 00:59:57:15 c"}},
        {"a shift longer than the clips", Range("-86243", "200000"),
         {"1 C 00:59:53:11 00:59:55:13 c", "2 C 00:59:55:13 00:59:57:15 c"}},
        // From frame 10 for 80: the first clip loses 10 at its head, the second 10 at its tail.
        {"a trim", Range("10", "80"), {"1 C 00:00:00:00 00:00:01:16 c", "2 C 00:00:01:16 00:00:03:08 c"}},
        {"no range", "null", {"1 C 00:00:00:00 00:00:02:02 c", "2 C 00:00:02:02 00:00:04:04 c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventRows(ParseOtio(TrackWithRange("Track.1", c.range, clips), 1)), c.rows) << c.what;
    // The trimmed clip's source starts as far into it as the trim cut: 10 frames.
    EXPECT_EQ(ParseOtio(TrackWithRange("Track.1", Range("10", "80"), clips), 1).events[0].sourceIn, 10);
}

TEST(OtioReader, ReadsTheLegacySequenceAsATrack) {
    const Timeline timeline = ParseOtio(TrackWithRange("Sequence.1", "null", Clip("0", "24")), 1);
    EXPECT_EQ(EventRows(timeline), std::vector<std::string>{"1 C 00:00:00:00 00:00:01:00 c"});
}

TEST(OtioReader, KeepsWhatItNeedsOfAFileInOtiosOwnLayoutAndCountsEachValueOnce) {
    // Metadata, markers and effects stream by; empty [] and {} are one value each.
    const std::string clip =
        R"({"OTIO_SCHEMA": "Clip.2", "metadata": {"cmx_3600": {"reel": "R1", "x": [1, 2]}, "other": {"reel": "no"}},
            "name": "c", "effects": [], "markers": [{}], "enabled": true, "source_range": )" +
        Range("0", "24") + R"(, "media_references": {"DEFAULT_MEDIA": {"OTIO_SCHEMA": "ExternalReference.1",
            "available_range": null, "target_url": "file:///a.mov", "metadata": {}}},
            "active_media_reference_key": "DEFAULT_MEDIA"})";
    const Timeline timeline = ParseOtio(TrackWithRange("Track.1", "null", clip), 1);
    EXPECT_EQ(EventRows(timeline), std::vector<std::string>{"1 R1 00:00:00:00 00:00:01:00 c"});

    // A file of MostOtioValues values is read (the object, its list, the
    // list's items); one more is refused, however many of them are empty.
    std::string many = "{\"markers\": [";
    many.reserve(3 * MostOtioValues);
    for (std::size_t i = 3; i < MostOtioValues; ++i) many += "[],";
    try {
        ParseOtio(many + "{}]}", 1);
        ADD_FAILURE() << "read";
    } catch (const TimelineError& error) {
        EXPECT_NE(std::string(error.what()).find("no OpenTimelineIO Timeline"), std::string::npos) << error.what();
    }
    try {
        ParseOtio(many + "{},{}]}", 1);
        ADD_FAILURE() << "read";
    } catch (const TimelineError& error) {
        EXPECT_NE(std::string(error.what()).find("more than 40000000 values"), std::string::npos) << error.what();
    }
}

TEST(OtioReader, RefusesTimesItCannotHold) {
    struct Case {
        const char* what;
        std::string json;
        const char* error;
    };
    const Case cases[] = {
        {"a rate of 0", OneTrack(Clip("0", "10"), "86400", "0"), "a rate of 0"},
        {"a clip's rate of 0", OneTrack(Clip("0", "10", "0")), "a rate of 0"},
        {"NaN where a time goes", OneTrack(Clip("0", "NaN")), "not finite"},
        {"Infinity where a time goes", OneTrack(Clip("0", "Infinity")), "not finite"},
        {"a huge time", OneTrack(Clip("0", "1e300")), "million hours"},
        {"a huge gap before a clip",
         OneTrack(R"({"OTIO_SCHEMA": "Gap.1", "source_range": {"OTIO_SCHEMA": "TimeRange.1", "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 0, "rate": 24}, "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": 1e300, "rate": 24}}},)" +
                  Clip("0", "10")),
         "million hours"},
        {"a negative duration", OneTrack(Clip("0", "-10")), "negative duration"},
        {"a start before 00:00:00:00", OneTrack(Clip("0", "10"), "-5"), "before 00:00:00:00"},
        {"a record-in at 24 hours", OneTrack(Clip("0", "10"), "2073600"), "24 hours"},
        {"a clip running into 24 hours", OneTrack(Clip("0", "10"), "2073595"), "24 hours"},
        {"a rate none of the eight", OneTrack(Clip("0", "10", "48"), "86400", "48"), "none of 23.976"},
        {"not JSON", "{\"OTIO_SCHEMA\": ", "not JSON"},
        {"a bare word of its own", OneTrack(Clip("0", "NaNa")), "not JSON"},
        {"a number beyond a double", OneTrack(Clip("0", "1e999")), "not JSON"},
        // A long fraction once made the JSON reader read outside its tables.
        {"a fraction too small for a double", OneTrack(Clip("0", "0." + std::string(400, '0') + "1")), "not JSON"},
        {"no timeline", "{\"OTIO_SCHEMA\": \"Clip.1\"}", "no OpenTimelineIO Timeline"},
        {"an unknown item", OneTrack(R"({"OTIO_SCHEMA": "Marker.1"})"), "is not read"},
        {"no video track", R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": []}})",
         "no video track 1"},
    };
    for (const Case& c : cases) {
        try {
            ParseOtio(c.json, 1);
            ADD_FAILURE() << c.what << ": read";
        } catch (const TimelineError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

TEST(OtioReader, RefusesNestingTooDeepBeforeParsing) {
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_THROW(
        {
            try {
                ParseOtio(deep, 1);
            } catch (const TimelineError& error) {
                EXPECT_NE(std::string(error.what()).find("nested deeper than"), std::string::npos);
                throw;
            }
        },
        TimelineError);
    // Brackets inside strings are text, not nesting.
    const std::string name = "\"" + std::string(10000, '[') + "\"";
    const std::string json = R"({"OTIO_SCHEMA": "Timeline.1", "name": )" + name +
                             R"(, "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": []}]}})";
    EXPECT_EQ(ParseOtio(json, 1).title, std::string(10000, '['));
}

}  // namespace
}  // namespace pv
