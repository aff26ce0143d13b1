#pragma once
// ASCII-only case folding, as Windows compares file names, ini names and keywords here: bytes
// outside A-Z (UTF-8 sequences included) compare as they are.
#include <string>
#include <string_view>

namespace ql {

constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// No byte above 0x7F: the same text in ASCII, UTF-8 and CP932.
constexpr bool isAscii(std::string_view s)
{
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

inline std::string asciiLowercased(std::string s)
{
    for (char& c : s)
        c = asciiLower(c);
    return s;
}

inline std::string asciiUppercased(std::string s)
{
    for (char& c : s)
        c = asciiUpper(c);
    return s;
}

namespace detail {

template <class Char>
constexpr bool equalsIgnoringAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

} // namespace detail

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return detail::equalsIgnoringAsciiCase(a, b);
}

constexpr bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    return detail::equalsIgnoringAsciiCase(a, b);
}

// UTF-16 text against UTF-8 text, unit by byte. A byte outside ASCII belongs to a multi-byte
// sequence, so it never equals a single UTF-16 unit: only all-ASCII text can match.
constexpr bool equalsIgnoringAsciiCase(std::u16string_view text, std::string_view utf8)
{
    if (text.size() != utf8.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x80 || asciiLower(text[i]) != asciiLower(char16_t(byte)))
            return false;
    }
    return true;
}

constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size()
           && equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace ql
