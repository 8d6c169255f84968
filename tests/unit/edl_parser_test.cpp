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

// Keeps the texts at their full field width, so padding blanks count in the comparisons, and the
// failure numbers in the order reported.
struct Parsed {
    std::string eventNumber;
    std::string recordIn;
    std::vector<int> reports;
};

Parsed Parse(const std::string& line) {
    TestPlatform platform;
    // With the main trap armed, a failed cut is reported and the next step still runs. Unarmed, it
    // would leave ParseEdlEvent as a PlatformError with no result to compare.
    Trap().ArmMainTrap();
    Parsed parsed;
    Trap().SetMessageHandler([&](int number) { parsed.reports.push_back(number); });
    EdlEvent event;
    ParseEdlEvent(line, event);
    parsed.eventNumber = event.eventNumber.str();
    parsed.recordIn = event.recordIn.str();
    return parsed;
}

// After the leading fields and an optional duration, the expected values follow from cuts eleven
// characters wide, with the blanks behind them dropped. In the 9-character case the first cut
// takes "123456789 0", the second "1:00:00:00 ", and the third starts at 01:00:05:00.
TEST(ParseEdlEvent, CutsTheEventNumberAndTheThirdTimecode) {
    struct Case {
        const char* what;
        std::string line;
        std::string eventNumber;
        std::string recordIn;
    };
    // A field of up to eight characters after the transition is dropped as a duration, so a
    // timecode of eleven stays. With the tab, "V\tC" is one field and the first timecode is taken
    // for the transition, which moves the third cut on to 02:00:05:00.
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

// What newer exporters write: zero-padded event numbers and a key's extra
// field. Only the lines the cut gets wrong change; every other stays as cut.
TEST(ParseEdlEvent, MendsPaddedNumbersAndARecordInBesideTheTimecodes) {
    struct Case {
        const char* what;
        std::string line;
        std::string eventNumber;
        std::string recordIn;
        std::size_t reports;
    };
    const std::string tcs = " 01:00:00:00 01:00:01:00 00:59:58:00 00:59:59:00";
    // A number of digits only, with a value below 1000, keeps its last three digits: 000123 gives
    // 123. In the key line the O passes for the duration, the cuts remove "000 01:07:3" and "9:05
    // 01:07:", and "39:24 01:00" is left. That is no timecode, so the third of the line's exactly
    // four timecodes replaces it.
    const Case cases[] = {
        {"four digits, zero-padded", "0001  Z125C001 V     C       " + tcs, "001", "00:59:58:00", 0},
        {"four digits, value of two", "0019  Z125C001 V     C       " + tcs, "019", "00:59:58:00", 0},
        {"six digits", "000123 B113RPTW V C       " + tcs, "123", "00:59:58:00", 0},
        {"all zeros", "0000 AX V C" + tcs, "000", "00:59:58:00", 0},
        {"a value of 1000 keeps the cut", "1000  221225   A     C       " + tcs, "100", "00:59:58:00", 0},
        {"and 1001 too", "1001 AX V C" + tcs, "100", "00:59:58:00", 0},
        {"digits and a letter keep the cut", "0001A AX V C" + tcs, "000", "00:59:58:00", 0},
        {"three digits as before", "037 AX V C" + tcs, "037", "00:59:58:00", 0},
        {"key out with its duration field",
         "037  051   V     K O  000 01:07:39:05 01:07:39:24 01:00:36:08 01:00:36:27", "037", "01:00:36:08", 0},
        {"drop-frame timecodes are timecodes", "002 AX V K O 000 01:07:39;05 01:07:39;24 01:00:36;08 01:00:36;27",
         "002", "01:00:36;08", 0},
        {"frame counts are left to the cut", "1 CLPA V C     113 170 0  57", "1  ", "170 0  57  ", 3},
        {"a short line is left to the cut", "001 AX V C 01:00:00:00 01:00:05:00", "001", std::string(11, ' '), 1},
        {"five timecodes: not four, left to the cut",
         "003 AX V K O 000 01:00:00:00 01:00:00:01 01:00:00:02 01:00:00:03 01:00:00:04", "003", "00:01 01:00", 0},
        {"a cut that yields a timecode is never touched",
         "001 AX V D 123456789 01:00:00:00 01:00:05:00 02:00:00:00 02:00:05:00", "001", "01:00:05:00", 0},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.line);
        EXPECT_EQ(parsed.eventNumber, c.eventNumber) << c.what;
        EXPECT_EQ(parsed.recordIn, c.recordIn) << c.what;
        // Frame counts give three reports: "170 0  57" has nine characters, so none of the three
        // cuts finds eleven, and the text stays and is padded with two blanks.
        EXPECT_EQ(parsed.reports.size(), c.reports) << c.what;
        // Runs after Parse has destroyed its TestPlatform, and must give the same texts, padding
        // included, with no exception even for the short lines.
        const EdlCut cut = CutEdlEvent(c.line);
        EXPECT_EQ(cut.eventNumber, c.eventNumber) << c.what;
        EXPECT_EQ(cut.recordIn, c.recordIn) << c.what;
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
    // A cut that finds fewer than eleven characters reports and leaves the text alone, so "02:00"
    // still reaches the record-in. Without a blank no event number can be split off: it stays
    // blank, and 12345 goes to the record-in.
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
        // The parentheses build c.reports copies of the number, so both the count and each report
        // are checked; braces would ask for a list of two elements.
        EXPECT_EQ(parsed.reports, std::vector<int>(c.reports, Failure::IllegalCall)) << c.what;
    }
}

TEST(ParseEdlEvent, TheReportIsTheTrapsMessageForNumberFive) {
    TestPlatform platform;
    Trap().ArmMainTrap();
    Trap().SetMessageHandler(ShowErrorMessage);
    // Queued before the parse because ShowErrorMessage waits for a key inside it. The line lacks
    // just its third timecode, so one report takes this one key.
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
    // The event number is stored before the timecodes are cut and is not taken back when the parse
    // throws, so the event now mixes two lines.
    EXPECT_EQ(event.eventNumber.str(), "002");
    EXPECT_EQ(event.recordIn.str(), "02:00:00:00");
}

}  // namespace
}  // namespace pv
