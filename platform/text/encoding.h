#pragma once
// Text conversions. Strings in memory are UTF-8 (this build's "ANSI code page"); wide strings are
// UTF-16 in char16_t (wchar_t is 32-bit here and never used for file or interface text).
// Text files shared with the suite's Windows installations follow the legacy rule:
// read = UTF-8 when the bytes are valid UTF-8, else CP932; write = CP932.
// All functions are pure and may be called from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace ql {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
QLP_API bool isValidUtf8(std::string_view bytes);

// Invalid input sequences become U+FFFD (one per maximal ill-formed subsequence, so that a cut
// multi-byte character costs one replacement, not one per byte). Lone surrogates count as invalid.
QLP_API std::u16string utf8ToUtf16(std::string_view utf8);
QLP_API std::string utf16ToUtf8(std::u16string_view utf16);

// CP932 (Windows Shift_JIS, with the NEC and IBM extensions) through glibc iconv.
// Decoding: nullopt when the bytes are not valid CP932 (a byte or pair without a mapping, or a lead
// byte cut off at the end). Encoding: characters that CP932 cannot hold become '?', and so does each
// invalid UTF-8 sequence of the input.
QLP_API std::optional<std::string> cp932ToUtf8(std::string_view cp932);
QLP_API std::string utf8ToCp932(std::string_view utf8);

// The legacy-text rule. Decoding never fails: bytes that are neither UTF-8 nor CP932 are decoded
// as CP932 with each invalid byte or pair turned into U+FFFD, so a damaged byte loses one
// character, not the line. A UTF-8 byte-order mark at the start is dropped.
QLP_API std::string decodeLegacyText(std::string_view bytes);
QLP_API std::string encodeLegacyText(std::string_view utf8);

// The longest prefix of utf8 whose encoding (CP932 for the Cp932 variant, else UTF-8) fits in
// maxBytes, cut at a character boundary. Fixed-size text fields count encoded bytes. The result is
// still UTF-8; an invalid input sequence counts as one character (one '?' in CP932).
QLP_API std::string truncateUtf8ToBytes(std::string_view utf8, size_t maxBytes);
QLP_API std::string truncateForCp932Bytes(std::string_view utf8, size_t maxBytes);
// The longest prefix of at most maxUnits UTF-16 units that does not split a surrogate pair.
QLP_API std::u16string truncateUtf16ToUnits(std::u16string_view text, size_t maxUnits);

} // namespace ql
