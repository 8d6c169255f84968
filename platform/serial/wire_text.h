// The readable form of bytes on a serial line, as the wire log and the
// device simulator's log write them: hex bytes, and CP437 text quoted.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pv {

// "B1 30 0D 0A".
inline std::string WireHex(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += Digits[c >> 4];
        text += Digits[c & 15];
    }
    return text;
}

// Text in double quotes; anything outside printable ASCII as \xHH.
inline std::string WireQuoted(std::string_view bytes) {
    std::string text = "\"";
    for (const unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

}  // namespace pv
