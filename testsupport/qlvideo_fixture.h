#pragma once
// ".qlvideo" files for tests, packed byte by byte from the documented offsets. It shares no code
// with the reader or the writer, so it checks their record layouts and can make the files that
// the writer never makes: damaged headers, strides not rounded to a sector, top-down and
// more-than-8-bit tracks, unknown records and every metadata item type, damaged items.
//
// Each stored frame carries its number (encodeFrame), so a read can be checked exactly; tests that
// store pictures give their own track content instead (trackContent).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qltest {

// Byte offsets of the container's fields.
namespace qlv {
constexpr size_t kHeaderSize = 436;
constexpr size_t kTrackSize = 288;
constexpr size_t kVersion = 16;
constexpr size_t kTrackCount = 20;
constexpr size_t kFrameCount = 24;
constexpr size_t kFrameDuration = 32;
constexpr size_t kStartTimeCode = 40;   // 64 units
constexpr size_t kPreTrigger = 168;
constexpr size_t kRingSize = 176;
constexpr size_t kRingStart = 184;
constexpr size_t kLastRingSlot = 192;
constexpr size_t kPostFrames = 200;
constexpr size_t kPostCapacity = 208;
constexpr size_t kFirstPostSlot = 216;
constexpr size_t kLastPostSlot = 224;
constexpr size_t kStartTime = 232;      // 32 units
constexpr size_t kTriggerTime = 296;    // 32 units
constexpr size_t kEndTime = 360;        // 32 units
constexpr size_t kCommonBlock = 424;
constexpr size_t kStride = 428;
constexpr size_t kDataOffset = 432;
// Within a track record.
constexpr size_t kTrackName = 0;        // 64 units
constexpr size_t kTrackReserved = 128;
constexpr size_t kTrackSubtype = 256;
constexpr size_t kTrackWidth = 272;
constexpr size_t kTrackHeight = 276;
constexpr size_t kTrackBits = 280;
constexpr size_t kTrackBytes = 284;
} // namespace qlv

void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value);
uint32_t get32(const std::vector<uint8_t>& bytes, size_t offset);
int64_t get64(const std::vector<uint8_t>& bytes, size_t offset);
// Writes text and a terminator into a field of `units` UTF-16 units; with terminate false the
// field is filled to its end with the text repeated and no terminator.
void putText(std::vector<uint8_t>& bytes, size_t offset, size_t units, const std::u16string& text,
             bool terminate = true);

struct QlvTrack {
    std::u16string name{};
    uint32_t bytes = 32;
    int32_t width = 8;
    int32_t height = 4;
    int32_t bitsPerPixel = 8;
    std::array<uint8_t, 16> subtype{};
    uint8_t reservedFill = 0; // the 128 uninterpreted bytes
};

// One metadata item. Types 1..6 are packed with their documented size; other types as a bare
// 24-byte item. declaredSize replaces the size written into the item (not the bytes packed).
struct QlvItem {
    uint32_t type = 1;
    std::string name{};
    int32_t intValue = 0;
    double doubleValue = 0;
    std::u16string text{};
    bool terminated = true; // false: the name (types 1, 2) or the text (3..6) fills its field
    std::optional<uint32_t> declaredSize{};
};

struct QlvFixture {
    bool validSignature = true;
    uint32_t version = 0x00010000;
    std::optional<uint32_t> trackCount; // default: tracks.size()
    int64_t frameCount = 3;
    int64_t frameDuration = 333333;
    std::u16string startTimeCode;
    int64_t preTriggerFrames = 0;  // T
    int64_t ringSize = 0;          // R
    int64_t ringStart = 0;
    std::optional<int64_t> firstPostTriggerSlot; // default: T
    std::u16string startTime, triggerTime, endTime;
    uint32_t commonBlockSize = 8;
    uint32_t stride = 0;           // 0: common block + track bytes, not rounded
    uint32_t dataOffset = 0x10000;
    std::vector<QlvTrack> tracks{QlvTrack{}};

    bool metadataRecord = true;    // a type-2 record holding items (size 8 when empty)
    std::vector<QlvItem> items;
    std::vector<std::vector<uint8_t>> recordsBefore; // raw records placed before the metadata
    std::optional<uint32_t> recordAreaLength;        // replaces the computed length
    std::optional<uint64_t> fileSize;                // cut or extend the file
    // Fills track `track`'s bytes of stored frame n (file order); empty: encodeFrame. The common
    // block always holds encodeFrame with track 0xFFFF.
    std::function<void(uint8_t* data, size_t bytes, int64_t n, uint32_t track)> trackContent;

    uint32_t effectiveStride() const;
    // The slot of frame n by the documented formula.
    int64_t slotOf(int64_t n) const;
    // Offset of the record area (after the track records).
    size_t recordAreaOffset() const;
    std::vector<uint8_t> build() const;
    // False when the file cannot be written.
    bool writeTo(const std::string& path) const;
};

// Writes a complete file from bytes; false on any failure.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Fills bytes with frame's number mixed with a pattern of (track, position). Tracks here are raw
// byte blocks whose size need not match a picture, and every byte is checked, so a block read from
// a shifted offset or another track is caught; frame_number.h's cells would miss both.
void encodeFrame(uint8_t* data, size_t bytes, int64_t frame, uint32_t track);
// The frame number the bytes carry, or -1 when they match no frame of that track.
int64_t decodeFrame(const uint8_t* data, size_t bytes, uint32_t track);

} // namespace qltest
