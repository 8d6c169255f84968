/*
 * Draws the kit's bars, boxes and cells and reads its keys. The bars write text at the cursor in
 * the current colours, switching to reverse colours and back to normal ones; the cell functions go
 * straight to the shared screen buffer with an explicit attribute. PromptBar builds on KeyBar and
 * writes its message over the legend, so the order of those two steps matters. The background
 * colour kept here feeds both colour pairs.
 */
#include "veziv1/screen.h"

#include <cmath>

#include "platform/platform_services.h"

namespace pv {

namespace {
int backgroundColour = 1;
}

int BackgroundColour() { return backgroundColour; }
void SetBackgroundColour(int colour) { backgroundColour = colour; }
void NormalColours() { SetColours(7, backgroundColour); }
void ReverseColours() { SetColours(backgroundColour, 7); }

// Works from the floor, so negative values follow the same rule: -2.5 has floor -3, which is odd,
// and gives -2.
int RoundHalfEven(double value) {
    const double floor = std::floor(value);
    const double fraction = value - floor;
    if (fraction > 0.5) return static_cast<int>(floor) + 1;
    if (fraction < 0.5) return static_cast<int>(floor);
    const int lower = static_cast<int>(floor);
    return (lower % 2 == 0) ? lower : lower + 1;
}

void TitleBar(const std::string& text) {
    SetCursor(1, 1);
    ReverseColours();
    // Blanks the whole row first, so that no part of a longer earlier title remains.
    PutText(std::string(ScreenBuffer::Columns, ' '));
    // A title longer than the row starts at column 1 and is cut at column 80.
    const int column = std::max(1, RoundHalfEven((80.0 - static_cast<double>(text.size())) / 2.0));
    // Ten characters give (80 - 10) / 2 = column 35.
    SetCursor(1, column, Visibility::Hidden);
    PutText(text.substr(0, static_cast<std::size_t>(ScreenBuffer::Columns - column + 1)));
    NormalColours();
}

void CentredText(std::string& text, int row) {
    // The trimmed text also goes back into the caller's string.
    text = TrimBlanks(text);
    // Leaves room for the blank on either side: ten characters give 40 - 6 = 34, so the text
    // itself stands in columns 35 to 44.
    const int column = std::max(1, 40 - RoundHalfEven((static_cast<double>(text.size()) + 1.0) / 2.0));
    SetCursor(row, column, Visibility::Hidden);
    PutText(" ");
    PutText(text);
    PutLine(" ");
}

void KeyBar(const std::string& legend, int withTitle) {
    ResetTextWindow();
    ReverseColours();
    // Without a title row 23 is left as it was, which lets a list frame reach down to it.
    if (withTitle != 0) {
        std::string heading = " Select Function ";
        CentredText(heading, 23);
    }
    SetCursor(24, 1);
    PutText(FunctionKeyRow);
    SetCursor(25, 1);
    PutText(legend.substr(0, ScreenBuffer::Columns));
    NormalColours();
}

void PromptBar(std::string& message, int reserve) {
    KeyBar(PromptLegend, 0);
    // The default text is written into the caller's string too.
    if (message.empty()) message = "Hit any Key";
    const std::string shown = " " + message + " ";
    // The reserve shifts the message left by half its size. "Hit any Key" with its two blanks is
    // 13 long: 33.5 gives column 34, and with a reserve of 20, 23.5 gives column 24.
    const int column =
        std::max(1, RoundHalfEven((80.0 - static_cast<double>(shown.size()) - reserve) / 2.0));
    SetCursor(25, column, Visibility::Hidden);
    NormalColours();
    PutText(shown.substr(0, static_cast<std::size_t>(ScreenBuffer::Columns - column + 1)));
}

KeyCode KeyCodeOf(const std::string& keyText) {
    // The two zero bytes make short texts readable: no key gives 0 and "A" gives 65. A zero byte
    // followed by 72 gives 72 * 256 = 18432.
    const std::string padded = keyText + std::string(2, '\0');
    return static_cast<KeyCode>(static_cast<unsigned char>(padded[0]) |
                                (static_cast<unsigned char>(padded[1]) << 8));
}

void WaitKey(KeyCode& keyCode, std::string& keyText) {
    // Throws away keys typed ahead, so that only a key pressed from now on counts as the answer.
    while (!PollKey().empty()) {
    }
    keyText = WaitKeyText();
    // The second byte of an extended key is upper-cased too: Alt+F1 (104)
    // reads as Up (72), as it always has.
    keyText = UpperAscii(keyText);
    keyCode = KeyCodeOf(keyText);
}

// Does not wait, and gives code 0 when no key is there. Unlike WaitKey it leaves the case of
// letters alone.
void PollKeyCode(KeyCode& keyCode, std::string& keyText) {
    keyText = PollKey();
    keyCode = KeyCodeOf(keyText);
}

// ---------------------------------------------------------------- cells

void PutCell(int row, int column, std::uint8_t character, std::uint8_t attribute) {
    Screen().PutCell(row, column, Cell{character, attribute});
}
void PutCellCharacter(int row, int column, std::uint8_t character) { Screen().PutCellCharacter(row, column, character); }
void PutCellAttribute(int row, int column, std::uint8_t attribute) { Screen().PutCellAttribute(row, column, attribute); }
Cell GetCell(int row, int column) { return Screen().GetCell(row, column); }

// Does not wrap or shorten the text; the caller has to keep it within the row.
void PutCellText(int row, int column, const std::string& text, std::uint8_t attribute) {
    for (std::size_t i = 0; i < text.size(); ++i)
        PutCell(row, column + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attribute);
}

// Rows and columns count from 1 and the snapshot from 0, row after row; RestoreScreen must use the
// same index formula. The cursor is not part of the snapshot, so callers that need it back keep it
// themselves.
void SaveScreen(ScreenSnapshot& snapshot) {
    for (int row = 1; row <= ScreenBuffer::Rows; ++row)
        for (int column = 1; column <= ScreenBuffer::Columns; ++column)
            snapshot[(row - 1) * ScreenBuffer::Columns + column - 1] = GetCell(row, column);
}

void RestoreScreen(const ScreenSnapshot& snapshot) {
    for (int row = 1; row <= ScreenBuffer::Rows; ++row)
        for (int column = 1; column <= ScreenBuffer::Columns; ++column)
            Screen().PutCell(row, column, snapshot[(row - 1) * ScreenBuffer::Columns + column - 1]);
}

void DrawBox(int top, int left, int bottom, int right, int style, int attribute) {
    struct Lines {
        std::uint8_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
    };
    Lines lines;
    switch (style) {
        case 1: lines = {196, 179, 218, 191, 192, 217}; break;
        case 2: lines = {205, 186, 201, 187, 200, 188}; break;
        // Style 3 combines the horizontal line of style 2 with the vertical line of style 1, and
        // style 4 does the reverse.
        case 3: lines = {205, 179, 213, 184, 212, 190}; break;
        case 4: lines = {196, 186, 214, 183, 211, 189}; break;
        // Another style number is itself the character: 42 draws the edges and corners with
        // character 42.
        default: {
            const auto v = static_cast<std::uint8_t>(style);
            lines = {v, v, v, v, v, v};
        }
    }
    auto put = [&](int row, int column, std::uint8_t character) {
        // An attribute of 255 means that only the characters change and the cells keep their
        // colours.
        if (attribute == 255)
            PutCellCharacter(row, column, character);
        else
            PutCell(row, column, character, static_cast<std::uint8_t>(attribute));
    };
    // A rectangle without an inside still gets its corners and edges.
    put(top, left, lines.topLeft);
    for (int column = left + 1; column < right; ++column) put(top, column, lines.horizontal);
    if (right > left) put(top, right, lines.topRight);
    for (int row = top + 1; row < bottom; ++row) {
        put(row, left, lines.vertical);
        if (right > left) put(row, right, lines.vertical);
    }
    // A box of one row has already been drawn by the top edge, and the tests on right keep a box
    // of one column from being drawn twice.
    if (bottom > top) {
        put(bottom, left, lines.bottomLeft);
        for (int column = left + 1; column < right; ++column) put(bottom, column, lines.horizontal);
        if (right > left) put(bottom, right, lines.bottomRight);
    }
}

}  // namespace pv
