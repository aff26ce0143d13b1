// CP932 through glibc iconv, and the legacy-text rule built on it.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/base/diagnostics.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "platform/text/utf8_internal.h"

namespace ql {

using text_detail::appendUtf8;
using text_detail::kReplacementChar;
using text_detail::nextUtf8;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// An iconv descriptor carries conversion state and must not be shared between threads, so each
// thread keeps its own pair (opened on first use, closed at thread exit).
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from))
    {
        if (!ok()) {
            static std::once_flag reported;
            std::call_once(reported, [] {
                outputDebugString("iconv cannot convert CP932; Japanese text will be lost");
            });
        }
    }
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts from the start of in and appends to out. Stops at the end of in (result 0) or at a
    // sequence it cannot convert (EILSEQ, or EINVAL for one cut off at the end), leaving in at it.
    int convert(std::string_view& in, std::string& out)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // iconv's interface is not const-correct; it does not write to the input.
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        int error = 0;
        while (inLeft > 0) {
            const size_t start = out.size();
            // A piece at a time: room for the whole text at once would zero twice its size.
            const size_t room = std::min<size_t>(inLeft * 2 + 16, size_t(1) << 16);
            out.resize(start + room);
            char* outPtr = out.data() + start;
            size_t outLeft = room;
            const size_t rc = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            out.resize(start + (room - outLeft));
            if (rc != static_cast<size_t>(-1))
                continue;
            if (errno != E2BIG) {
                error = errno;
                break;
            }
        }
        in.remove_prefix(in.size() - inLeft);
        return error;
    }

private:
    iconv_t m_cd;
};

Converter& decoder()
{
    thread_local Converter converter("UTF-8", "CP932");
    return converter;
}

Converter& encoder()
{
    thread_local Converter converter("CP932", "UTF-8");
    return converter;
}

bool isCp932Lead(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool isCp932Trail(unsigned char b)
{
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

// CP932 that may be damaged: each byte or well-formed pair without a mapping becomes U+FFFD; a
// lead byte followed by a byte that cannot trail loses only itself, so ASCII after it survives.
std::string decodeCp932Lenient(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    Converter& cd = decoder();
    while (!bytes.empty()) {
        if (!cd.ok()) {
            for (const char c : bytes) {
                if (static_cast<unsigned char>(c) < 0x80)
                    out += c;
                else
                    appendUtf8(out, kReplacementChar);
            }
            break;
        }
        if (cd.convert(bytes, out) == 0)
            break;
        appendUtf8(out, kReplacementChar);
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const bool pair = isCp932Lead(b0) && bytes.size() >= 2
                          && isCp932Trail(static_cast<unsigned char>(bytes[1]));
        bytes.remove_prefix(pair ? 2 : 1);
    }
    return out;
}

// Valid UTF-8 with each ill-formed sequence replaced, so that iconv sees only characters.
std::string sanitizeUtf8(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto c = nextUtf8(utf8, pos);
        if (c.valid)
            out.append(utf8.substr(pos, c.length));
        else
            appendUtf8(out, kReplacementChar);
        pos += c.length;
    }
    return out;
}

// Encodes valid UTF-8; characters without a CP932 form become '?'.
std::string encodeValidUtf8(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    Converter& cd = encoder();
    while (!utf8.empty()) {
        if (cd.ok() && cd.convert(utf8, out) == 0)
            break;
        out += '?';
        // Without a converter only ASCII passes, one character at a time.
        if (!cd.ok() && static_cast<unsigned char>(utf8[0]) < 0x80)
            out.back() = utf8[0];
        utf8.remove_prefix(nextUtf8(utf8, 0).length);
    }
    return out;
}

// Bytes that one UTF-8 character (or ill-formed sequence) takes in CP932.
size_t cp932Length(std::string_view oneChar)
{
    if (oneChar.size() == 1 && static_cast<unsigned char>(oneChar[0]) < 0x80)
        return 1;
    if (!isValidUtf8(oneChar))
        return 1;
    return encodeValidUtf8(oneChar).size();
}

} // namespace

