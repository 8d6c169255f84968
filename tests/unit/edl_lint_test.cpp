// The pre-flight look at an EDL: one report for each line the Parvane would
// get wrong or that looks wrong, and none for what real exports hold
// (dissolve and wipe pairs, split edits, comments, FCM changes).
#include "vedoze/edl_lint.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace pv {
namespace {

// line number -> cause, for every line of the list in turn.
std::map<std::size_t, std::string> Lint(const std::string& list, const std::string& standard = "") {
    // One checker serves the whole list, because it has to remember earlier event numbers, the
    // record-in before and the last FCM line.
    EdlLint lint(standard);
    std::map<std::size_t, std::string> found;
    std::istringstream in(list);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        std::string cause;
        if (IsEdlEventLine(line)) {
            // The cut lives until the end of this block, so the pointer to it is good for this one
            // call.
            const EdlCut cut = CutEdlEvent(line);
            cause = lint.Line(line, number, &cut);
        } else {
            // Lines that are no events go in as well, with no cut: FCM and SPLIT lines bear on the
            // events around them, and an indented event line gets a report of its own.
            cause = lint.Line(line, number, nullptr);
        }
        if (!cause.empty()) found[number] = cause;
    }
    return found;
}

// The record-in also serves as record-out, which leaves the number, the record-in and the
// transition as the things a case can vary. The default transition is a plain cut, padded to keep
// the columns in line.
std::string Event(const std::string& number, const std::string& recordIn, const std::string& transition = "C   ") {
    return number + "  AX       V     " + transition + "     01:00:00:00 01:00:01:00 " + recordIn + " " + recordIn +
           "\n";
}

