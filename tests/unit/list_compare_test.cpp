// The comparison of the lines sent with the Parvane's list: the shortest
// edit, the free lead of a list that only has to end with the lines, and
// the unified diff of `pvzade diff`.
#include "vedoze/list_compare.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

std::vector<std::string_view> Lines(std::initializer_list<std::string_view> lines) { return lines; }

// The edits written as one letter a line: = same, - only in the first, + only in the second.
std::string Script(const std::vector<LineEdit>& edits) {
    std::string script;
    for (const LineEdit& edit : edits)
        script += edit.kind == LineEdit::Same ? '=' : edit.kind == LineEdit::OnlyInFirst ? '-' : '+';
    return script;
}

TEST(CompareLines, FindsTheShortestEditEitherWay) {
    struct Case {
        std::vector<std::string_view> first, second;
        Holding holding;
        std::string script;
    };
    const Case cases[] = {
        {Lines({"a", "b", "c"}), Lines({"a", "b", "c"}), Holding::Exactly, "==="},
        {Lines({"a", "b", "c"}), Lines({"a", "c"}), Holding::Exactly, "=-="},
        {Lines({"a", "b"}), Lines({"a", "x", "b", "y"}), Holding::Exactly, "=+=+"},
        {Lines({}), Lines({"a"}), Holding::Exactly, "+"},
        {Lines({"a"}), Lines({}), Holding::Exactly, "-"},
        // The old list before the lines costs nothing, however long it is.
        {Lines({"a", "b"}), Lines({"o", "p", "q", "a", "b"}), Holding::AtItsEnd, "=="},
        // The same file sent twice: matched with the last copy, not the first.
        {Lines({"a", "b"}), Lines({"a", "b", "a", "b"}), Holding::AtItsEnd, "=="},
        {Lines({"a", "b", "c"}), Lines({"o", "a", "c"}), Holding::AtItsEnd, "=-="},
        // A line stored twice: one of the two is the one more.
        {Lines({"a", "b"}), Lines({"o", "a", "b", "b"}), Holding::AtItsEnd, "=+="},
        {Lines({"a", "b"}), Lines({}), Holding::AtItsEnd, "--"},
    };
    for (const Case& c : cases) {
        const auto edits = CompareLines(c.first, c.second, c.holding);
        ASSERT_TRUE(edits);
        EXPECT_EQ(Script(*edits), c.script);
        // Every line of the first is accounted for, in order.
        std::size_t next = 0;
        for (const LineEdit& edit : *edits)
            if (edit.kind != LineEdit::OnlyInSecond) {
                EXPECT_EQ(edit.first, next++);
            }
        EXPECT_EQ(next, c.first.size());
    }
}

TEST(CompareLines, TheMatchedLinesAreEqualAndTheTailIsTheSecondsEnd) {
    const auto first = Lines({"a", "b", "c", "d"});
    const auto second = Lines({"x", "a", "c", "z", "d", "d"});
    const auto edits = CompareLines(first, second, Holding::AtItsEnd);
    ASSERT_TRUE(edits);
    std::size_t lastSecond = 0;
    for (const LineEdit& edit : *edits) {
        if (edit.kind == LineEdit::Same) {
            EXPECT_EQ(first[edit.first], second[edit.second]);
        }
        if (edit.kind != LineEdit::OnlyInFirst) lastSecond = edit.second;
    }
    EXPECT_EQ(lastSecond, second.size() - 1);
}

TEST(CompareLines, GivesUpPastItsBound) {
    EXPECT_FALSE(CompareLines(Lines({"a", "b", "c"}), Lines({"x", "y", "z"}), Holding::Exactly, 5));
    EXPECT_TRUE(CompareLines(Lines({"a", "b", "c"}), Lines({"x", "y", "z"}), Holding::Exactly, 6));
}

TEST(UnifiedDiff, HunksWithThreeLinesOfContextAndDiffsRanges) {
    const auto first = Lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"});
    const auto second = Lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"});
    const auto edits = CompareLines(first, second, Holding::Exactly);
    ASSERT_TRUE(edits);
    EXPECT_EQ(UnifiedDiff(first, second, *edits, "A.PV", "Parvane"),
              "--- A.PV\n+++ Parvane\n@@ -10,3 +10,4 @@\n 10\n 11\n 12\n+13\n");

    const auto changed = Lines({"0", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
    const auto apart = CompareLines(first, changed, Holding::Exactly);
    ASSERT_TRUE(apart);
    EXPECT_EQ(UnifiedDiff(first, changed, *apart, "A.PV", "Parvane"),
              "--- A.PV\n+++ Parvane\n@@ -1,4 +1,4 @@\n-1\n+0\n 2\n 3\n 4\n@@ -9,4 +9,3 @@\n 9\n 10\n 11\n-12\n");
    EXPECT_EQ(UnifiedDiff(first, first, *CompareLines(first, first, Holding::Exactly), "A", "B"), "");
    const auto none = Lines({});
    EXPECT_EQ(UnifiedDiff(none, Lines({"x"}), *CompareLines(none, Lines({"x"}), Holding::Exactly), "A", "B"),
              "--- A\n+++ B\n@@ -0,0 +1,1 @@\n+x\n");
}

}  // namespace
}  // namespace pv
