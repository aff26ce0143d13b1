#pragma once
// FITS header cards: 80-byte cards from the start of a file up to the "END" card, read whole into a
// block, searched by keyword. Shared by the detector files and the QLSPE files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t kFITSCardBytes = 80;
constexpr uint32_t kFITSBlockBytes = 2880;
// A header longer than this is not one we read: detector headers use one or two blocks.
constexpr uint32_t kFITSMaxHeaderBlocks = 1000;

struct cFITSHeaderBlock {
    std::vector<char> cards; // every card including END, as in the file
    uint32_t size = 0;       // cards.size()
    uint32_t cardCount = 0;  // including END
    uint32_t dataOffset = 0; // whole 2880-byte blocks holding the cards
    std::string path;

    bool empty() const { return cardCount == 0; }
    std::string_view card(uint32_t index) const
    {
        return {cards.data() + size_t(index) * kFITSCardBytes, kFITSCardBytes};
    }
};

// Fills block from the file's header. False (and an empty block) when the file cannot be read, ends
// before the END card, or the header is longer than kFITSMaxHeaderBlocks.
bool ReadFITSHeader(cFITSHeaderBlock& block, const std::string& path);

// The value of the first card whose keyword is key (exact, trailing spaces ignored): the text after
// the first "=" up to the first "/" outside single quotes, or to the card's end, trimmed of spaces;
// quotes stay. nullopt when no card matches or the card has no "=".
std::optional<std::string> HeaderValue(const cFITSHeaderBlock& block, std::string_view key);
// The text of the key's string value: between its quotes, '' standing for one quote. A card
// whose closing quote is followed by more than blanks and a comment without quotes was written
// before inner quotes were doubled: its text then runs to the card's last quote. A value without
// quotes is answered as HeaderValue answers it. nullopt as for HeaderValue.
std::optional<std::string> HeaderText(const cFITSHeaderBlock& block, std::string_view key);
// The same into out (at least 81 bytes, NUL-terminated); false when not found or an argument is null.
bool GetHeaderValue(const char* key, const cFITSHeaderBlock& block, char* out);

// text without leading and trailing spaces (card values are padded with spaces only).
std::string_view TrimCardSpaces(std::string_view text);

// The key's value converted as decimal text to a 32-bit integer ("2.5" gives 2, "abc" 0, beyond the
// range the nearest limit); nullopt only when the card is missing.
std::optional<int32_t> HeaderInt(const cFITSHeaderBlock& block, std::string_view key);
// -1 when the block is empty or the card is missing.
int32_t GetNAXIS(const cFITSHeaderBlock& block);
int32_t GetNAXISn(const cFITSHeaderBlock& block, int n);
int32_t GetBITPIX(const cFITSHeaderBlock& block);
