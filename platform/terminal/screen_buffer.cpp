/*
 * Stores the screen as one flat array, row after row, and counts changes to it. Cell writes
 * outside scrolling end in PutCell, which raises the generation only when a cell really differs.
 * Text runs from PutText through LineBreak to ScrollWindowUp, sharing the cursor and the pending
 * wrap. The text window decides where a line break scrolls, but does not confine the cursor or
 * direct cell writes.
 */
#include "platform/terminal/screen_buffer.h"

#include <algorithm>

namespace pv {

namespace {
constexpr int ZoneWidth = 14;

bool Inside(int row, int column) {
    return row >= 1 && row <= ScreenBuffer::Rows && column >= 1 && column <= ScreenBuffer::Columns;
}
// Has no range check, so callers test Inside first or pass positions already clamped. Row 2,
// column 1 gives 80.
int Index(int row, int column) { return (row - 1) * ScreenBuffer::Columns + (column - 1); }
}  // namespace

ScreenBuffer::ScreenBuffer() { cells_.fill(Cell{}); }

Cell ScreenBuffer::GetCell(int row, int column) const {
    return Inside(row, column) ? cells_[Index(row, column)] : Cell{};
}

void ScreenBuffer::PutCell(int row, int column, Cell cell) {
    if (!Inside(row, column)) return;
    Cell& target = cells_[Index(row, column)];
    if (target == cell) return;
    target = cell;
    Touch();
}

void ScreenBuffer::PutCellCharacter(int row, int column, std::uint8_t character) {
    // PutCell checks too, but the old attribute is read from the array before that call.
    if (!Inside(row, column)) return;
    PutCell(row, column, Cell{character, cells_[Index(row, column)].attribute});
}

void ScreenBuffer::PutCellAttribute(int row, int column, std::uint8_t attribute) {
    if (!Inside(row, column)) return;
    PutCell(row, column, Cell{cells_[Index(row, column)].character, attribute});
}

void ScreenBuffer::ClearScreen() {
    for (int row = 1; row <= Rows; ++row)
        for (int column = 1; column <= Columns; ++column) PutCell(row, column, Cell{' ', attribute_});
    SetCursor(1, 1);
}

void ScreenBuffer::ClearTextWindow() {
    for (int row = windowTop_; row <= windowBottom_; ++row)
        for (int column = 1; column <= Columns; ++column) PutCell(row, column, Cell{' ', attribute_});
    SetCursor(windowTop_, 1);
}

void ScreenBuffer::ResetTextWindow() {
    windowTop_ = 1;
    windowBottom_ = Rows;
}

void ScreenBuffer::SetTextWindow(int top, int bottom) {
    // The top is clamped first because it is the lower limit for the bottom: 20 and 5 give the
    // single row 20.
    top = std::clamp(top, 1, Rows);
    windowTop_ = top;
    windowBottom_ = std::clamp(bottom, top, Rows);
}

void ScreenBuffer::SetCursor(int row, int column) {
    row = std::clamp(row, 1, Rows);
    column = std::clamp(column, 1, Columns);
    if (row != cursorRow_ || column != cursorColumn_) Touch();
    cursorRow_ = row;
    cursorColumn_ = column;
    // Dropped even when the position stays the same, so the next character overwrites column 80
    // instead of wrapping.
    pendingWrap_ = false;
}

void ScreenBuffer::SetCursorVisible(bool visible) {
    const int start = visible ? (shapeStart_ & ~32) : (shapeStart_ | 32);
    if (start != shapeStart_) Touch();
    shapeStart_ = start;
}

void ScreenBuffer::SetCursorShape(int start, int end) {
    if (start != shapeStart_ || end != shapeEnd_) Touch();
    shapeStart_ = start;
    shapeEnd_ = end;
}

void ScreenBuffer::SetColours(int foreground, int background) {
    // Foregrounds 16 to 31 mean blinking: 20 on 1 gives 0x10 + 0x04 + 0x80 = 0x94.
    attribute_ = static_cast<std::uint8_t>(((background & 0x07) << 4) | (foreground & 0x0F) |
                                           ((foreground & 0x10) ? 0x80 : 0));
}

// The window's rows are whole rows of the array: one move, then one fill.
void ScreenBuffer::ScrollWindowUp() {
    const auto first = cells_.begin() + Index(windowTop_, 1);
    const auto bottom = cells_.begin() + Index(windowBottom_, 1);
    // In a window of one row this range is empty, and only the fill acts.
    std::copy(first + Columns, bottom + Columns, first);
    std::fill(bottom, bottom + Columns, Cell{' ', attribute_});
    Touch();
}

void ScreenBuffer::LineBreak() {
    pendingWrap_ = false;
    int row = cursorRow_;
    // Only the window's last row scrolls. Below the window the cursor moves down and then stays on
    // row 25.
    if (row == windowBottom_) {
        ScrollWindowUp();
    } else if (row < Rows) {
        ++row;
    }
    SetCursor(row, 1);
}

void ScreenBuffer::PutText(const std::string& text) {
    if (text.empty()) return;
    // From column 75, six characters just fit (75 + 6 - 1 = 80), while seven start a new row. At
    // column 1 a longer text stays and wraps inside the loop.
    const int length = static_cast<int>(text.size());
    // A text that does not fit into the rest of the row begins on the next row.
    if (pendingWrap_ || (cursorColumn_ > 1 && cursorColumn_ + length - 1 > Columns)) LineBreak();
    for (unsigned char character : text) {
        if (pendingWrap_) LineBreak();
        PutCell(cursorRow_, cursorColumn_, Cell{character, attribute_});
        if (cursorColumn_ == Columns) {
            // Filling a row to column 80 does not by itself start a new row.
            pendingWrap_ = true;
        } else {
            ++cursorColumn_;
            Touch();
        }
    }
}

void ScreenBuffer::PutLine(const std::string& text) {
    PutText(text);
    LineBreak();
}

void ScreenBuffer::PutZoned(const std::string& text) {
    PutText(text);
    if (pendingWrap_) {
        LineBreak();
        return;
    }
    // Column 14 leads to 15, but column 15 to 29.
    const int nextZone = ((cursorColumn_ - 1) / ZoneWidth + 1) * ZoneWidth + 1;
    // Column 71 would leave only 10 columns, so the last zone starts at 57.
    if (Columns - nextZone + 1 < ZoneWidth) {
        LineBreak();
        return;
    }
    while (cursorColumn_ < nextZone) {
        PutCell(cursorRow_, cursorColumn_, Cell{' ', attribute_});
        ++cursorColumn_;
        Touch();
    }
}

std::string ScreenBuffer::RowText(int row) const {
    std::string text;
    for (int column = 1; column <= Columns; ++column) text += static_cast<char>(GetCell(row, column).character);
    return text;
}

}  // namespace pv
