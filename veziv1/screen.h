// Screen layout, bars and key reader; the screen cell layer, boxes and
// snapshots. Every screen shares one layout: the title bar on row 1, the work
// area on rows 2 to 22, the function-key bars on rows 23 to 25.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/dos_text.h"  // TrimBlanks, the kit's text trimmer
#include "platform/screen_buffer.h"

namespace pv {

using KeyCode = std::uint16_t;

namespace Keys {
inline constexpr KeyCode Enter = 13, Esc = 27, Space = 32;
inline constexpr KeyCode F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000,
                         F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400;
inline constexpr KeyCode ShiftF1 = 0x5400, ShiftF2 = 0x5500, ShiftF3 = 0x5600, ShiftF4 = 0x5700,
                         ShiftF5 = 0x5800, ShiftF6 = 0x5900, ShiftF7 = 0x5A00, ShiftF8 = 0x5B00,
                         ShiftF9 = 0x5C00;
inline constexpr KeyCode Up = 0x4800, Down = 0x5000, Left = 0x4B00, Right = 0x4D00, Del = 0x5300;
}  // namespace Keys

// The colours the kit draws with: foreground 7 on the background colour
// (1 blue, or 0 black with the option BW). Set by the title box.
int BackgroundColour();
void SetBackgroundColour(int colour);
void NormalColours();
void ReverseColours();

// Rounds a half to the even neighbour (36.5 gives 36, 33.5 gives 34).
int RoundHalfEven(double value);

void TitleBar(const std::string& text);
void CentredText(std::string& text, int row);
void KeyBar(const std::string& legend, int withTitle);
void PromptBar(std::string& message, int reserve);
void WaitKey(KeyCode& keyCode, std::string& keyText);
void PollKeyCode(KeyCode& keyCode, std::string& keyText);
// The KeyCode of a key text: the little-endian value of its first two bytes.
KeyCode KeyCodeOf(const std::string& keyText);

inline const std::string FunctionKeyRow =
    "[ F1 ]  [ F2 ]  [ F3 ]  [ F4 ]  [ F5 ]  [ F6 ]  [ F7 ]  [ F8 ]   [ F9 ]  [ F10 ]";
inline const std::string PromptLegend =
    " HELP                                                           CONTINUE   EXIT ";

// ---- Screen cells, boxes and snapshots
inline constexpr std::uint8_t BoxAttribute = 23;        // light grey on blue
inline constexpr std::uint8_t HighlightAttribute = 112;  // black on light grey
inline constexpr std::uint8_t EditingAttribute = 7;      // light grey on black

void PutCell(int row, int column, std::uint8_t character, std::uint8_t attribute);
void PutCellCharacter(int row, int column, std::uint8_t character);
void PutCellAttribute(int row, int column, std::uint8_t attribute);
Cell GetCell(int row, int column);
// A text written into cells from (row, column) on, without the cursor.
void PutCellText(int row, int column, const std::string& text, std::uint8_t attribute);

using ScreenSnapshot = std::array<Cell, ScreenBuffer::Rows * ScreenBuffer::Columns>;
void SaveScreen(ScreenSnapshot& snapshot);
void RestoreScreen(const ScreenSnapshot& snapshot);

void DrawBox(int top, int left, int bottom, int right, int style, int attribute);

}  // namespace pv
