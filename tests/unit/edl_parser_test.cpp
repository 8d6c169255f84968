// The EDL event line parser: its blank-driven cuts, the "C" rule, the
// duration rule, and the reports of a line too short for its timecodes.
#include "vedoze/edl_parser.h"

#include <gtest/gtest.h>

#include "platform/error_trap.h"
#include "tests/support/test_platform.h"
#include "veziv1/error_messages.h"

namespace pv {
namespace {

using test::TestPlatform;

struct Parsed {
    std::string eventNumber;
    std::string recordIn;
    std::vector<int> reports;
};

Parsed Parse(const std::string& line) {
    TestPlatform platform;
    Trap().ArmMainTrap();
    Parsed parsed;
    Trap().SetMessageHandler([&](int number) { parsed.reports.push_back(number); });
    EdlEvent event;
    ParseEdlEvent(line, event);
    parsed.eventNumber = event.eventNumber.str();
    parsed.recordIn = event.recordIn.str();
    return parsed;
}

TEST(ParseEdlEvent, CutsTheEventNumberAndTheThirdTimecode) {
    struct Case {
        const char* what;
        std::string line;
        std::string eventNumber;
        std::string recordIn;
    };
    const Case cases[] = {
        {"dissolve with duration, several blanks",
         "003  BL   V     D    030 01:00:10:00 01:00:12:00 10:00:20:00 10:00:22:00", "003", "10:00:20:00"},
        {"no channel field: the C is the transition",
         "001 AX C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00", "001", "02:00:00:00"},
        {"cut: the first timecode is not taken for a duration",
         "002  TST V     C        01:00:04:14 01:00:04:14 01:00:00:09 01:00:00:09 ", "002", "01:00:00:09"},
        {"wipe code and duration", "002  TST V     W001    010 01:00:08:08 01:00:08:18 01:00:00:09 01:00:00:19 ",
         "002", "01:00:00:09"},
        {"audio channel beginning with A", "001  AX       AA    C        00:00:00:00 00:56:55:22 00:10:00:00 00:56:55:22",
         "001", "00:10:00:00"},
        {"a one-character event keeps its blank", "1 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00", "1  ",
         "02:00:00:00"},
        {"two characters", "12 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00", "12 ", "02:00:00:00"},
        {"four characters keep their first three", "1001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00",
         "100", "02:00:00:00"},
        {"an 8-character duration is skipped", "001 AX V D 12345678 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00",
         "001", "02:00:00:00"},
        {"a 9-character one is not", "001 AX V D 123456789 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00", "001",
         "01:00:05:00"},
        {"a tab is no separator", "001 AX V\tC 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00", "001",
         "02:00:05:00"},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.line);
        EXPECT_EQ(parsed.eventNumber, c.eventNumber) << c.what;
        EXPECT_EQ(parsed.recordIn, c.recordIn) << c.what;
        EXPECT_TRUE(parsed.reports.empty()) << c.what;
    }
}

TEST(ParseEdlEvent, AShortLineIsReportedOncePerMissingTimecodeAndStillParsed) {
    struct Case {
        const char* what;
        std::string line;
        std::string eventNumber;
        std::string recordIn;
        std::size_t reports;
    };
    const Case cases[] = {
        {"ends with its second timecode", "001 AX V C 01:00:00:00 01:00:05:00", "001", std::string(11, ' '), 1},
        {"ends with its first timecode", "001 AX V C 01:00:00:00", "001", std::string(11, ' '), 2},
        {"record-in cut short", "001 AX V C 01:00:00:00 01:00:05:00 02:00", "001", "02:00      ", 1},
        {"no blank at all", "12345", "   ", "12345      ", 3},
        {"only an event number", "7 ", "7  ", std::string(11, ' '), 3},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.line);
        EXPECT_EQ(parsed.eventNumber, c.eventNumber) << c.what;
        EXPECT_EQ(parsed.recordIn, c.recordIn) << c.what;
        EXPECT_EQ(parsed.reports, std::vector<int>(c.reports, Failure::IllegalCall)) << c.what;
    }
}

TEST(ParseEdlEvent, TheReportIsTheTrapsMessageForNumberFive) {
    TestPlatform platform;
    Trap().ArmMainTrap();
    Trap().SetMessageHandler(ShowErrorMessage);
    platform.Press(test::Key::Enter);
    EdlEvent event;
    ParseEdlEvent("001 AX V C 01:00:00:00 01:00:05:00", event);
    EXPECT_NE(platform.Row(25).find(" Error type 5 ... Hit any Key "), std::string::npos);
    EXPECT_EQ(platform.KeysLeft(), 0u);
}

TEST(ParseEdlEvent, AFieldALineDoesNotReachKeepsItsValue) {
    // With the main trap unarmed the failure walks out of the parse at the
    // first missing timecode: the record-in of the line before stays.
    TestPlatform platform;
    EdlEvent event;
    ParseEdlEvent("001 AX V C 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00", event);
    EXPECT_THROW(ParseEdlEvent("002 AX V C 01:00:00", event), PlatformError);
    EXPECT_EQ(event.eventNumber.str(), "002");
    EXPECT_EQ(event.recordIn.str(), "02:00:00:00");
}

}  // namespace
}  // namespace pv
