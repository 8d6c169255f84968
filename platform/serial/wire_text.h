// The readable form of bytes on a serial line, as the wire log and the
// device simulator's log write them: hex bytes, and CP437 text quoted. The
// Append forms write into the caller's text, without a string of their own.
#pragma once

#include <cstddef>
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

}  // namespace wire_text

// "B1 30 0D 0A" appended: the text is made room for once and written in
// place (a log line a message, at the line's full speed).
inline void AppendWireHex(std::string& out, std::string_view bytes) {
    if (bytes.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + 3 * bytes.size() - 1);
    char* to = out.data() + at;
    const std::size_t last = bytes.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        to[0] = wire_text::Digits[c >> 4];
        to[1] = wire_text::Digits[c & 15];
        to[2] = ' ';
        to += 3;
    }
    const auto c = static_cast<unsigned char>(bytes[last]);
    to[0] = wire_text::Digits[c >> 4];
    to[1] = wire_text::Digits[c & 15];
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
