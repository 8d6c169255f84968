/*
 * Checks the conversions between CP437 bytes, Unicode and UTF-8, and the line-drawing letters used
 * where Unicode is not available. The two glyph tables are run in both directions, from byte to
 * glyph and back, and loops over the whole byte range then cover what the tables leave out. Byte 0
 * is the exception to the round trip: it shows as a blank, and a blank converts back to 32. The
 * string conversions come last and build on the same mapping, with text that cannot be converted
 * giving no result at all.
 */
#include "platform/terminal/cp437.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

// A pair belongs in a table only if it holds both ways, because the tests convert the byte to the
// glyph and the glyph back to the same byte.
struct GlyphCase {
    std::uint8_t byte;
    char32_t glyph;
};

// The six characters of each of the four box styles.
constexpr GlyphCase BoxCharacters[] = {
    {196, 0x2500}, {179, 0x2502}, {218, 0x250C}, {191, 0x2510}, {192, 0x2514}, {217, 0x2518},  // single
    {205, 0x2550}, {186, 0x2551}, {201, 0x2554}, {187, 0x2557}, {200, 0x255A}, {188, 0x255D},  // double
    {213, 0x2552}, {184, 0x2555}, {212, 0x2558}, {190, 0x255B},                                // double horizontal
    {214, 0x2553}, {183, 0x2556}, {211, 0x2559}, {189, 0x255C},                                // double vertical
    {197, 0x253C}, {206, 0x256C}, {195, 0x251C}, {180, 0x2524}, {194, 0x252C}, {193, 0x2534},  // crossings and tees
};

// The pictures the PC shows for the control bytes, and the house.
constexpr GlyphCase ControlGlyphs[] = {
    {1, 0x263A},  {2, 0x263B},  {3, 0x2665},  {4, 0x2666},  {7, 0x2022},  {8, 0x25D8},
    {9, 0x25CB},  {10, 0x25D9}, {13, 0x266A}, {15, 0x263C}, {16, 0x25BA}, {17, 0x25C4},
    {19, 0x203C}, {20, 0x00B6}, {21, 0x00A7}, {24, 0x2191}, {25, 0x2193}, {26, 0x2192},
    {27, 0x2190}, {28, 0x221F}, {30, 0x25B2}, {31, 0x25BC}, {127, 0x2302},
};

TEST(Cp437, BoxCharactersShowAsTheirLineDrawingGlyphsAndComeBack) {
    for (const auto& c : BoxCharacters) {
        // The cast makes a failure print the byte as a number; a uint8_t would print as a raw
        // character.
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph);
        EXPECT_EQ(Cp437FromUnicode(c.glyph), c.byte);
    }
}

TEST(Cp437, WithoutUnicodeEveryBoxCharacterHasALineDrawingGlyphDoubleLinesAsSingle) {
    for (const auto& c : BoxCharacters) EXPECT_NE(Cp437LineDrawing(c.byte), '\0') << static_cast<int>(c.byte);
    // The letters are those of the terminal's alternate character set, where "x" is a vertical and
    // "q" a horizontal line. Single 179 and double 186 therefore both give "x". A result of '\0'
    // means there is no such letter for the byte.
    const std::pair<std::uint8_t, char> cases[] = {
        {179, 'x'}, {186, 'x'}, {196, 'q'}, {205, 'q'}, {218, 'l'}, {201, 'l'}, {188, 'j'},
        {206, 'n'}, {219, '0'}, {27, ','},  {156, '}'}, {'A', '\0'}, {0, '\0'},  {255, '\0'},
    };
    for (const auto& [byte, letter] : cases) EXPECT_EQ(Cp437LineDrawing(byte), letter) << static_cast<int>(byte);
}

TEST(Cp437, ControlBytesShowAsPicturesNotControlCharacters) {
    for (const auto& c : ControlGlyphs) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph);
        EXPECT_EQ(Cp437FromUnicode(c.glyph), c.byte);
    }
    // No byte at all reaches the terminal as a C0 or C1 control character.
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
        // The three parts shut out C0 (below 0x20), DEL (0x7F) and C1 (0x80 to 0x9F). A terminal
        // would act on such codes instead of drawing them, which would upset the screen.
        EXPECT_TRUE(glyph >= 0x20 && glyph != 0x7F && !(glyph >= 0x80 && glyph < 0xA0)) << byte;
    }
    EXPECT_EQ(Cp437ToUnicode(0), U' ');
}

