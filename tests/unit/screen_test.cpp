// Screen layout, bars, key reader, boxes and snapshots, read from the cells.
#include "veziv1/screen.h"

#include <gtest/gtest.h>

#include "platform/platform_services.h"
#include "tests/support/test_platform.h"

namespace pv {
namespace {

namespace Key = test::Key;
using test::TestPlatform;

// Halves go to the even side, so 36.5 gives 36 where the usual rounding gives 37. The bars below
// are centred by this rule, and their columns shift by one if it changes.
TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(36.5), 36);
    EXPECT_EQ(RoundHalfEven(33.5), 34);
    EXPECT_EQ(RoundHalfEven(12.4), 12);
    EXPECT_EQ(RoundHalfEven(12.6), 13);
    EXPECT_EQ(RoundHalfEven(0.5), 0);
}

TEST(TrimBlanks, DropsBlanksAndNulsAtBothEnds) {
    // The lengths are given because a NUL inside the literal would otherwise end the string early.
    // The blank between AB and C has to stay.
    EXPECT_EQ(TrimBlanks(std::string("  AB C \0", 8)), "AB C");
    EXPECT_EQ(TrimBlanks(std::string(" \0 ", 3)), "");
    EXPECT_EQ(TrimBlanks("X"), "X");
}

TEST(TitleBar, CentresTheTextOnAReverseBar) {
    struct Case {
        std::string text;
        int column;
    };
    // The column is (80 - length) / 2 with halves to even: 3 characters give 38.5 and so 38, 13
    // give 33.5 and so 34. That is why 12 and 13 characters start in the same column.
    for (const Case& c : {Case{"\\PV", 38}, Case{"1234567", 36}, Case{std::string(12, 'x'), 34},
                          Case{std::string(13, 'x'), 34}, Case{std::string(78, 'x'), 1}}) {
        TestPlatform platform;
        TitleBar(c.text);
        EXPECT_EQ(platform.Text(1, c.column, static_cast<int>(c.text.size())), c.text) << c.text;
        EXPECT_EQ(platform.Attribute(1, 80), 0x71);  // blue on light grey
    }
}

TEST(TitleBar, BlackAndWhiteBarsAreBlackOnLightGrey) {
    TestPlatform platform;
    // The bar swaps the colours, so the background colour becomes its text colour: 1 gives 0x71
    // and 0 gives 0x70.
    SetBackgroundColour(0);
    TitleBar("x");
    EXPECT_EQ(platform.Attribute(1, 1), 0x70);
    SetBackgroundColour(1);
}

TEST(KeyBar, DrawsTheHeadingTheKeyRowAndTheLegend) {
    TestPlatform platform;
    platform.Screen().PutCell(23, 1, Cell{'Q', 7});
    KeyBar(std::string(80, 'L'), 0);
    EXPECT_EQ(platform.Text(23, 1, 1), "Q");  // no heading: row 23 stays
    KeyBar(std::string(80, 'L'), -1);
    // The heading is 17 characters with its blanks: (80 - 17) / 2 = 31.5, which rounds to column
    // 32.
    EXPECT_EQ(platform.Text(23, 32, 17), " Select Function ");
    EXPECT_EQ(platform.Row(24), FunctionKeyRow);
    EXPECT_EQ(platform.Row(25), std::string(80, 'L'));
    EXPECT_EQ(platform.Attribute(23, 32), 0x71);
}

TEST(PromptBar, CentresTheMessageAndLeavesRoomForAField) {
    TestPlatform platform;
    std::string message;
    PromptBar(message, 0);
    // The message is passed by reference, and an empty one is replaced by this default. With a
    // blank on each side it takes 13 columns, and 33.5 rounds to 34.
    EXPECT_EQ(message, "Hit any Key");
    EXPECT_EQ(platform.Text(25, 34, 13), " Hit any Key ");
    EXPECT_EQ(platform.Attribute(25, 34), 0x17);  // normal colours out of the grey bar
    EXPECT_EQ(platform.Text(25, 2, 4), "HELP");
    std::string prompt = "Enter File Name:-";
    PromptBar(prompt, 24);
    // The field counts in the centring: 19 columns of prompt and 24 of field leave 37, and 18.5
    // rounds to 18. The prompt ends at column 36 and the cursor waits right after it.
    EXPECT_EQ(platform.Text(25, 18, 19), " Enter File Name:- ");
    EXPECT_EQ(CursorColumn(), 37);
}

