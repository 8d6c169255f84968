// What the read-back says of the Parvane's list against the lines a run had
// acknowledged: each difference by file and line, the old list before the
// run's lines left alone unless the whole list must be the run's.
#include "commands/list_read_back.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/error_trap.h"

namespace pv {
namespace {

struct Case {
    const char* what;
    std::vector<std::string> sent;  // acknowledged, from A.PV lines 1, 2, ...
    std::vector<std::string> list;  // what the Parvane sends back
    bool wholeList;
    std::string reports;
};

TEST(ReportDifferences, NamesEachLineByFileAndLine) {
    const Case cases[] = {
        {"the old list before the lines", {"a", "b"}, {"x", "a", "b"}, false, ""},
        {"a line lost", {"a", "b", "c"}, {"x", "a", "c"}, false, "pvzade: A.PV:2: not on the Parvane\n"},
        {"another line in its place", {"a", "b", "c"}, {"a", "Q", "c"}, false,
         "pvzade: A.PV:2: the Parvane holds \"Q\" in its place\n"},
        {"a line stored twice", {"a", "b", "c"}, {"a", "b", "b", "c"}, false,
         "pvzade: the Parvane holds 1 line more after A.PV:1\n"},
        {"two more at the end", {"a", "b"}, {"a", "b", "y", "z"}, false,
         "pvzade: the Parvane holds 2 lines more after A.PV:2\n"},
        {"after Del-All the old list counts", {"a", "b"}, {"x", "a", "b"}, true,
         "pvzade: the Parvane holds 1 line more before A.PV:1\n"},
        {"nothing came at all", {"a"}, {}, true, "pvzade: A.PV:1: not on the Parvane\n"},
    };
    for (const Case& c : cases) {
        LineVerdicts verdicts;
        verdicts.BeginFile("A.PV");
        for (std::size_t i = 0; i < c.sent.size(); ++i) verdicts.Record(i + 1, c.sent[i], LineVerdict::Acknowledged);
        std::ostringstream errors;
        {
            CommandFrontEnd frontEnd(errors, false, false);
            EXPECT_EQ(ReportDifferences(verdicts, c.list, c.wholeList, frontEnd), c.reports.empty()) << c.what;
            EXPECT_EQ(frontEnd.Status(), c.reports.empty() ? 0 : 1) << c.what;
        }
        EXPECT_EQ(errors.str(), c.reports) << c.what;
    }
}

// The line in flight when the line went away, stored by the old device and
// sent again: before the run's first line it would pass for the old list.
TEST(ReportDifferences, TheLineInFlightAtALossIsLookedForBeforeTheRunsFirstLine) {
    LineVerdicts verdicts;
    verdicts.BeginFile("A.PV");
    verdicts.Record(1, "a", LineVerdict::LineLost);
    verdicts.RerunFile();
    verdicts.Record(1, "a", LineVerdict::Acknowledged);
    verdicts.Record(2, "b", LineVerdict::Acknowledged);
    std::ostringstream errors;
    {
        CommandFrontEnd frontEnd(errors, false, false);
        EXPECT_FALSE(ReportDifferences(verdicts, {"x", "a", "a", "b"}, false, frontEnd));
        EXPECT_TRUE(ReportDifferences(verdicts, {"x", "a", "b"}, false, frontEnd));
    }
    EXPECT_EQ(errors.str(),
              "pvzade: the Parvane holds 1 line more before A.PV:1: the line in flight when the line went away, "
              "stored twice\n");
}

}  // namespace
}  // namespace pv