// Coming back to the same byte also means that no two bytes from 1 to 255 share a glyph. The
// ASSERT stops before an empty result is dereferenced.
TEST(Cp437, EveryByteButNulRoundTrips) {
    for (int byte = 1; byte < 256; ++byte) {
        const auto back = Cp437FromUnicode(Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
        ASSERT_TRUE(back.has_value()) << byte;
        EXPECT_EQ(*back, byte);
    }
    // NUL shows a blank, and a blank is the blank character.
    EXPECT_EQ(Cp437FromUnicode(U' '), 32);
}

TEST(Cp437, UpperHalfAndLookAlikes) {
    EXPECT_EQ(Cp437ToUnicode(0x80), U'Ç');
    EXPECT_EQ(Cp437ToUnicode(0x82), U'é');
    EXPECT_EQ(Cp437ToUnicode(0x9B), U'¢');  // 155: would be CSI if sent raw
    EXPECT_EQ(Cp437ToUnicode(0xE1), U'ß');
    // The no-break space keeps 0xFF apart from byte 32, so both survive the round trip.
    EXPECT_EQ(Cp437ToUnicode(0xFF), char32_t{0xA0});
    EXPECT_EQ(Cp437FromUnicode(U'β'), 0xE1);
    EXPECT_EQ(Cp437FromUnicode(U'μ'), 0xE6);
    EXPECT_EQ(Cp437FromUnicode(char32_t{0x2126}), 0xEA);
    EXPECT_EQ(Cp437FromUnicode(U'A'), 'A');
    // The plain control code 27 is accepted as byte 27, just as the arrow glyph for that byte is,
    // so several code points can lead to one byte.
    EXPECT_EQ(Cp437FromUnicode(char32_t{27}), 27);
    EXPECT_FALSE(Cp437FromUnicode(U'€').has_value());
    EXPECT_FALSE(Cp437FromUnicode(char32_t{0x4E00}).has_value());
    EXPECT_FALSE(Cp437FromUnicode(char32_t{0x9B}).has_value());
}

TEST(Cp437, TextToUtf8) {
    EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "╔═╗");
    // Four bytes become nine in UTF-8: one for "A", three for the arrow, two for the cent sign and
    // three for the face.
    EXPECT_EQ(Cp437ToUtf8(std::string("A\x1b\x9b\x01", 4)), "A←¢☺");
    EXPECT_EQ(Cp437ToUtf8(""), "");
}

// The conversion is all or nothing: "caf" followed by a broken sequence gives no text, not the
// three good letters. Empty input is valid and gives an empty string, which differs from no
// result.
TEST(Cp437, Utf8ToCp437TakesWellFormedTextOfCp437CharactersOnly) {
    struct Case {
        std::string utf8;
        std::optional<std::string> cp437;
    };
    // C3 A9 decodes to U+00E9, which is byte 0x82. Among the refused forms, C0 A9 would decode to
    // 0x29, which needs just one byte, ED A0 80 to the surrogate U+D800, and F4 90 80 80 to
    // U+110000.
    const Case cases[] = {
        {"CAF\xc3\xa9", "CAF\x82"},
        {"\xe2\x95\x94\xe2\x95\x90", "\xC9\xCD"},    // box drawing
        {"\xce\xb2", "\xE1"},                        // a look-alike
        {"", ""},
        {"\xe2\x98\x83", std::nullopt},              // a snowman: no CP437 form
        {"\xf0\x9f\x98\x80", std::nullopt},         // beyond the first plane
        {"caf\xc3", std::nullopt},                     // cut short
        {"caf\xe9", std::nullopt},                     // a Latin-1 byte
        {"\xc0\xa9", std::nullopt},                   // overlong
        {"\xed\xa0\x80", std::nullopt},              // a surrogate
        {"\xf4\x90\x80\x80", std::nullopt},         // past U+10FFFF
        {"\x80", std::nullopt},                        // a continuation byte alone
    };
    // The input is printed through the CP437 conversion because some cases are not valid UTF-8 and
    // would garble the failure message.
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << Cp437ToUtf8(c.utf8);
    // The loop starts at 1 because NUL would come back as a blank.
    for (int byte = 1; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(one)), one) << byte;
    }
}

}  // namespace
}  // namespace pv