TEST(EdlLint, OneReportForEachKindOfWrongLine) {
    struct Case {
        const char* what;
        std::string list;
        std::string standard;
        // Each text is a part of the expected report, so a case names the words that matter and
        // leaves the rest open.
        std::map<std::size_t, std::string> reports;  // line -> text the report holds
    };
    const std::string first = Event("001", "10:00:00:00");
    // Several cases turn on a limit. Without a standard the frames run to 29, so 30 is reported;
    // at 25 the last is 24. Drop-frame counting leaves out frames 00 and 01 at the start of each
    // minute not divisible by ten, so 01:01:00;00 does not exist. An event may have two lines, a
    // cut and a transition, and the third is reported.
    const std::vector<Case> cases{
        {"an event number of 1000 repeats the event it is cut to",
         Event("100", "10:00:00:00") + Event("1000", "10:00:01:00"), "",
         {{2, "event number 1000 goes as 100, as does event 100 on line 1"}}},
        {"and says so without an earlier one", Event("1000", "10:00:00:00"), "",
         {{1, "event number 1000 goes as 100 (the Parvane takes three digits)"}}},
        {"the same number twice", first + Event("002", "10:00:01:00") + Event("001", "10:00:02:00"), "",
         {{3, "event number 001 again (first on line 1)"}}},
        {"two cuts of one number are no dissolve", first + Event("001", "10:00:01:00"), "",
         {{2, "event number 001 again (first on line 1)"}}},
        {"a short line: one report with the screen's text and the cause",
         "001  AX       V     C        01:00:00:00 01:00:05:00\n", "",
         {{1, "Error type 5: the line ends before its record-in timecode"}}},
        {"frame counts", "1 CLPA V C     113 170 0  57\n", "",
         {{1, "Error type 5: the line holds no timecode (frame counts?), so no record-in"}}},
        {"a record-in that is no timecode", "001 AX V C 01:00:00:00 01:00:05:00 1:0:0:0:0:0 02:00:05:00\n", "",
         {{1, "the record-in \"1:0:0:0:0:0\" is not a timecode"}}},
        {"frames at the rate of 25", Event("001", "10:00:00:25"), "25",
         {{1, "record-in 10:00:00:25: frame 25 is past the last frame at 25 frames a second"}}},
        {"frames of 30 without a standard", Event("001", "10:00:00:30"), "",
         {{1, "frame 30 is past the last frame at 30 frames a second (no --standard given)"}}},
        {"hours of 24", Event("001", "24:00:00:00"), "", {{1, "has hours of 24 or more"}}},
        {"minutes of 60", Event("001", "10:60:00:00"), "", {{1, "has minutes of 60 or more"}}},
        {"drop frame in a NON-DROP FRAME list", "FCM: NON-DROP FRAME\n" + Event("001", "10:00:00;02"), "",
         {{2, "drop-frame record-in 10:00:00;02 in a list whose FCM line says NON-DROP FRAME"}}},
        {"drop frame against a non-drop standard", Event("001", "10:00:00;02"), "30",
         {{1, "drop-frame record-in 10:00:00;02 against a non-drop --standard"}}},
        {"a record-in earlier than the one before", first + Event("002", "09:59:59:00"), "",
         {{2, "record-in 09:59:59:00 is earlier than the one before it (line 1)"}}},
        {"two causes make one report", first + Event("001", "09:00:00:00"), "",
         {{2, "event number 001 again (first on line 1); record-in 09:00:00:00 is earlier"}}},
        {"a cut and two dissolves of one event",
         first + Event("001", "10:00:00:00", "D    030") + Event("001", "10:00:00:00", "D    030"), "",
         {{3, "a third line of event 001 (first on line 1); an event has two lines at most"}}},
        {"audio and video of one number far apart are no split edit",
         "003  AX       A     C        08:00:00:00 08:00:02:00 01:00:11:00 01:00:13:00\n"
         "003  AX       V     C        08:00:00:00 08:00:02:00 01:00:20:00 01:00:22:00\n", "",
         {{2, "event number 003 again (first on line 1)"}}},
        {"an indented event line, which is never sent",
         first + "  002  AX       V     C        01:00:00:00 01:00:01:00 10:00:01:00 10:00:02:00\n", "",
         {{2, "not sent: the event line begins with a blank"}}},
        {"a drop-frame label that does not exist", Event("001", "01:01:00;00"), "",
         {{1, "drop-frame record-in 01:01:00;00 does not exist"}}},
        {"nor does it with colons in a list that drops", "FCM: DROP FRAME\n" + Event("001", "01:59:00:01"), "",
         {{2, "drop-frame record-in 01:59:00:01 does not exist"}}},
        {"an event field that is no number", Event("1e3", "10:00:00:00"), "",
         {{1, "the event number \"1e3\" is no number (it goes as \"1e3\")"}}},
        {"a comma before the frames", Event("001", "10:00:00,00"), "",
         {{1, "the record-in 10:00:00,00 has a comma before its frames"}}},
        {"a NON-DROP list against the drop standard", "FCM: NON-DROP FRAME\n" + first, "drop",
         {{1, "the FCM line says NON-DROP FRAME, against --standard drop"}}},
        {"a DROP list against a non-drop standard", "FCM: DROP FRAME\n" + first, "25",
         {{1, "the FCM line says DROP FRAME, against a non-drop --standard"}}},
    };
    for (const Case& c : cases) {
        const auto found = Lint(c.list, c.standard);
        // The sizes are compared first, so a report on a line not listed fails the case too.
        // Nothing may have been found at all, hence the guard before begin() is read for the
        // message.
        ASSERT_EQ(found.size(), c.reports.size()) << c.what << ": " << (found.empty() ? "" : found.begin()->second);
        for (const auto& [line, text] : c.reports) {
            // An ASSERT, as at() in the next check would throw for a line without a report.
            ASSERT_TRUE(found.contains(line)) << c.what;
            EXPECT_NE(found.at(line).find(text), std::string::npos) << c.what << ": " << found.at(line);
        }
    }
}