std::optional<std::string> cp932ToUtf8(std::string_view cp932)
{
    if (isAscii(cp932))
        return std::string(cp932);
    Converter& cd = decoder();
    if (!cd.ok())
        return std::nullopt;
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    if (cd.convert(cp932, out) != 0)
        return std::nullopt;
    return out;
}

std::string utf8ToCp932(std::string_view utf8)
{
    if (isAscii(utf8))
        return std::string(utf8);
    if (!isValidUtf8(utf8))
        return encodeValidUtf8(sanitizeUtf8(utf8));
    return encodeValidUtf8(utf8);
}

bool equalsCp932IgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // A trail byte may be an ASCII letter: a pair compares exactly, and b is split as a is.
        if (isCp932Lead(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
            ++i;
        } else if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

LegacyEncoding detectLegacyEncoding(std::string_view bytes)
{
    if (bytes.starts_with(kByteOrderMark))
        return LegacyEncoding::Utf8WithMark;
    bool longSequence = false;
    for (size_t pos = 0; pos < bytes.size();) {
        const auto c = nextUtf8(bytes, pos);
        if (!c.valid)
            return LegacyEncoding::Cp932;
        longSequence = longSequence || c.length >= 3;
        pos += c.length;
    }
    if (longSequence)
        return LegacyEncoding::Utf8;
    // Only ASCII and two-byte pairs: CP932 unless it cannot be.
    if (isAscii(bytes) || cp932ToUtf8(bytes))
        return LegacyEncoding::Cp932;
    return LegacyEncoding::Utf8;
}

std::string decodeLegacyText(std::string_view bytes)
{
    return decodeLegacyText(bytes, detectLegacyEncoding(bytes));
}

std::string decodeLegacyText(std::string_view bytes, LegacyEncoding encoding)
{
    if (encoding != LegacyEncoding::Cp932) {
        // Editors on Windows mark UTF-8 files this way; the mark is not part of the text.
        if (bytes.starts_with(kByteOrderMark))
            bytes.remove_prefix(kByteOrderMark.size());
        return isValidUtf8(bytes) ? std::string(bytes) : sanitizeUtf8(bytes);
    }
    if (auto text = cp932ToUtf8(bytes))
        return std::move(*text);
    return decodeCp932Lenient(bytes);
}

std::string encodeLegacyText(std::string_view utf8)
{
    return utf8ToCp932(utf8);
}

std::string encodeLegacyText(std::string_view utf8, LegacyEncoding encoding)
{
    if (encoding == LegacyEncoding::Cp932)
        return utf8ToCp932(utf8);
    const std::string text = isValidUtf8(utf8) ? std::string(utf8) : sanitizeUtf8(utf8);
    return encoding == LegacyEncoding::Utf8WithMark ? std::string(kByteOrderMark) + text : text;
}

std::string displayPath(std::string_view path)
{
    if (isValidUtf8(path))
        return std::string(path);
    std::string out;
    out.reserve(path.size() * 3 / 2);
    while (true) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (isValidUtf8(part)) {
            out += part;
        } else if (auto text = cp932ToUtf8(part)) {
            out += *text;
        } else {
            for (size_t pos = 0; pos < part.size();) {
                const auto c = nextUtf8(part, pos);
                if (c.valid) {
                    out += part.substr(pos, c.length);
                } else {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    for (size_t k = 0; k < c.length; ++k) {
                        const auto b = static_cast<unsigned char>(part[pos + k]);
                        out += "\\x";
                        out += kHex[b >> 4];
                        out += kHex[b & 15];
                    }
                }
                pos += c.length;
            }
        }
        if (slash == std::string_view::npos)
            break;
        out += '/';
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::string truncateForCp932Bytes(std::string_view utf8, size_t maxBytes)
{
    size_t pos = 0;
    size_t used = 0;
    while (pos < utf8.size()) {
        const size_t length = nextUtf8(utf8, pos).length;
        const size_t encoded = cp932Length(utf8.substr(pos, length));
        if (encoded > maxBytes - used)
            break;
        used += encoded;
        pos += length;
    }
    return std::string(utf8.substr(0, pos));
}

} // namespace ql
