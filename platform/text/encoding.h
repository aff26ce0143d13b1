#pragma once
// Text conversions. Strings in memory are UTF-8 (this build's "ANSI code page"); wide strings are
// UTF-16 in char16_t (wchar_t is 32-bit here and never used for file or interface text).
// Text files shared with the suite's Windows installations follow the legacy rule (below):
// read = CP932 unless the bytes show UTF-8 that CP932 cannot explain; write = CP932, or what the
// file was read as when it is rewritten.
// All functions are pure and may be called from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace ql {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
QLP_API bool isValidUtf8(std::string_view bytes);

// Paths on Linux are bytes, and a name from a card or an archive written on Windows is CP932, not
// UTF-8; such a path must go through wide strings, BSTRs and wide buffers and come back byte for
// byte. So each byte (0x80-0xFF) of an ill-formed input sequence becomes the lone low surrogate
// U+DC80-U+DCFF (0xDC00 + the byte), and utf16ToUtf8 turns exactly those back into the byte;
// other lone surrogates become U+FFFD. A path is shown to people through displayPath, never by
// handing such UTF-16 to a widget.
QLP_API std::u16string utf8ToUtf16(std::string_view utf8);
QLP_API std::string utf16ToUtf8(std::u16string_view utf16);

// CP932 (Windows Shift_JIS, with the NEC and IBM extensions) through glibc iconv.
// Decoding: nullopt when the bytes are not valid CP932 (a byte or pair without a mapping, or a lead
// byte cut off at the end). Encoding: characters that CP932 cannot hold become '?', and so does each
// invalid UTF-8 sequence of the input.
QLP_API std::optional<std::string> cp932ToUtf8(std::string_view cp932);
QLP_API std::string utf8ToCp932(std::string_view utf8);
// CP932 texts that are the same characters, single-byte letters compared ignoring ASCII case: a
// lead byte takes its trail byte (which may be an ASCII letter) with it, and the pair compares exactly.
QLP_API bool equalsCp932IgnoringAsciiCase(std::string_view a, std::string_view b);

// The legacy-text rule. Windows writes these files in CP932, whose half-width katakana pairs
// (D0 BD, D6 BC) are also valid UTF-8, so validity alone proves nothing. The bytes are UTF-8 only
// on evidence CP932 cannot explain: a UTF-8 byte-order mark, a valid UTF-8 text that is not valid
// CP932, or one holding a sequence of three or four bytes (kana and kanji as Linux editors write
// them). Everything else, ASCII included, is CP932.
enum class LegacyEncoding { Cp932, Utf8, Utf8WithMark };
QLP_API LegacyEncoding detectLegacyEncoding(std::string_view bytes);
// Decoding never fails: bytes that are neither UTF-8 nor CP932 are decoded as CP932 with each
// invalid byte or pair turned into U+FFFD, so a damaged byte loses one character, not the line.
// A UTF-8 byte-order mark at the start is dropped (and UTF-8 after it is read leniently).
QLP_API std::string decodeLegacyText(std::string_view bytes);
QLP_API std::string decodeLegacyText(std::string_view bytes, LegacyEncoding encoding);
// CP932 (new files), or the encoding a file was read as, so that rewriting an unchanged text
// gives back its bytes: UTF-8 stays UTF-8 (with its mark), which also keeps text CP932 lacks.
QLP_API std::string encodeLegacyText(std::string_view utf8);
QLP_API std::string encodeLegacyText(std::string_view utf8, LegacyEncoding encoding);

// A path (or a name) to show to people, as UTF-8: each '/'-separated part that is UTF-8 as it
// is, one that is not UTF-8 decoded as CP932 where it decodes, else with each byte that is not
// part of a UTF-8 character written as "\xNN".
QLP_API std::string displayPath(std::string_view path);

// The longest prefix of utf8 whose encoding (CP932 for the Cp932 variant, else UTF-8) fits in
// maxBytes, cut at a character boundary. Fixed-size text fields count encoded bytes. The result is
// still UTF-8; an invalid input sequence counts as one character (one '?' in CP932).
QLP_API std::string truncateUtf8ToBytes(std::string_view utf8, size_t maxBytes);
QLP_API std::string truncateForCp932Bytes(std::string_view utf8, size_t maxBytes);
// The longest prefix of at most maxUnits UTF-16 units that does not split a surrogate pair.
QLP_API std::u16string truncateUtf16ToUnits(std::u16string_view text, size_t maxUnits);

} // namespace ql
