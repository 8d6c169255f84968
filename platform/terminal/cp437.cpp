#include "platform/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace pv {

namespace {

constexpr std::array<char32_t, 256> Glyphs = {
    // 0x00: blank, then the pictures the PC shows for the control bytes
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20 to 0x7E: ASCII
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 0x7F: the house
    // 0x80: accented letters and currency
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0: shades, then the line-drawing characters of the boxes
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: Greek and mathematics; 0xFF is the no-break space
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The line-drawing set's letter for each byte it can draw.
constexpr std::array<char, 256> LineDrawing = [] {
    std::array<char, 256> table{};
    const auto set = [&table](std::initializer_list<int> bytes, char letter) {
        for (const int byte : bytes) table[static_cast<std::size_t>(byte)] = letter;
    };
    set({179, 186}, 'x');                      // vertical line
    set({196, 205}, 'q');                      // horizontal line
    set({180, 181, 182, 185}, 'u');            // tee pointing left
    set({195, 198, 199, 204}, 't');            // tee pointing right
    set({193, 202, 207, 208}, 'v');            // tee pointing up
    set({194, 203, 209, 210}, 'w');            // tee pointing down
    set({197, 206, 215, 216}, 'n');            // crossing
    set({191, 183, 184, 187}, 'k');            // upper right corner
    set({192, 200, 211, 212}, 'm');            // lower left corner
    set({217, 188, 189, 190}, 'j');            // lower right corner
    set({218, 201, 213, 214}, 'l');            // upper left corner
    set({219, 220, 221, 222, 223, 254}, '0');  // block
    set({176}, 'h');                           // board of squares
    set({177, 178}, 'a');                      // checker board
    set({248}, 'f');                           // degree
    set({241}, 'g');                           // plus or minus
    set({242}, 'z');                           // greater or equal
    set({243}, 'y');                           // less or equal
    set({227}, '{');                           // pi
    set({156}, '}');                           // pound sign
    set({7, 249, 250}, '~');                   // bullet
    set({4}, '`');                             // diamond
    set({24, 30}, '-');                        // arrow up
    set({25, 31}, '.');                        // arrow down
    set({26, 16}, '+');                        // arrow right
    set({27, 17}, ',');                        // arrow left
    return table;
}();

// Characters the PC draws with a glyph it already has.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 3> LookAlikes = {{
    {0x03B2, 0xE1},  // Greek beta: the PC's sharp s doubles as beta
    {0x03BC, 0xE6},  // Greek mu: the micro sign
    {0x2126, 0xEA},  // ohm sign: Omega
}};

using ReverseEntry = std::pair<char32_t, std::uint8_t>;

// Glyph -> byte for the bytes whose glyph is not ASCII (1-31, 127-255),
// sorted for lookup. Byte 0 shows a blank like 32, but a typed blank must
// come back as 32, so 0 has no entry.
constexpr std::size_t NonAsciiGlyphs = 31 + 129;
using ReverseTable = std::array<ReverseEntry, NonAsciiGlyphs + LookAlikes.size()>;

ReverseTable BuildReverse() {
    ReverseTable table{};
    std::size_t n = 0;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte >= 0x20 && byte <= 0x7E) continue;
        table[n++] = {Glyphs[byte], static_cast<std::uint8_t>(byte)};
    }
    for (const auto& entry : LookAlikes) table[n++] = entry;
    std::sort(table.begin(), table.end());
    return table;
}

const ReverseTable& Reverse() {
    static const ReverseTable table = BuildReverse();
    return table;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The next character of a UTF-8 text; none for a malformed, overlong or
// surrogate sequence, or one beyond the last code point.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    for (int i = 0; i < more; ++i) {
        if (at >= text.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(text[at++]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < Smallest[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t byte) { return Glyphs[byte]; }

char Cp437LineDrawing(std::uint8_t byte) { return LineDrawing[byte]; }

std::optional<std::uint8_t> Cp437FromUnicode(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
    const auto& table = Reverse();
    const auto it = std::lower_bound(table.begin(), table.end(), ReverseEntry{codePoint, 0});
    if (it != table.end() && it->first == codePoint) return it->second;
    return std::nullopt;
}

std::string Cp437ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(c)));
    return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = NextUtf8(text, at);
        if (!cp) return std::nullopt;
        const auto byte = Cp437FromUnicode(*cp);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    return out;
}

}  // namespace pv
