// The timeline's EDL writer: timecode labels (drop frame too), the reel
// field, the EDL's lines, and the proof that matters: the .pv list that
// convert writes of every fixture is the very list lines the EDL download
// sends of its EDL.
#include <gtest/gtest.h>

#include "platform/error_trap.h"
#include "tests/support/test_platform.h"
#include "tests/support/timeline_fixtures.h"
#include "vedoze/downloads.h"
#include "vedoze/edl_parser.h"
#include "timelines/timeline_edl_writer.h"
#include "commands/command_convert.h"
#include "platform/dos/text_file.h"
#include "tests/support/temp_folder.h"

#include <fstream>
#include <sstream>

namespace pv {
namespace {

using test::TimelineFixture;

TEST(Timecode, LabelsAndFramesAtEachRate) {
    struct Case {
        TimelineRate rate;
        std::int64_t frame;
        const char* label;
    };
    const TimelineRate df{30, true, true};
    const Case cases[] = {
        {{24, true, false}, 86400, "01:00:00:00"},  // 23.976 counts 24 a second
        {{25, false, false}, 90000 + 24, "01:00:00:24"},
        {{30, false, false}, 2591999, "23:59:59:29"},
        {df, 1799, "00:00:59;29"},
        {df, 1800, "00:01:00;02"},  // ;00 and ;01 of minute 1 are skipped
        {df, 17981, "00:09:59;29"},
        {df, 17982, "00:10:00;00"},  // every tenth minute keeps them
        {df, 107892, "01:00:00;00"},
        {df, 2589407, "23:59:59;29"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimecodeText(c.frame, c.rate), c.label) << c.frame;
        EXPECT_EQ(TimecodeFrame(c.label, c.rate), c.frame) << c.label;
    }
    EXPECT_EQ(FramesInDay(df), 2589408);
    EXPECT_THROW(TimecodeText(2589408, df), TimelineError);
    EXPECT_THROW(TimecodeText(-1, df), TimelineError);
    EXPECT_EQ(TimecodeFrame("00:01:00;00", df), std::nullopt);  // a dropped label
    EXPECT_EQ(TimecodeFrame("00:00:00:25", TimelineRate{25, false, false}), std::nullopt);
    EXPECT_EQ(TimecodeFrame("24:00:00:00", TimelineRate{25, false, false}), std::nullopt);
}

TEST(CmxReel, KeepsLettersDigitsAndUnderscoresUpToEightOfTheNameWithoutItsExtension) {
    struct Case {
        const char* reel;
        bool generator;
        const char* field;
    };
    const Case cases[] = {
        {"A001C003_190101_R1AB", false, "A001C003"},  // a camera roll: its first 8
        {"tape 12-b", false, "TAPE12B"},
        {"a_b", false, "A_B"},
        {"été", false, "T"},
        {"---", false, "AX"},
        {"", false, "AX"},
        {"Solid", true, "AX"},
        // A file name loses its extension before it is cut: not "CLIP1MOV".
        {"clip1.mov", false, "CLIP1"},
        {"A001C003_190101.R3D", false, "A001C003"},
        {"take.2.final.mxf", false, "TAKE2FIN"},
        {"v1.0 rough", false, "V10ROUGH"},  // no extension: a blank after the dot
        {".mov", false, "MOV"},
    };
    for (const Case& c : cases) {
        TimelineEvent event;
        event.reel = c.reel;
        event.generator = c.generator;
        EXPECT_EQ(CmxReel(event), c.field) << c.reel;
    }
}

TEST(EdlLines, WriteTitleFrameCountAndOneLineAnEvent) {
    Timeline timeline;
    timeline.title = "Reel\r\n002 bad";  // no line of its own can come of a title
    timeline.rate = {30, true, true};
    TimelineEvent event;
    event.number = 7;
    event.name = "B\ncam";
    event.reel = "Roll 9";
    event.sourceIn = 300;
    event.sourceOut = 400;
    event.recordIn = 107892;
    event.recordOut = 107992;
    timeline.events.push_back(event);
    event.number = 1000;
    timeline.events.push_back(event);
    EXPECT_EQ(EdlLines(timeline), (std::vector<std::string>{
                                      "TITLE: Reel  002 bad",
                                      "FCM: DROP FRAME",
                                      "",
                                      "007  ROLL9    V     C        00:00:10;00 00:00:13;10 01:00:00;00 01:00:03;10",
                                      "* FROM CLIP NAME: B cam",
                                      "1000  ROLL9    V     C        00:00:10;00 00:00:13;10 01:00:00;00 01:00:03;10",
                                      "* FROM CLIP NAME: B cam",
                                  }));
    timeline.rate = {25, false, false};
    EXPECT_EQ(EdlLines(timeline)[1], "FCM: NON-DROP FRAME");

    // Each report names the clip of its line; the heading is no clip.
    const TimelineEdl edl = EdlOfTimeline(timeline);
    EXPECT_EQ(edl.Lines(), 7u);
    EXPECT_EQ(edl.PlaceOfLine(1), "the EDL's heading");
    EXPECT_EQ(edl.PlaceOfLine(6), "event 1000 (clip \"B cam\")");
    EXPECT_EQ(edl.PlaceOfLine(7), "event 1000 (clip \"B cam\")");
    EXPECT_EQ(edl.EventOfLine(8), nullptr);
}

// The list lines an EDL download sends of these EDL lines, as SendEdl cuts them.
std::vector<std::string> LinesTheEdlDownloadSends(const std::vector<std::string>& edl, const ProgramState& settings) {
    test::TestPlatform platform;
    Trap().ArmMainTrap();
    std::vector<int> reports;
    Trap().SetMessageHandler([&](int number) { reports.push_back(number); });
    std::vector<std::string> lines;
    for (const std::string& line : edl) {
        if (line.empty() || line.starts_with("AF:") || line.front() < '0' || line.front() > '9') continue;
        EdlEvent event;
        ParseEdlEvent(line, event);
        lines.push_back(BuildListLine(settings, event.eventNumber.str(), event.recordIn.str()));
    }
    EXPECT_TRUE(reports.empty());
    return lines;
}

TEST(TimelineEdl, ItsListIsWhatTheEdlDownloadSendsOfItsEdl) {
    test::TempFolder folder;
    ProgramState settings;
    settings.group = "07";
    settings.tempo = "120";
    settings.beatCount = "03";
    for (const char* file :
         {"features_24.otio", "features_2997df.xml", "features_25.fcpxml", "rates_23976.otio", "rates_2997df.otio",
          "rates_30.otio", "rates_25.xml", "rates_2997ndf.xml", "rates_24.fcpxml", "rates_2997df.fcpxml"}) {
        const Timeline timeline = ReadTimeline(TimelineFixture(file), {});
        ConvertOptions options;
        options.timeline = TimelineFixture(file).string();
        options.output = (folder / "out.pv").string();
        options.force = true;
        options.group = settings.group;
        options.tempo = settings.tempo;
        options.beat = settings.beatCount;
        std::ostringstream errors;
        ASSERT_EQ(RunConvert(options, errors), 0) << file << ": " << errors.str();
        std::ifstream in(folder / "out.pv", std::ios::binary);
        std::vector<std::string> written;
        for (std::string line; std::getline(in, line);) written.push_back(line.substr(0, line.size() - 1));
        ASSERT_FALSE(written.empty()) << file;
        EXPECT_EQ(written, LinesTheEdlDownloadSends(EdlLines(timeline), settings)) << file;
        // And the EDL text of the file itself says the same, line for line with CR LF.
        std::string text;
        for (const std::string& line : EdlLines(timeline)) text += line + "\r\n";
        EXPECT_EQ(TimelineEdlOfFile(TimelineFixture(file), {}).text, text) << file;
        if (std::string(file) == "features_24.otio") {
            EXPECT_EQ(written.front(), "07001 01:00:00:00 120 03 ");
        }
    }
}

}  // namespace
}  // namespace pv