TEST(EdlLint, WhatRealExportsHoldIsClean) {
    struct Case {
        const char* what;
        std::string list;
        std::string standard;
    };
    // These are the neighbours of the faulty lists above. A repeated number passes when the second
    // line is a transition at the same record-in, or when sound and picture start a few frames
    // apart: 01:00:11:00 and 01:00:11:08 make a split edit, where nine seconds apart above did
    // not. Audio-only events may start before the video above them, and 01:10:00;00 exists because
    // minute 10 drops no frames.
    const std::vector<Case> cases{
        {"a dissolve pair",
         "001  BL       V     C        00:00:00:00 00:00:00:00 01:00:00:00 01:00:00:00\n"
         "001  A001     V     D    030 05:00:10:00 05:00:15:00 01:00:00:00 01:00:05:00\n", ""},
        {"a wipe and a key after their cuts, comments between",
         Event("001", "01:00:00:00") + "* FROM CLIP NAME: A\n" + Event("001", "01:00:00:00", "W001 015") +
             Event("002", "01:00:05:00") + "FCM: NON-DROP FRAME\n" + Event("002", "01:00:05:00", "K B 010"), ""},
        {"a split edit",
         "003  A004     AA/V  C        08:00:00:00 08:00:02:00 01:00:11:00 01:00:13:00\n"
         "SPLIT:   AUDIO DELAY=  00:00:00:08\n"
         "003  A004     V     C        08:00:00:08 08:00:02:00 01:00:11:08 01:00:13:00\n", ""},
        {"titles, notes, speed lines and blank lines",
         "TITLE: SHOW\n\nAF: 1 note\nM2   A003       050.0                07:00:00:00\n" + Event("001", "01:00:00:00"), ""},
        {"an indented note that begins with a timecode", "   10:00:00:00 roll the titles\n", ""},
        {"a drop-frame list after its FCM changes",
         "FCM: NON-DROP FRAME\n" + Event("001", "01:00:00:00") + "FCM: DROP FRAME\n" + Event("002", "01:00:01;02"), ""},
        {"drop frame against the drop standard", Event("001", "01:00:01;29"), "drop"},
        {"frames up to 24 at 25", Event("001", "01:00:01:24"), "25"},
        {"padded numbers below 1000", Event("0001", "01:00:00:00") + Event("0002", "01:00:01:00"), ""},
        {"a split edit with its SPLIT line before the pair",
         "SPLIT:   VIDEO DELAY=  00:00:00:08\n"
         "003  A004     AA    C        08:00:00:00 08:00:02:00 01:00:11:00 01:00:13:00\n"
         "003  A004     V     C        08:00:00:08 08:00:02:00 01:00:11:08 01:00:13:00\n", ""},
        {"a split edit with a SPLIT comment between",
         "003  A004     AA/V  C        08:00:00:00 08:00:02:00 01:00:11:00 01:00:13:00\n"
         "* SPLIT:   AUDIO DELAY=  00:00:00:08\n"
         "003  A004     V     C        08:00:00:08 08:00:02:00 01:00:11:08 01:00:13:00\n", ""},
        {"a split edit without a SPLIT line, audio a few frames after the video",
         "004  A005     V     C        08:00:00:00 08:00:02:00 01:00:13:00 01:00:15:00\n"
         "004  A005     A     C        08:00:00:04 08:00:02:00 01:00:13:04 01:00:15:00\n", ""},
        {"the video of a split edit before its audio",
         "004  A005     A     C        08:00:00:04 08:00:02:00 01:00:13:04 01:00:15:00\n"
         "004  A005     V     C        08:00:00:00 08:00:02:00 01:00:13:00 01:00:15:00\n", ""},
        {"audio-only events under the video before them",
         Event("001", "01:00:10:00") +
             "002  MUS      A     C        00:00:10:00 00:00:20:00 01:00:00:00 01:00:10:00\n"
             "003  FX       A34   C        00:01:00:00 00:01:02:00 01:00:02:00 01:00:12:00\n" +
             Event("004", "01:00:11:00"), ""},
        {"drop-frame labels that exist", "FCM: DROP FRAME\n" + Event("001", "01:10:00;00") +
                                             Event("002", "01:11:00;02") + Event("003", "01:11:01;00"), "drop"},
        {"a key out with its duration field",
         Event("036", "01:00:30:00") + "037  051   V     K O  000 01:07:39:05 01:07:39:24 01:00:36:08 01:00:36:27\n",
         ""},
    };
    for (const Case& c : cases) {
        const auto found = Lint(c.list, c.standard);
        // The text after the check is built only when the check fails, and then the map has an
        // entry, so begin() is not read on an empty map.
        EXPECT_TRUE(found.empty()) << c.what << ": line " << found.begin()->first << ": " << found.begin()->second;
    }
}

TEST(EdlLint, ControlBytesAreShownSafely) {
    EXPECT_EQ(Printable("01001 \x1b[2J\t\x7f\x82 ok"), "01001 ^[[2J^I^?\\x82 ok");
    // The literal is split after \x07 because a, b, c and d are hex digits and would be read as
    // part of the escape. The odd field stands in the record-in's place, so the report has to
    // quote it.
    const auto found = Lint("001 AX V C 01:00:00:00 01:00:05:00 \x1b]0;x\x07" "abcd 02:00:05:00\n");
    ASSERT_EQ(found.size(), 1u);
    // A raw escape in the report could steer the terminal that shows it, so the byte must be gone
    // and its caret form must stand in the text instead.
    EXPECT_EQ(found.at(1).find('\x1b'), std::string::npos) << found.at(1);
    EXPECT_NE(found.at(1).find("^[]0;x^Gabc"), std::string::npos) << found.at(1);
}

}  // namespace
}  // namespace pv
