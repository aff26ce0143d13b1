/*
 * Reads the header of a FITS-style file as whole 80-byte cards up to the END card, then answers
 * keyword lookups from it. ReadFITSHeader fills a cFITSHeaderBlock once. Every lookup then goes
 * through ValueField, which finds the first card with the keyword and returns what follows its
 * "=". HeaderValue cuts that text at an unquoted "/", HeaderText unquotes a string, and the
 * integer getters convert HeaderValue's text.
 */
#include "spectrumstore/fits_header.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/files.h"
#include "platform/text/numbers.h"

namespace {

bool isEndCard(std::string_view card)
{
    // An END card is "END" followed only by spaces through all 80 bytes, so "ENDX" or "END  x"
    // does not end the header.
    return card.substr(0, 3) == "END" && card.find_first_not_of(' ', 3) == std::string_view::npos;
}

} // namespace

bool ReadFITSHeader(cFITSHeaderBlock& block, const std::string& path)
{
    // Reset first, so that every false return leaves an empty block.
    block = cFITSHeaderBlock{};
    ql::File file;
    if (FAILED(file.open(path)))
        return false;
    file.advise(ql::File::Advice::sequential);

    std::vector<char> cards;
    char buffer[kFITSBlockBytes];
    for (uint32_t blockIndex = 0; blockIndex < kFITSMaxHeaderBlocks; ++blockIndex) {
        size_t got = 0;
        if (FAILED(file.readSomeAt(buffer, sizeof buffer, uint64_t(blockIndex) * kFITSBlockBytes, got)))
            return false;
        // Only whole cards are kept; a partial card at the end of a short read is dropped.
        for (size_t at = 0; at + kFITSCardBytes <= got; at += kFITSCardBytes) {
            cards.insert(cards.end(), buffer + at, buffer + at + kFITSCardBytes);
            if (isEndCard({buffer + at, kFITSCardBytes})) {
                block.cardCount = uint32_t(cards.size() / kFITSCardBytes);
                block.size = uint32_t(cards.size());
                // Data starts at the next block boundary after the cards: 36 cards (2880 bytes)
                // give 2880, and 37 cards (2960 bytes) give 5760.
                block.dataOffset = (block.size + kFITSBlockBytes - 1) / kFITSBlockBytes * kFITSBlockBytes;
                block.cards = std::move(cards);
                block.path = path;
                return true;
            }
        }
        if (got < sizeof buffer)
            return false; // the file ends before END
    }
    // Reached only after kFITSMaxHeaderBlocks full blocks without an END card.
    return false;
}

std::string_view TrimCardSpaces(std::string_view text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

namespace {

// What follows the "=" of the first card whose keyword is key; nullopt when no card matches or the
// card has no "=".
std::optional<std::string_view> ValueField(const cFITSHeaderBlock& block, std::string_view key)
{
    for (uint32_t i = 0; i < block.cardCount; ++i) {
        const std::string_view card = block.card(i);
        const size_t equals = card.find('=');
        // Without "=", the whole card is taken as the keyword. A key matching such a card, such as
        // END, stops the search there with nullopt instead of going on to later cards.
        std::string_view keyword = card.substr(0, equals);
        keyword = keyword.substr(0, keyword.find_last_not_of(' ') + 1);
        if (keyword != key)
            continue;
        if (equals == std::string_view::npos)
            return std::nullopt;
        return card.substr(equals + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> HeaderValue(const cFITSHeaderBlock& block, std::string_view key)
{
    const auto field = ValueField(block, key);
    if (!field)
        return std::nullopt;
    // A "/" inside a quoted value is part of the value; '' inside quotes toggles twice.
    const std::string_view rest = *field;
    bool quoted = false;
    size_t end = 0;
    // For " 'a/b' / note", the "/" in 'a/b' is passed over while quoted, the scan stops at the
    // second "/", and trimming gives "'a/b'" with its quotes.
    for (; end < rest.size(); ++end) {
        if (rest[end] == '\'')
            quoted = !quoted;
        else if (rest[end] == '/' && !quoted)
            break;
    }
    return std::string(TrimCardSpaces(rest.substr(0, end)));
}

std::optional<std::string> HeaderText(const cFITSHeaderBlock& block, std::string_view key)
{
    const auto field = ValueField(block, key);
    if (!field)
        return std::nullopt;
    const std::string_view rest = *field;
    const size_t open = rest.find_first_not_of(' ');
    // A value whose first non-space is not a quote is not a string, so HeaderValue's answer
    // stands.
    if (open == std::string_view::npos || rest[open] != '\'')
        return HeaderValue(block, key);
    std::string text;
    for (size_t i = open + 1; i < rest.size(); ++i) {
        if (rest[i] != '\'') {
            text += rest[i];
            continue;
        }
        // A doubled quote stands for one quote: 'it''s' gives it's.
        if (i + 1 < rest.size() && rest[i + 1] == '\'') {
            text += '\'';
            ++i;
            continue;
        }
        // A quote ends the text only when blanks, or a "/" comment holding no quote, follow it;
        // otherwise the card is read as legacy text.
        const size_t next = rest.find_first_not_of(' ', i + 1);
        if (next == std::string_view::npos || (rest[next] == '/' && rest.find('\'', next) == std::string_view::npos))
            return text;
        break;
    }
    // Legacy case: for " 'it's' / c" the scan breaks at the quote before s, and the text runs to
    // the last quote, giving it's.
    const size_t close = rest.rfind('\'');
    if (close == open) // never closed
        return std::string(rest.substr(open + 1, rest.find_last_not_of(' ') - open));
    return std::string(rest.substr(open + 1, close - open - 1));
}

bool GetHeaderValue(const char* key, const cFITSHeaderBlock& block, char* out)
{
    if (!key || !out)
        return false;
    const auto value = HeaderValue(block, key);
    if (!value)
        return false;
    // At most 80 bytes are copied, so out needs 81 with the NUL.
    const size_t n = std::min<size_t>(value->size(), kFITSCardBytes);
    std::memcpy(out, value->data(), n);
    out[n] = '\0';
    return true;
}

std::optional<int32_t> HeaderInt(const cFITSHeaderBlock& block, std::string_view key)
{
    const auto value = HeaderValue(block, key);
    if (!value)
        return std::nullopt;
    // The leading decimal digits, as the cameras' own readers take them: "2.5" is 2, "abc" 0, and
    // a value beyond 32 bits stops at the nearest limit.
    return ql::parseInt(*value).value;
}

int32_t GetNAXIS(const cFITSHeaderBlock& block)
{
    // A missing card gives -1, and so does an empty block, since no card matches.
    return HeaderInt(block, "NAXIS").value_or(-1);
}

int32_t GetNAXISn(const cFITSHeaderBlock& block, int n)
{
    return HeaderInt(block, "NAXIS" + std::to_string(n)).value_or(-1);
}

int32_t GetBITPIX(const cFITSHeaderBlock& block)
{
    return HeaderInt(block, "BITPIX").value_or(-1);
}
