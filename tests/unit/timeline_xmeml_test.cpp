// The FCP 7 XML reader: the sequence found inside a project, drop frame,
// starts and ends of -1 beside transitions, disabled items, generators,
// files named by id, nested sequences, each rate, and what it refuses.
#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/timeline_fixtures.h"
#include "timelines/timeline.h"
#include "timelines/timeline_xml.h"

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

TEST(XmemlReader, ReadsFrameCountsWrittenAsWholeDecimals) {
    // As Hiero writes them.
    const Timeline timeline = ParseXmeml(Sequence(Rate25, Hour, Item("0.0", "1055.0") + Item("1055", "1060.000")), 1);
    EXPECT_EQ(EventRows(timeline), (std::vector<std::string>{"1 C 01:00:00:00 01:00:42:05 c",
                                                             "2 C 01:00:42:05 01:00:42:10 c"}));
}

// A cut from A to B through a dissolve from 90 to 110: A's out and B's in
// are the media at the transition's end and start, as FCP writes them.
std::string Dissolve(const std::string& alignment) {
    return "<clipitem><name>A</name><start>0</start><end>-1</end><in>0</in><out>110</out></clipitem>"
           "<transitionitem><start>90</start><end>110</end><alignment>" +
           alignment +
           "</alignment></transitionitem>"
           "<clipitem><name>B</name><start>-1</start><end>200</end><in>1000</in><out>1110</out></clipitem>";
}

TEST(XmemlReader, AClipByATransitionHasItsSourceMovedWithItsRecord) {
    struct Case {
        const char* alignment;
        const char* cut;       // the record time of the cut
        const char* bSource;   // B's source-in: its in (1000, 00:00:40:00) plus the cut's distance from 90
        const char* aSourceOut;
    };
    const Case cases[] = {
        {"start", "01:00:03:15", "00:00:40:00", "00:00:03:15"},
        {"center", "01:00:04:00", "00:00:40:10", "00:00:04:00"},
        {"end", "01:00:04:10", "00:00:40:20", "00:00:04:10"},
    };
    for (const Case& c : cases) {
        const Timeline timeline = ParseXmeml(Sequence(Rate25, Hour, Dissolve(c.alignment)), 1);
        ASSERT_EQ(timeline.events.size(), 2u) << c.alignment;
        const TimelineEvent& a = timeline.events[0];
        const TimelineEvent& b = timeline.events[1];
        EXPECT_EQ(TimecodeText(a.recordOut, timeline.rate), c.cut) << c.alignment;
        EXPECT_EQ(TimecodeText(b.recordIn, timeline.rate), c.cut) << c.alignment;
        EXPECT_EQ(TimecodeText(a.sourceOut, timeline.rate), c.aSourceOut) << c.alignment;
        EXPECT_EQ(TimecodeText(b.sourceIn, timeline.rate), c.bSource) << c.alignment;
        // Source span = record span, on both sides of the cut.
        EXPECT_EQ(a.sourceOut - a.sourceIn, a.recordOut - a.recordIn) << c.alignment;
        EXPECT_EQ(b.sourceOut - b.sourceIn, b.recordOut - b.recordIn) << c.alignment;
    }
}

TEST(XmemlReader, TakesAFilesTimecodeFromItsFrameOrItsStringAtItsOwnRate) {
    struct Case {
        const char* what;
        std::string sequenceRate;
        std::string timecode;  // the file's <timecode> contents
        const char* sourceIn;  // of a clip with <in>0</in>
    };
    const std::string rate30df = "<rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate>";
    const Case cases[] = {
        {"a frame", Rate25, "<frame>90000</frame>", "01:00:00:00"},
        {"a string only (as Resolve writes it)", Rate25, "<string>01:00:10:05</string>", "01:00:10:05"},
        {"both: the frame counts", Rate25, "<string>01:00:10:05</string><frame>90000</frame>", "01:00:00:00"},
        {"50 fps media in a 25 fps sequence", Rate25,
         "<rate><timebase>50</timebase><ntsc>FALSE</ntsc></rate><string>10:00:00:49</string>", "10:00:00:24"},
        {"a drop-frame string", "<timebase>30</timebase><ntsc>TRUE</ntsc>",
         rate30df + "<string>01:01:00;02</string><displayformat>DF</displayformat>", "01:01:00;02"},
        {"a drop-frame string by its ';'", "<timebase>30</timebase><ntsc>TRUE</ntsc>",
         rate30df + "<string>00:10:00;00</string>", "00:10:00;00"},
    };
    for (const Case& c : cases) {
        const std::string items = "<clipitem><name>c</name><start>0</start><end>10</end><in>0</in><out>10</out>"
                                  "<file id=\"f\"><name>c.mov</name><timecode>" +
                                  c.timecode + "</timecode></file></clipitem>";
        const std::string start = c.sequenceRate == Rate25 ? Hour : "<string>01:00:00;00</string>";
        const Timeline timeline = ParseXmeml(Sequence(c.sequenceRate, start, items), 1);
        ASSERT_EQ(timeline.events.size(), 1u) << c.what;
        EXPECT_EQ(TimecodeText(timeline.events[0].sourceIn, timeline.rate), c.sourceIn) << c.what;
    }
}

