// The line rules of the text window, print zones and scrolling.
#include "platform/terminal/screen_buffer.h"

#include <gtest/gtest.h>

#include "platform/dos/dos_text.h"

namespace pv {
namespace {

// RowText gives the full row with its blanks, so short texts are compared without them.
std::string Trimmed(const ScreenBuffer& screen, int row) {
    return TrimTrailingBlanks(screen.RowText(row));
}

TEST(ScreenBuffer, TextThatDoesNotFitBeginsOnTheNextRow) {
    ScreenBuffer screen;
    // Columns 75 to 80 hold 6 characters and the text has 8, so all of it moves to row 4 and the
    // cursor ends at 1 + 8 = 9.
    screen.SetCursor(3, 75);
    screen.PutText("ABCDEFGH");
    EXPECT_EQ(Trimmed(screen, 3), "");
    EXPECT_EQ(Trimmed(screen, 4), "ABCDEFGH");
    EXPECT_EQ(screen.CursorColumn(), 9);
}

TEST(ScreenBuffer, TextLongerThanARowFromColumnOneWraps) {
    ScreenBuffer screen;
    // A text of 82 characters fits on no row, so it is split after column 80 instead of being
    // moved down whole.
    screen.SetCursor(2, 1);
    screen.PutText(std::string(80, 'x') + "yz");
    EXPECT_EQ(screen.RowText(2), std::string(80, 'x'));
    EXPECT_EQ(Trimmed(screen, 3), "yz");
}

TEST(ScreenBuffer, FillingRow25DoesNotScroll) {
    ScreenBuffer screen;
    screen.SetCursor(1, 1);
    screen.PutText("top");
    // Takes row 25 into the text window. Writing its last cell must not scroll at once, or "top"
    // would leave row 1.
    screen.ResetTextWindow();
    screen.SetCursor(25, 1);
    screen.PutText(std::string(80, 'L'));
    EXPECT_EQ(Trimmed(screen, 1), "top");
    EXPECT_EQ(screen.RowText(25), std::string(80, 'L'));
    EXPECT_EQ(screen.CursorRow(), 25);
}

TEST(ScreenBuffer, LineBreakOnTheLastWindowRowScrollsOnlyTheWindow) {
    ScreenBuffer screen;
    screen.SetCursor(1, 1);
    screen.PutText("first");
    screen.SetCursor(2, 1);
    screen.PutText("second");
    // Row 25 lies outside the starting window of rows 1 to 24, so this cell has to survive the
    // scroll.
    screen.PutCell(25, 1, Cell{'K', 0x70});
    screen.SetCursor(24, 1);
    // The text lands on row 24 before the break moves the window up, so it ends on row 23, "first"
    // is lost and row 24 is blank.
    screen.PutLine("bottom");
    EXPECT_EQ(Trimmed(screen, 1), "second");
    EXPECT_EQ(Trimmed(screen, 23), "bottom");
    EXPECT_EQ(Trimmed(screen, 24), "");
    EXPECT_EQ(screen.GetCell(25, 1), (Cell{'K', 0x70}));
    EXPECT_EQ(screen.CursorRow(), 24);
    EXPECT_EQ(screen.CursorColumn(), 1);
}

TEST(ScreenBuffer, PrintZonesEveryFourteenColumns) {
    struct Case {
        std::vector<std::string> texts;
        int row;
        int column;
    };
    // Zones begin at columns 1, 15, 29, 43 and 57. "a" ends at column 1 and moves on to 15; 14
    // characters leave the cursor at 15, already a zone's start, and still move on to 29.
    const Case cases[] = {
        {{"a"}, 1, 15},
        {{"a", "b"}, 1, 29},
        {{"12345678901234"}, 1, 29},  // a text that ends at a zone's last column moves a whole zone on
        {{"a", "b", "c", "d"}, 1, 57},
        {{"a", "b", "c", "d", "e"}, 2, 1},  // past 57 fewer than 14 columns remain: a line break
    };
    for (const auto& c : cases) {
        ScreenBuffer screen;
        screen.SetCursor(1, 1);
        for (const auto& text : c.texts) screen.PutZoned(text);
        EXPECT_EQ(screen.CursorRow(), c.row) << c.texts.size();
        EXPECT_EQ(screen.CursorColumn(), c.column) << c.texts.size();
    }
}

TEST(ScreenBuffer, ControlBytesAreCellsNotCommands) {
    ScreenBuffer screen;
    screen.SetCursor(5, 1);
    // The length is given to PutText's string as 7 bytes, one cell each: '\r' is the fifth, and
    // the cursor ends at 1 + 7 = 8.
    screen.PutText(std::string("\x1b[2J\r\n\a", 7));
    EXPECT_EQ(screen.GetCell(5, 1).character, 0x1b);
    EXPECT_EQ(screen.GetCell(5, 5).character, '\r');
    EXPECT_EQ(screen.CursorRow(), 5);
    EXPECT_EQ(screen.CursorColumn(), 8);
}

TEST(ScreenBuffer, ClearTextWindowKeepsRow25WhileTheWindowIs1To24) {
    ScreenBuffer screen;
    screen.PutCell(25, 3, Cell{'Z', 7});
    screen.PutCell(10, 3, Cell{'Y', 7});
    // Cleared cells take the current colours: background 1 in the high half and foreground 7 in
    // the low half make 0x17.
    screen.SetColours(7, 1);
    screen.ClearTextWindow();
    EXPECT_EQ(screen.GetCell(10, 3), (Cell{' ', 0x17}));
    EXPECT_EQ(screen.GetCell(25, 3).character, 'Z');
    screen.ResetTextWindow();
    screen.ClearTextWindow();
    EXPECT_EQ(screen.GetCell(25, 3).character, ' ');
}

TEST(ScreenBuffer, HiddenCursorHas32AddedToItsStartLine) {
    ScreenBuffer screen;
    screen.SetCursorShape(6, 7);
    screen.SetCursorVisible(false);
    // 6 + 32 = 38; showing the cursor again must give back the 6.
    EXPECT_EQ(screen.CursorShapeStart(), 38);
    EXPECT_FALSE(screen.CursorVisible());
    screen.SetCursorVisible(true);
    EXPECT_EQ(screen.CursorShapeStart(), 6);
}

TEST(ScreenBuffer, GenerationMovesOnlyOnChange) {
    ScreenBuffer screen;
    screen.PutCell(1, 1, Cell{'A', 7});
    // Taken after the first write, so that writing an equal cell can be told from a change.
    const auto generation = screen.Generation();
    screen.PutCell(1, 1, Cell{'A', 7});
    EXPECT_EQ(screen.Generation(), generation);
    screen.PutCell(1, 1, Cell{'B', 7});
    EXPECT_NE(screen.Generation(), generation);
}

}  // namespace
}  // namespace pv
