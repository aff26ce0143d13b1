/*
 * Converts between UTF-8 and UTF-16 and truncates both, using text_detail::nextUtf8 to measure and
 * decode each UTF-8 sequence. utf8ToUtf16 writes each byte of an invalid sequence as the lone
 * surrogate 0xDC00 + byte, and utf16ToUtf8 turns lone surrogates in U+DC80..U+DCFF back into those
 * bytes. So a stray 0xE9 becomes U+DCE9 and comes back as 0xE9.
 */
#include "platform/text/encoding.h"

#include "platform/text/utf8_internal.h"

namespace ql {

namespace {

// A byte that is not part of a UTF-8 character, kept in UTF-16 as a lone low surrogate.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t escapedByte(unsigned char b) { return char16_t(kEscapeBase + b); }

} // namespace

using text_detail::appendUtf8;
using text_detail::kReplacementChar;
using text_detail::nextUtf8;

bool isValidUtf8(std::string_view bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const auto c = nextUtf8(bytes, pos);
        if (!c.valid)
            return false;
        pos += c.length;
    }
    return true;
}

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // One unit per input byte is enough: a 4-byte sequence gives two units, shorter ones one, and
    // each escaped byte one.
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto c = nextUtf8(utf8, pos);
        if (!c.valid) {
            for (size_t k = 0; k < c.length; ++k)
                out += escapedByte(static_cast<unsigned char>(utf8[pos + k]));
            pos += c.length;
            continue;
        }
        pos += c.length;
        if (c.codePoint < 0x10000) {
            out += static_cast<char16_t>(c.codePoint);
        } else {
            // Above U+FFFF the 20 bits left after subtracting 0x10000 are split over a pair:
            // U+1F600 gives 0xD83D 0xDE00.
            const char32_t v = c.codePoint - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u < 0xD800 || u > 0xDFFF) {
            appendUtf8(out, u);
        } else if (u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00
                   && utf16[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= escapedByte(0x80) && u <= escapedByte(0xFF)) {
            out += static_cast<char>(u - kEscapeBase);
        } else {
            // Lone high surrogates and lone low ones below U+DC80 end up here.
            appendUtf8(out, kReplacementChar);
        }
    }
    return out;
}

std::string truncateUtf8ToBytes(std::string_view utf8, size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return std::string(utf8);
    size_t pos = 0;
    while (pos < utf8.size()) {
        const size_t length = nextUtf8(utf8, pos).length;
        // pos never exceeds maxBytes, so the subtraction cannot wrap; "aé" (61 C3 A9) with
        // maxBytes 2 gives "a".
        if (length > maxBytes - pos)
            break;
        pos += length;
    }
    return std::string(utf8.substr(0, pos));
}

std::u16string truncateUtf16ToUnits(std::u16string_view text, size_t maxUnits)
{
    if (text.size() <= maxUnits)
        return std::u16string(text);
    size_t cut = maxUnits;
    const auto isHigh = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto isLow = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    // text[cut] exists because text is longer than maxUnits; a cut between a high and a low
    // surrogate drops the whole pair.
    if (cut > 0 && isHigh(text[cut - 1]) && isLow(text[cut]))
        --cut;
    return std::u16string(text.substr(0, cut));
}

} // namespace ql
