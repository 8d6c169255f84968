// The readable form of bytes on a serial line, as the wire log and the
// device simulator's log write them: hex bytes, and CP437 text quoted. The
// Append forms write into the caller's text, without a string of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pv {

// "B1 30 0D 0A" appended.
inline void AppendWireHex(std::string& out, std::string_view bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    char chunk[3 * 128];
    bool first = true;
    while (!bytes.empty()) {
        const std::size_t count = bytes.size() < 128 ? bytes.size() : 128;
        char* to = chunk;
        for (std::size_t i = 0; i < count; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (!first) *to++ = ' ';
            first = false;
            *to++ = Digits[c >> 4];
            *to++ = Digits[c & 15];
        }
        out.append(chunk, static_cast<std::size_t>(to - chunk));
        bytes.remove_prefix(count);
    }
}

// Text in double quotes, appended; anything outside printable ASCII as \xHH.
inline void AppendWireQuoted(std::string& out, std::string_view bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    out += '"';
    while (!bytes.empty()) {
        // The printable run up to the next byte that needs escaping goes in one append.
        std::size_t plain = 0;
        while (plain < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[plain]);
            if (c < 32 || c >= 127 || c == '"' || c == '\\') break;
            ++plain;
        }
        out.append(bytes.data(), plain);
        if (plain == bytes.size()) break;
        const auto c = static_cast<unsigned char>(bytes[plain]);
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', static_cast<char>(c)};
            out.append(escaped, 2);
        } else {
            const char escaped[4] = {'\\', 'x', Digits[c >> 4], Digits[c & 15]};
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
