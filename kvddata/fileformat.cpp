/*
 * Implements the line, number and text helpers of the tracking file readers and writers, mostly as
 * thin wrappers over the platform text library. The code added here covers the special real number
 * forms, blank trimming, frame padding, the full-width fold and the unknown-key report. No
 * function keeps state; each works on its arguments alone.
 */
#include "kvddata/fileformat.h"

#include <cmath>
#include <limits>

#include "kvddata/kvdtypes.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/transaction.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"

namespace kvd {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

KeyValue splitKeyValue(std::string_view line)
{
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos)
        return {line, {}};
    size_t start = comma + 1;
    // Extra commas are skipped as well as blanks, so "Min,, 3" gives the value "3". The key keeps
    // its own trailing blanks: "Name ,x" gives the key "Name ".
    while (start < line.size() && (line[start] == ',' || isBlank(line[start])))
        ++start;
    return {line.substr(0, comma), line.substr(start)};
}

bool keyIs(std::string_view key, std::string_view name)
{
    return ql::equalsIgnoringAsciiCase(key, name);
}

bool keyIs(std::string_view key, std::string_view name, std::string_view otherName)
{
    return ql::equalsIgnoringAsciiCase(key, name) || ql::equalsIgnoringAsciiCase(key, otherName);
}

int32_t readInt(std::string_view text)
{
    return ql::parseInt(text).value;
}

int64_t readInt64(std::string_view text)
{
    return ql::parseInt64(text).value;
}

bool readRealPrefix(std::string_view text, double& value, size_t& used)
{
    size_t i = 0;
    // Leading blanks and line ends are skipped before the sign, and used counts them.
    while (i < text.size() && (isBlank(text[i]) || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    size_t j = i;
    // The sign is read here only for the special words; the library parse below is given the whole
    // text again.
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
        negative = text[j] == '-';
        ++j;
    }
    const std::string_view rest = text.substr(j);
    const double inf = std::numeric_limits<double>::infinity();
    if (ql::startsWithIgnoringAsciiCase(rest, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
        // A sign does not change NaN, but it is counted: "-nan" gives used = 4.
        used = j + 3;
        return true;
    }
    if (ql::startsWithIgnoringAsciiCase(rest, "inf")) {
        value = negative ? -inf : inf;
        // "infinity" takes eight letters and "inf" three, so "-Infinity" gives used = 9.
        used = j + (ql::startsWithIgnoringAsciiCase(rest, "infinity") ? 8 : 3);
        return true;
    }
    // This parses from the start of text, not from rest, so parsed.used counts from the same start
    // as the used values above.
    const auto parsed = ql::parseDouble(text);
    if (!parsed.parsed)
        return false;
    value = parsed.value;
    used = parsed.used;
    // The forms "1.#QNAN0", "1.#IND00" and "1.#INF00" of older runtimes.
    const std::string_view after = text.substr(parsed.used);
    // A '#' right after the parsed number marks the old forms: "-1.#INF00" becomes minus infinity.
    // The characters up to the next comma or blank are added to used.
    if (!after.empty() && after[0] == '#') {
        size_t k = 1;
        if (ql::startsWithIgnoringAsciiCase(after, "#INF")) {
            value = negative ? -inf : inf;
        } else if (ql::startsWithIgnoringAsciiCase(after, "#QNAN") || ql::startsWithIgnoringAsciiCase(after, "#IND")
                   || ql::startsWithIgnoringAsciiCase(after, "#SNAN")) {
            value = std::numeric_limits<double>::quiet_NaN();
        } else {
            // Any other '#' text leaves the parsed number and its length as they are.
            return true;
        }
        while (k < after.size() && after[k] != ',' && !isBlank(after[k]))
            ++k;
        used += k;
    }
    return true;
}

double readReal(std::string_view text)
{
    double value = 0.0;
    size_t used = 0;
    // A text that does not start with a number, including an empty one, gives 0.
    return readRealPrefix(text, value, used) ? value : 0.0;
}

bool readBool(std::string_view text)
{
    // Any nonzero leading integer is true. "0.5" and "abc" are false, because both read as 0.
    return readInt64(text) != 0;
}

COLORREF readColor(std::string_view text)
{
    // Going through uint64_t keeps the low bits of a negative number: "-1" gives 0xFFFFFFFF.
    return static_cast<COLORREF>(static_cast<uint64_t>(readInt64(text)));
}

std::optional<GUID> readGuid(std::string_view text)
{
    // Only spaces and tabs are trimmed; other characters around the GUID make the parse fail.
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return ql::guidFromString(text);
}

std::string formatInt(int64_t value)
{
    return ql::formatInt(value);
}

std::string formatReal(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    return ql::formatFixed(value, 6);
}

std::string formatFrame(int32_t frame)
{
    std::string text = ql::formatInt(frame);
    // Numbers are padded on the left to five columns, and longer ones stay whole: 42 gives "
    // 42", and 123456 keeps its six characters.
    if (text.size() < 5)
        text.insert(0, 5 - text.size(), ' ');
    return text;
}

std::string formatGuid(const GUID& id)
{
    return ql::guidToPlainString(id);
}

std::string cutText(std::string_view text, size_t bytes)
{
    // bytes includes the terminator, so the text may take bytes - 1 bytes. Zero bytes leave no
    // room, so the result is empty.
    return bytes == 0 ? std::string() : ql::truncateForCp932Bytes(text, bytes - 1);
}

bool pathFits(std::string_view path)
{
    // Characters as the suite counts them (UTF-16 units), not bytes: a Japanese path takes three
    // bytes a character here.
    return path.size() < kPathBytes || ql::utf8ToUtf16(path).size() <= ql::kMaxPathCharacters;
}

std::string toHalfWidthLower(std::string_view text)
{
    const std::u16string wide = ql::utf8ToUtf16(text);
    std::u16string out;
    out.reserve(wide.size());
    for (char16_t c : wide) {
        // Full-width forms U+FF01 to U+FF5E move by a fixed offset onto ASCII 0x21 to 0x7E. For
        // example, full-width 'A' (U+FF21) becomes 'A' and then 'a'.
        if (c >= 0xFF01 && c <= 0xFF5E)
            c = char16_t(c - 0xFF01 + 0x21);
        else if (c == 0x3000)
            c = u' ';
        out.push_back(ql::asciiLower(c));
    }
    return ql::utf16ToUtf8(out);
}

void debugReport(std::string_view text)
{
    ql::outputDebugString(text);
}

void reportUnknownKey(std::string_view entry, std::string_view key)
{
    std::string text(entry);
    text += " '";
    text += key;
    text += "' が見つかりました。無視します。\r\n";
    ql::outputDebugString(text);
}

} // namespace kvd
