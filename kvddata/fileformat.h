#pragma once
// Internal helpers of the tracking file readers and writers: "key, value" lines, locale-free
// numbers in the forms the files use, GUID text and fixed-size text fields. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guid.h"
#include "platform/base/wintypes.h"
#include "platform/text/ascii.h"

namespace kvd {

struct KeyValue {
    std::string_view key;   // text before the first comma, blanks included
    std::string_view value; // after that comma and any commas and blanks that follow it
};
// A line without a comma is all key with an empty value.
KeyValue splitKeyValue(std::string_view line);

// True when key equals one of the names (ASCII case ignored).
bool keyIs(std::string_view key, std::string_view name);
bool keyIs(std::string_view key, std::string_view name, std::string_view otherName);

// The leading decimal integer (blanks and sign allowed before it), 0 when there is none;
// clamped to the type's range.
int32_t readInt(std::string_view text);
int64_t readInt64(std::string_view text);
// The leading real number, 0 when there is none. "nan" and "inf" (any case, also the old
// "1.#QNAN" / "1.#INF" forms) read as NaN and infinity, so that an unset value survives a round trip.
double readReal(std::string_view text);
// The same as a prefix: false when the text does not start with a number; used = characters read.
bool readRealPrefix(std::string_view text, double& value, size_t& used);
bool readBool(std::string_view text);
// Colours are written as signed decimals; the low 32 bits of the number are the colour.
COLORREF readColor(std::string_view text);
// 36 characters with or without braces, any case; blanks around it are ignored.
std::optional<GUID> readGuid(std::string_view text);

// "%d"
std::string formatInt(int64_t value);
// "%f" / "%lf": six decimals; NaN and infinities as "nan", "inf", "-inf".
std::string formatReal(double value);
// "%5d": right-aligned in five columns.
std::string formatFrame(int32_t frame);
// Lower case, 36 characters, no braces.
std::string formatGuid(const GUID& id);

// A text cut to a fixed field of `bytes` bytes including the terminator, counting the bytes it
// takes in the files' code page and never splitting a character.
std::string cutText(std::string_view text, size_t bytes);

// Paths are at most 259 characters; a longer path is refused rather than cut, as a cut path would
// name another file.
bool pathFits(std::string_view path);

// Full-width ASCII forms and the ideographic space become their ASCII forms, letters lower case.
std::string toHalfWidthLower(std::string_view text);

// Reports text to the debugger output only.
void debugReport(std::string_view text);
// The report of a key a record refuses: entry + " '" + key + "' が見つかりました。無視します。" CR LF,
// entry being for example "未定義の線分 エントリ".
void reportUnknownKey(std::string_view entry, std::string_view key);

} // namespace kvd
