// The FCP 7 XML reader: the sequence found inside a project, drop frame,
// starts and ends of -1 beside transitions, disabled items, generators,
// files named by id, nested sequences, each rate, and what it refuses.
#include <gtest/gtest.h>

#include "tests/support/timeline_fixtures.h"
#include "timelines/timeline.h"

namespace pv {
namespace {

using test::EventRows;
using test::TimelineFixture;

TEST(XmemlReader, ReadsTheSequencesVideoTrack) {
    // 29.97 drop frame from 01:00:00;00 (frame 107892). Track 1:
    //   A      0..100                 01:00:00;00 01:00:03;10 (100 = 3 s 10 f); reel from the file's reel
    //   dissolve 90..110, centred: the cut is at 100
    //   B     -1..200: starts at the cut 100      01:00:03;10 01:00:06;20; its file is file-1 by id
    //   Off    disabled: skipped
    //   Slug   a generator 250..300               01:00:08;10 01:00:10;00: reel AX
    //   D   1800..-1: ends where the next transition starts (alignment start), 1850
    //                 1800 frames on, minute 1's labels ;00 ;01 are skipped: 01:01:00;02 01:01:01;22
    //   E     -1..1900: starts at that cut, 1850  01:01:01;22 01:01:03;12
    //   Nest 1900..1950, a nested sequence: one event 01:01:03;12 01:01:05;02
    const Timeline timeline = ReadTimeline(TimelineFixture("features_2997df.xml"), {});
    EXPECT_EQ(timeline.title, "Reel 2 & titles");
    EXPECT_TRUE(timeline.rate.dropFrame);
    EXPECT_EQ(EventRows(timeline), (std::vector<std::string>{
                                       "1 A001C003 01:00:00;00 01:00:03;10 A",
                                       "2 A001C003 01:00:03;10 01:00:06;20 B",
                                       "3 AX 01:00:08;10 01:00:10;00 Slug",
                                       "4 D 01:01:00;02 01:01:01;22 D",
                                       "5 D 01:01:01;22 01:01:03;12 E",
                                       "6 NEST 01:01:03;12 01:01:05;02 Nest",
                                   }));
    // B's source: the file's timecode frame 300 plus its in 10 (which lies at
    // the dissolve's start), plus the 10 frames from there to the cut: 00:00:10;20.
    EXPECT_EQ(TimecodeText(timeline.events[1].sourceIn, timeline.rate), "00:00:10;20");

    TimelineOptions second;
    second.track = 2;
    EXPECT_EQ(EventRows(ReadTimeline(TimelineFixture("features_2997df.xml"), second)),
              std::vector<std::string>{"1 OVER 01:00:00;10 01:00:00;20 Over"});
    second.track = 3;
    EXPECT_THROW(ReadTimeline(TimelineFixture("features_2997df.xml"), second), TimelineError);
}

std::string Sequence(const std::string& rate, const std::string& timecode, const std::string& items,
                     const std::string& before = "") {
    return before + "<xmeml version=\"4\"><sequence><name>s</name><rate>" + rate + "</rate><timecode>" + timecode +
           "</timecode><media><video><track>" + items + "</track></video></media></sequence></xmeml>";
}

const std::string Rate25 = "<timebase>25</timebase><ntsc>FALSE</ntsc>";
const std::string Hour = "<string>01:00:00:00</string>";

std::string Item(const std::string& start, const std::string& end) {
    return "<clipitem><name>c</name><start>" + start + "</start><end>" + end + "</end></clipitem>";
}

TEST(XmemlReader, RefusesWhatItCannotHold) {
    struct Case {
        const char* what;
        std::string xml;
        const char* error;
    };
    const Case cases[] = {
        {"a timebase of 0", Sequence("<timebase>0</timebase>", Hour, Item("0", "10")), "none of 23.976"},
        {"no rate", "<xmeml><sequence><media/></sequence></xmeml>", "no <rate>"},
        {"a negative start", Sequence(Rate25, Hour, Item("-5", "10")), "before the sequence's beginning"},
        {"a huge end", Sequence(Rate25, Hour, Item("0", "99999999999999999999")), "million hours"},
        {"a start that is no number", Sequence(Rate25, Hour, Item("1e3", "10")), "no whole number"},
        {"a record-in at 24 hours", Sequence(Rate25, "<string>23:59:59:00</string>", Item("25", "30")), "24 hours"},
        {"-1 with nothing to take it from", Sequence(Rate25, Hour, Item("-1", "-1")), "without a transition"},
        {"drop frame at 25", Sequence(Rate25, Hour + "<displayformat>DF</displayformat>", Item("0", "10")),
         "drop frame needs"},
        {"a start timecode of another rate", Sequence(Rate25, "<string>01:00:00:27</string>", Item("0", "10")),
         "no timecode of its rate"},
        {"not XML", "<xmeml><sequence>", "not XML"},
        {"not xmeml", "<fcpxml/>", "no <xmeml>"},
        // The entity bomb: pugixml would leave "&lol9;" unexpanded; it is refused outright.
        {"an entity bomb",
         Sequence(Rate25, Hour, "<clipitem><name>&lol9;</name><start>0</start><end>10</end></clipitem>",
                  "<?xml version=\"1.0\"?><!DOCTYPE xmeml [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                  "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY lol9 \"&lol2;&lol2;&lol2;\">]>"),
         "declares entities"},
        {"an external entity",
         Sequence(Rate25, Hour, "<clipitem><name>&secret;</name><start>0</start><end>10</end></clipitem>",
                  "<!DOCTYPE xmeml [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]>"),
         "declares entities"},
    };
    for (const Case& c : cases) {
        try {
            ParseXmeml(c.xml, 1);
            ADD_FAILURE() << c.what << ": read";
        } catch (const TimelineError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

TEST(XmemlReader, RefusesNestingTooDeep) {
    std::string deep = "<xmeml>";
    for (int i = 0; i < 10000; ++i) deep += "<a>";
    for (int i = 0; i < 10000; ++i) deep += "</a>";
    deep += "</xmeml>";
    try {
        ParseXmeml(deep, 1);
        ADD_FAILURE() << "read";
    } catch (const TimelineError& error) {
        EXPECT_NE(std::string(error.what()).find("nested deeper than"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace pv