TEST(XmemlReader, TakesTheSequenceRightUnderTheRootOverOneInAProject) {
    // The project's sequence comes first and holds an error: the one under
    // <xmeml> takes its place, and the error goes with it.
    const std::string project = "<project><children><sequence><name>bad</name><rate><timebase>0</timebase></rate>"
                                "<media/></sequence></children></project>";
    std::string xml = Sequence(Rate25, Hour, Item("0", "10"));
    xml.insert(xml.find("<sequence>"), project);
    const Timeline timeline = ParseXmeml(xml, 1);
    EXPECT_EQ(timeline.title, "s");
    EXPECT_EQ(EventRows(timeline), std::vector<std::string>{"1 C 01:00:00:00 01:00:00:10 c"});
    // Without it, the project's is read, and refused.
    xml.erase(xml.find("</project>") + 10, xml.find("</xmeml>") - xml.find("</project>") - 10);
    EXPECT_THROW(ParseXmeml(xml, 1), TimelineError);
}

TEST(XmemlReader, AStreamedFileReadsAsItsBytesAcrossEveryChunk) {
    // Thousands of items, a transition between each pair, files described
    // once and named after: the items and their -1 ends cross the reader's
    // chunks of the file.
    std::string items;
    for (int clip = 0; clip < 3000; ++clip) {
        const std::string start = clip == 0 ? "0" : "-1";
        const std::string end = "-1";
        const std::string file = clip < 10 ? "<file id=\"f" + std::to_string(clip) + "\"><name>F" + std::to_string(clip) +
                                                 "</name><timecode><frame>" + std::to_string(clip * 100) +
                                                 "</frame></timecode></file>"
                                           : "<file id=\"f" + std::to_string(clip % 10) + "\"/>";
        items += "<clipitem><name>c" + std::to_string(clip) + "</name><start>" + start + "</start><end>" + end +
                 "</end><in>0</in><out>30</out>" + file + "</clipitem>";
        items += "<transitionitem><start>" + std::to_string(clip * 20 + 10) + "</start><end>" +
                 std::to_string(clip * 20 + 30) + "</end><alignment>start</alignment></transitionitem>";
    }
    const std::string xml = Sequence(Rate25, Hour, items);
    ASSERT_GT(xml.size(), 4u * 65536u);
    test::TempFolder folder;
    const Timeline timeline = ReadTimeline(folder.File("long.xml", xml), {});
    ASSERT_EQ(timeline.events.size(), 3000u);
    EXPECT_EQ(EventRows(ParseXmeml(xml, 1)), EventRows(timeline));
    // Clip 2999 starts at the cut of the transition before it (10 + 2998 * 20),
    // ends at the last one's start (cut at its start: the source's in stays); its source is file f9's frame 900.
    const TimelineEvent& last = timeline.events.back();
    EXPECT_EQ(last.recordIn - timeline.events.front().recordIn, 10 + 2998 * 20);
    EXPECT_EQ(last.recordOut - last.recordIn, 20);
    EXPECT_EQ(last.reel, "F9");
    EXPECT_EQ(last.sourceIn, 900);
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
        {"a frame count between two frames", Sequence(Rate25, Hour, Item("0", "1.5")), "(<clipitem> \"c\") <end>: \"1.5\""},
        {"a decimal point with nothing after", Sequence(Rate25, Hour, Item("0", "10.")), "no whole number"},
        {"a record-in at 24 hours", Sequence(Rate25, "<string>23:59:59:00</string>", Item("25", "30")), "24 hours"},
        {"-1 with nothing to take it from", Sequence(Rate25, Hour, Item("-1", "-1")), "without a transition"},
        {"drop frame at 25", Sequence(Rate25, Hour + "<displayformat>DF</displayformat>", Item("0", "10")),
         "drop frame needs"},
        {"a start timecode of another rate", Sequence(Rate25, "<string>01:00:00:27</string>", Item("0", "10")),
         "no timecode of its rate"},
        {"not XML", "<xmeml><sequence>", "not XML"},
        {"not XML, and where", "<xmeml>\n<sequence>\n<name>s</nome>", "mismatched tag at line 3"},
        {"a file described after the clip that names it",
         [] {
             std::string xml = Sequence(
                 Rate25, Hour, "<clipitem><name>c</name><start>0</start><end>10</end><file id=\"f\"/></clipitem>");
             return xml.insert(xml.rfind("</xmeml>"), "<bin><file id=\"f\"><name>f.mov</name></file></bin>");
         }(),
         "described after a clip that names it"},
        {"a timecode after the media",
         "<xmeml><sequence><rate>" + Rate25 + "</rate><media/><timecode>" + Hour + "</timecode></sequence></xmeml>",
         "its <timecode> comes after its <media>"},
        {"a rate after the media", "<xmeml><sequence><media/><rate>" + Rate25 + "</rate></sequence></xmeml>",
         "no <rate> before its <media>"},
        // An external DTD is never read, so neither is an entity it may declare.
        {"an entity of an external DTD",
         Sequence(Rate25, Hour, "<clipitem><name>&secret;</name><start>0</start><end>10</end></clipitem>",
                  "<!DOCTYPE xmeml SYSTEM \"file:///etc/xmeml.dtd\">"),
         "names the entity &secret;"},
        {"a name longer than a kept text may be",
         Sequence(Rate25, Hour, "<clipitem><name>" + std::string(2 * LongestXmlTag, 'x') + "</name></clipitem>"),
         "a name or value longer than 1 MB"},
        {"a tag longer than the parser holds",
         Sequence(Rate25, Hour, "<clipitem name=\"" + std::string(2 * LongestXmlTag, 'x') + "\"/>"),
         "longer than 1 MB"},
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
