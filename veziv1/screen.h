// Screen layout, bars and key reader; the screen cell layer, boxes and
// snapshots. Every screen shares one layout: the title bar on row 1, the work
// area on rows 2 to 22, the function-key bars on rows 23 to 25.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/dos/dos_text.h"  // TrimBlanks, the kit's text trimmer
#include "platform/keys.h"
#include "platform/terminal/screen_buffer.h"

namespace pv {

// KeyCode and the keys by name (Keys::F10, Scan::Home, ListExit) come with
// platform/keys.h.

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
