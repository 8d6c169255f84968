// The readable form of bytes on a serial line, as the wire log and the
// device simulator's log write them: hex bytes, and CP437 text quoted. The
// Append forms write into the caller's text, without a string of their own.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace pv {

namespace wire_text {

inline constexpr char Digits[] = "0123456789ABCDEF";

// The bytes that are shown as they are between the quotes.
constexpr bool IsPlain(unsigned char c) { return c >= 32 && c < 127 && c != '"' && c != '\\'; }
struct PlainTable {
    bool plain[256] = {};
    constexpr PlainTable() {
        for (int c = 0; c < 256; ++c) plain[c] = IsPlain(static_cast<unsigned char>(c));
    }
};
inline constexpr PlainTable Plain{};

// Each byte's two hex digits and the blank after them.
struct HexTable {
    char text[256][3] = {};
    constexpr HexTable() {
        for (int c = 0; c < 256; ++c) {
            text[c][0] = Digits[c >> 4];
            text[c][1] = Digits[c & 15];
            text[c][2] = ' ';
        }
    }
};
inline constexpr HexTable Hex{};

}  // namespace wire_text

// "B1 30 0D 0A" appended: three bytes of a table a byte, in chunks of a
// buffer of its own (a log line a message, at the line's full speed).
inline void AppendWireHex(std::string& out, std::string_view bytes) {
    char chunk[3 * 64];
    const char* from = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t count = left < 64 ? left : 64;
        char* to = chunk;
        for (std::size_t i = 0; i < count; ++i, to += 3)
            std::memcpy(to, wire_text::Hex.text[static_cast<unsigned char>(from[i])], 3);
        from += count;
        left -= count;
        // No blank after the last byte.
        out.append(chunk, 3 * count - (left == 0 ? 1 : 0));
    }
}

// Text in double quotes, appended; anything outside printable ASCII as \xHH.
inline void AppendWireQuoted(std::string& out, std::string_view bytes) {
    out += '"';
    while (!bytes.empty()) {
        // The printable run up to the next byte that needs escaping goes in one append.
        std::size_t plain = 0;
        while (plain < bytes.size() && wire_text::Plain.plain[static_cast<unsigned char>(bytes[plain])]) ++plain;
        out.append(bytes.data(), plain);
        if (plain == bytes.size()) break;
        const auto c = static_cast<unsigned char>(bytes[plain]);
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            out.append(escaped, 2);
        } else {
            const char escaped[4] = {'\\', 'x', wire_text::Digits[c >> 4], wire_text::Digits[c & 15]};
            out.append(escaped, 4);
        }
        bytes.remove_prefix(plain + 1);
    }
    out += '"';
}

inline std::string WireHex(std::string_view bytes) {
    std::string text;
    AppendWireHex(text, bytes);
    return text;
}

inline std::string WireQuoted(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + 2);
    AppendWireQuoted(text, bytes);
    return text;
}

}  // namespace pv
