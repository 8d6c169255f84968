// Code page 437, the PC character set: every byte the program holds in a
// text is one of its characters. The terminal speaks Unicode, so the screen
// shows each byte as its PC glyph and a typed character comes back as the
// byte that stands for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv {

// The glyph the PC shows for a byte, as a Unicode code point. Bytes 1 to 31
// and 127 are the PC's pictures (smileys, card suits, arrows, the house), not
// control characters; 0 shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The byte that stands for a Unicode character: ASCII (controls included) as
// itself, every glyph of the table as its byte, and a few look-alikes the PC
// shares a glyph for (Greek beta as the sharp s, Greek mu as the micro sign,
// the ohm sign as Omega). None for a character code page 437 lacks.
std::optional<std::uint8_t> Cp437FromUnicode(char32_t codePoint);

// For a terminal without Unicode: the letter by which the terminal's
// line-drawing set names the glyph that draws the byte's line, corner, block
// or sign ('x' the vertical line, 'q' the horizontal, 'l' the upper left
// corner ...: the letters of terminfo's acsc). The double lines are drawn as
// single ones. 0 for a byte that set has no glyph for.
char Cp437LineDrawing(std::uint8_t byte);

// A text of CP437 bytes as UTF-8, glyph by glyph (for logs, tests and
// comparisons with what a terminal shows).
std::string Cp437ToUtf8(std::string_view text);

// A UTF-8 text as CP437 bytes, character by character; none when the text is
// not valid UTF-8 or holds a character code page 437 lacks.
std::optional<std::string> Utf8ToCp437(std::string_view text);

}  // namespace pv
