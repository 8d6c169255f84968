// The FCPXML reader: the project's sequence (not a compound clip's in the
// resources), the primary spine by offsets, transitions, gaps, connected
// clips, audio-only and disabled clips, generators, auditions, rational
// times rounded to the frame, each rate, and what it refuses.
#include <gtest/gtest.h>

#include "tests/support/timeline_fixtures.h"
#include "timelines/timeline.h"

namespace pv {
namespace {

using test::EventRows;
using test::TimelineFixture;

// The default options ask for the first track, which the assertions below show to be the primary
// storyline. The offsets are worked out by hand beneath, so a change to the fixture has to be
// carried into both the table and the rows.
TEST(FcpxmlReader, ReadsTheProjectsPrimaryStoryline) {
    // 25 a second, tcStart 3600 s = 01:00:00:00; the spine's offsets count from tcStart.
    //   A      3600 s + 4 s                          01:00:00:00 01:00:04:00
    //   dissolve at 3603.5 s: takes no time
    //   B      3604 s + 3 s; its connected clip (lane 1) is not read
    //                                                01:00:04:00 01:00:07:00
    //   gap, Music (sound only), Off (disabled): skipped
    //   Solid  a generator (an effect), 3611 s + 1   01:00:11:00 01:00:12:00
    //   Title  3612 s + 40/25 s                      01:00:12:00 01:00:13:15
    //   audition at 90340/25 s = 3613.6 s: its first clip, Pick, 2 s
    //                                                01:00:13:15 01:00:15:15
    //   ref-clip of the compound r5, named by it, 3615.6 s  01:00:15:15 01:00:16:15
    //   Sync   180833/50 s = 3616.66 s = 90416.5 frames, rounded away from 0 to 90417
    //                                                01:00:16:17 01:00:17:17
    const Timeline timeline = ReadTimeline(TimelineFixture("features_25.fcpxml"), {});
    EXPECT_EQ(timeline.title, "Screening");
    EXPECT_EQ(timeline.rate.framesPerSecond, 25);
    // A row is event number, reel, record in, record out and name. Skipped items take no number
    // but keep their time: B is 2 and ends at 01:00:07:00, Solid is 3 and starts at 01:00:11:00,
    // four seconds later. The two generators get reel AX whatever their names.
    EXPECT_EQ(EventRows(timeline), (std::vector<std::string>{
                                       "1 A 01:00:00:00 01:00:04:00 A",
                                       "2 B 01:00:04:00 01:00:07:00 B",
                                       "3 AX 01:00:11:00 01:00:12:00 Solid",
                                       "4 AX 01:00:12:00 01:00:13:15 Title",
                                       "5 PICK 01:00:13:15 01:00:15:15 Pick",
                                       "6 COMPOUND 01:00:15:15 01:00:16:15 Compound",
                                       "7 SYNC 01:00:16:17 01:00:17:17 Sync",
                                   }));
    // A's source: start="10s".
    EXPECT_EQ(TimecodeText(timeline.events[0].sourceIn, timeline.rate), "00:00:10:00");
    // The connected clip in lane 1 does not count as a second track, so asking for track 2 is an
    // error and not an empty list.
    TimelineOptions second;
    second.track = 2;
    EXPECT_THROW(ReadTimeline(TimelineFixture("features_25.fcpxml"), second), TimelineError);
}

// Builds a document with one format, r1, and one sequence using it. The arguments go in as raw
// XML, unescaped: sequence is attribute text, spine is child elements, and before stands ahead of
// the root element, where a DOCTYPE must be. A frameDuration of "100/2500s" is 1/25 s, so 25
// frames a second.
std::string Project(const std::string& frameDuration, const std::string& sequence, const std::string& spine,
                    const std::string& before = "") {
    return before + "<fcpxml version=\"1.9\"><resources><format id=\"r1\" frameDuration=\"" + frameDuration +
           "\"/></resources><project name=\"p\"><sequence format=\"r1\" " + sequence + "><spine>" + spine +
           "</spine></sequence></project></fcpxml>";
}

TEST(FcpxmlReader, FindsTheResourcesUnderTheRootOrUnderTheProject) {
    // The asset-clip has no name of its own, so A001.mov in the expected row can only come from
    // asset r2, and the 25 a second only from format r1. The row therefore proves that both
    // resources were found.
    const std::string resources = R"(<resources><format id="r1" frameDuration="100/2500s"/>)"
                                  R"(<asset id="r2" name="A001.mov" hasVideo="1"/></resources>)";
    // The offset equals tcStart, so the clip sits at the very start of the sequence: 3600 s is
    // 01:00:00:00, and 2 s later is 01:00:02:00.
    const std::string sequence = R"(<sequence format="r1" tcStart="3600s"><spine>)"
                                 R"(<asset-clip ref="r2" offset="3600s" duration="2s"/></spine></sequence>)";
    struct Case {
        const char* what;
        std::string xml;
    };
    const Case cases[] = {
        {"1.3 and later: under the root",
         "<fcpxml version=\"1.9\">" + resources + "<library><event><project name=\"p\">" + sequence +
             "</project></event></library></fcpxml>"},
        {"1.0 to 1.2: under the project",
         "<fcpxml version=\"1.1\"><project name=\"p\">" + resources + sequence + "</project></fcpxml>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventRows(ParseFcpxml(c.xml, 1)), std::vector<std::string>{"1 A001 01:00:00:00 01:00:02:00 A001.mov"})
            << c.what;
}

TEST(FcpxmlReader, ADtdAddsNoAttributeToAClip) {
    // A default from an ATTLIST would disable every clip: the file's own attributes alone count.
    const std::string xml = Project("100/2500s", "tcStart=\"0s\"", "<clip name=\"c\" offset=\"0s\" duration=\"1s\"/>",
                                    "<!DOCTYPE fcpxml [<!ATTLIST clip enabled CDATA \"0\">]>");
    // The clip does not write enabled itself, so the row appears only if the declared default of 0
    // is ignored. It also shows that a DOCTYPE alone is accepted; those refused below declare
    // entities.
    EXPECT_EQ(EventRows(ParseFcpxml(xml, 1)), std::vector<std::string>{"1 C 00:00:00:00 00:00:01:00 c"});
}

TEST(FcpxmlReader, RefusesWhatItCannotHold) {
    struct Case {
        const char* what;
        std::string xml;
        // A fragment of the expected message, enough to tell that the input was refused for its
        // own reason and not for another fault.
        const char* error;
    };
    const std::string clip = "<clip name=\"c\" offset=\"0s\" duration=\"1s\"/>";
    // The two huge offsets sit on either side of what 64 signed bits hold, about 9.22e18: eighteen
    // nines fit and are refused for their size, nineteen do not and are refused as no time. At 25
    // a second, 86400 s is frame 2160000, one past the last label, 23:59:59:24. The entity bomb
    // would grow to only 16 copies of lol, so it is the declaration that is refused, not the
    // expanded length.
    const Case cases[] = {
        {"a frameDuration of 0", Project("0/2500s", "tcStart=\"0s\"", clip), "0 or less"},
        {"a frame rate of 0", Project("100/0s", "tcStart=\"0s\"", clip), "is no time"},
        {"a rate none of the eight", Project("1/48s", "tcStart=\"0s\"", clip), "none of 23.976"},
        {"a negative offset", Project("100/2500s", "tcStart=\"0s\"", "<clip name=\"c\" offset=\"-10s\" duration=\"1s\"/>"),
         "before 00:00:00:00"},
        {"a huge offset", Project("100/2500s", "tcStart=\"0s\"", "<clip name=\"c\" offset=\"999999999999999999s\" duration=\"1s\"/>"),
         "million hours"},
        {"a time of 19 digits", Project("100/2500s", "tcStart=\"0s\"", "<clip name=\"c\" offset=\"9999999999999999999s\" duration=\"1s\"/>"),
         "is no time"},
        {"a time without its s", Project("100/2500s", "tcStart=\"0s\"", "<clip name=\"c\" offset=\"10\" duration=\"1s\"/>"),
         "is no time"},
        {"a record-in at 24 hours", Project("100/2500s", "tcStart=\"86400s\"", "<clip name=\"c\" offset=\"86400s\" duration=\"1s\"/>"),
         "24 hours"},
        {"drop frame at 25", Project("100/2500s", "tcStart=\"0s\" tcFormat=\"DF\"", clip), "drop frame needs"},
        {"no project", "<fcpxml><resources/></fcpxml>", "no <project>"},
        {"the resources after the project",
         "<fcpxml><library><project name=\"p\"><sequence format=\"r1\"/></project></library><resources><format "
         "id=\"r1\" frameDuration=\"100/2500s\"/></resources></fcpxml>",
         "no format among the resources"},
        {"the project's resources after its sequence",
         "<fcpxml><resources><format id=\"r1\" frameDuration=\"100/2500s\"/></resources><project><sequence "
         "format=\"r1\"/><resources/></project></fcpxml>",
         "come after the project's <sequence>"},
        {"not XML, and where", Project("100/2500s", "tcStart=\"0s\"", "\n<clip name=\"c\" offset=\"0s\" duration=\"1s\">"),
         "not XML: mismatched tag at line 2"},
        {"an entity bomb",
         Project("100/2500s", "tcStart=\"0s\"", "<clip name=\"&lol3;\" offset=\"0s\" duration=\"1s\"/>",
                 "<!DOCTYPE fcpxml [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\"><!ENTITY lol3 "
                 "\"&lol2;&lol2;&lol2;&lol2;\">]>"),
         "declares entities"},
        {"an external entity",
         Project("100/2500s", "tcStart=\"0s\"", "<clip name=\"&x;\" offset=\"0s\" duration=\"1s\"/>",
                 "<!DOCTYPE fcpxml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"),
         "declares entities"},
    };
    for (const Case& c : cases) {
        try {
            ParseFcpxml(c.xml, 1);
            // Reached only when the parser accepts the input. It records a failure without leaving
            // the loop, so the remaining cases still run; an exception of another type would end
            // the test here.
            ADD_FAILURE() << c.what << ": read";
        } catch (const TimelineError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace pv