TEST(WaitKey, UpperCasesTheKeyTextAndDiscardsWaitingKeys) {
    struct Case {
        std::string key;
        KeyCode code;
    };
    for (const Case& c : {Case{"a", 65}, Case{Key::F(1), Keys::F1}, Case{Key::ShiftF(9), Keys::ShiftF9},
                          Case{Key::AltF(1), Keys::Up}, Case{Key::Extended(115), Keys::Del},
                          Case{Key::Extended(116), Keys::ShiftF1}}) {
        TestPlatform platform;
        platform.TypeAhead("q");  // typed before the reader was called: discarded
        // Press delivers the key once the reader waits, unlike TypeAhead, so this one survives the
        // discarding of early keys.
        platform.Press(c.key);
        KeyCode code = 0;
        std::string text;
        WaitKey(code, text);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(platform.KeysLeft(), 0u);
    }
}

TEST(PollKeyCode, GivesTheKeyUnchangedOrZero) {
    TestPlatform platform;
    // Starts at 1 so that the 0 expected below proves the call wrote to it.
    KeyCode code = 1;
    std::string text;
    PollKeyCode(code, text);
    EXPECT_EQ(code, 0);
    platform.TypeAhead("a");
    platform.TypeAhead(Key::AltF(1));
    PollKeyCode(code, text);
    EXPECT_EQ(code, 97);
    PollKeyCode(code, text);
    // An extended key comes as its second byte times 256. WaitKey turns the same key into
    // Keys::Up, whereas here it stays raw, just as "a" stays 97.
    EXPECT_EQ(code, 104 * 256);
}

TEST(DrawBox, DrawsOnlyTheFrame) {
    TestPlatform platform;
    // Fills the whole inside of the box, rows 11 to 14 and columns 37 to 42, so that any cell the
    // frame drawing touches by mistake shows up.
    for (int row = 11; row <= 14; ++row)
        for (int column = 37; column <= 42; ++column) PutCell(row, column, 'i', 0x42);
    DrawBox(10, 36, 15, 43, 2, 23);
    EXPECT_EQ(GetCell(10, 36).character, 201);
    EXPECT_EQ(GetCell(10, 43).character, 187);
    EXPECT_EQ(GetCell(15, 36).character, 200);
    EXPECT_EQ(GetCell(15, 43).character, 188);
    EXPECT_EQ(GetCell(10, 40).character, 205);
    EXPECT_EQ(GetCell(12, 36).character, 186);
    EXPECT_EQ(GetCell(12, 36).attribute, 23);
    for (int row = 11; row <= 14; ++row)
        for (int column = 37; column <= 42; ++column) EXPECT_EQ(GetCell(row, column), (Cell{'i', 0x42}));
}

TEST(DrawBox, StylesAndAttribute255) {
    TestPlatform platform;
    PutCell(3, 3, ' ', 0x4E);
    DrawBox(3, 3, 5, 6, 1, 255);
    // Attribute 255 keeps the colours each cell already has, here 0x4E.
    EXPECT_EQ(GetCell(3, 3), (Cell{218, 0x4E}));
    DrawBox(3, 3, 5, 6, 3, 23);
    // Styles 3 and 4 mix the lines: 3 has double horizontals with single verticals, 4 the reverse.
    // A number that is no style, such as 42, is itself the character drawn.
    EXPECT_EQ(GetCell(3, 3).character, 213);
    EXPECT_EQ(GetCell(4, 3).character, 179);
    DrawBox(3, 3, 5, 6, 4, 23);
    EXPECT_EQ(GetCell(5, 6).character, 189);
    DrawBox(3, 3, 5, 6, 42, 23);
    EXPECT_EQ(GetCell(4, 6).character, 42);
}

TEST(Snapshot, RestoresEveryCellButNotTheCursor) {
    TestPlatform platform;
    SetCursor(4, 4);
    PutText("before");
    ScreenSnapshot snapshot;
    SaveScreen(snapshot);
    ClearScreen();
    DrawBox(2, 2, 20, 70, 2, 23);
    // Moved after the saving, so that a restore that also brought the cursor back would give row 4
    // below.
    SetCursor(9, 9);
    RestoreScreen(snapshot);
    EXPECT_EQ(platform.Text(4, 4, 6), "before");
    EXPECT_EQ(GetCell(2, 2).character, ' ');
    EXPECT_EQ(CursorRow(), 9);
}

}  // namespace
}  // namespace pv
