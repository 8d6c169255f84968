// The 25 x 80 screen model: cells of CP437 byte + PC attribute, the cursor,
// its shape, the current colours and the text window. Everything draws into
// it; the terminal backend only mirrors it when the program is about to wait.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pv {

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;  // bits 0-3 foreground, 4-6 background, 7 blink
    bool operator==(const Cell&) const = default;
};

class ScreenBuffer {
public:
    static constexpr int Rows = 25;
    static constexpr int Columns = 80;

    ScreenBuffer();

    // Cells, 1-based. Out-of-range positions are ignored on write and read
    // as a blank.
    Cell GetCell(int row, int column) const;
    void PutCell(int row, int column, Cell cell);
    void PutCellCharacter(int row, int column, std::uint8_t character);
    void PutCellAttribute(int row, int column, std::uint8_t attribute);

    // Cursor-based writing with the line rules of the text window.
    void ClearScreen();
    void ClearTextWindow();
    void ResetTextWindow();          // rows 1 to 25
    void SetTextWindow(int top, int bottom);
    void SetCursor(int row, int column);
    void SetCursorVisible(bool visible);
    void SetColours(int foreground, int background);
    void PutText(const std::string& text);
    void PutLine(const std::string& text);
    void PutZoned(const std::string& text);
    void LineBreak();

    int CursorRow() const { return cursorRow_; }
    int CursorColumn() const { return cursorColumn_; }
    bool CursorVisible() const { return (shapeStart_ & 32) == 0; }
    // Scan lines as the PC keeps them; a hidden cursor has 32 added to its start.
    int CursorShapeStart() const { return shapeStart_; }
    int CursorShapeEnd() const { return shapeEnd_; }
    void SetCursorShape(int start, int end);
    std::uint8_t CurrentAttribute() const { return attribute_; }
    int WindowTop() const { return windowTop_; }
    int WindowBottom() const { return windowBottom_; }

    // Bumped on every change, so a presenter can skip an unchanged screen.
    std::uint64_t Generation() const { return generation_; }

    // The text of one row (80 bytes), for tests and snapshots.
    std::string RowText(int row) const;

private:
    void Touch() { ++generation_; }
    void ScrollWindowUp();

    std::array<Cell, Rows * Columns> cells_{};
    int cursorRow_ = 1;
    int cursorColumn_ = 1;
    bool pendingWrap_ = false;  // a row was filled to column 80: the next character starts a new row
    int shapeStart_ = 6;
    int shapeEnd_ = 7;
    std::uint8_t attribute_ = 0x07;
    int windowTop_ = 1;
    int windowBottom_ = 24;
    std::uint64_t generation_ = 1;
};

}  // namespace pv
