#pragma once
// UTF-8 stepping shared by the text converters; not part of the library's interface.
#include <cstddef>
#include <string>
#include <string_view>

namespace ql::text_detail {

constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Char {
    char32_t codePoint; // kReplacementChar when !valid
    size_t length;      // bytes taken from the input, at least 1
    bool valid;
};

// The character starting at pos (pos < s.size()). An ill-formed sequence is consumed up to its
// maximal prefix that could still have been valid, so that a cut multi-byte character becomes one
// replacement and the byte that broke it starts the next character.
inline Utf8Char nextUtf8(std::string_view s, size_t pos)
{
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return {b0, 1, true};

    size_t trail;
    char32_t cp;
    // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        trail = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        trail = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        trail = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {kReplacementChar, 1, false};
    }

    size_t length = 1;
    for (size_t k = 0; k < trail; ++k) {
        if (length >= s.size() - pos)
            return {kReplacementChar, length, false};
        const auto b = static_cast<unsigned char>(s[pos + length]);
        if (b < lo || b > hi)
            return {kReplacementChar, length, false};
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
        ++length;
    }
    return {cp, length, true};
}

inline void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace ql::text_detail
