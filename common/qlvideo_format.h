#pragma once
// The ".qlvideo" container: fixed little-endian records and the arithmetic every reader and the
// writer share. A file is: header (436 bytes), one track record (288 bytes) per track, the record
// area (u32 length counting itself, then records), padding, and frame records ("slots") of stride
// bytes from the data offset on. Frames before the trigger live in a ring of slots; frame n's
// slot is computed by qlVideoSlotOfFrame.
//
// The records are byte images of the file: copy them in and out with memcpy. Their i64 fields
// sit at multiples of 8 inside the header, but the 436-byte header itself only has 4-byte
// alignment; declare long-lived copies alignas(8) so that the fields may be bound to references.
// Nothing here allocates or touches files; all functions are pure.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/guid.h"

static_assert(std::endian::native == std::endian::little, "the records are stored as in memory");

// {DCA4CC4C-C1A8-432C-A1A2-3F9FEA3ABF64}
constexpr GUID kqlVideoSignature{0xDCA4CC4Cu, 0xC1A8, 0x432C, {0xA1, 0xA2, 0x3F, 0x9F, 0xEA, 0x3A, 0xBF, 0x64}};
constexpr uint32_t kqlVideoVersion1 = 0x00010000u;
constexpr uint32_t kqlVideoHeaderSize = 436;
constexpr uint32_t kqlVideoTrackRecordSize = 288;
constexpr uint32_t kqlVideoMinDataOffset = 0x10000;
constexpr uint32_t kqlVideoMaxTracks = 16;
// The common block this system writes: an i64 sequence number.
constexpr uint32_t kqlVideoCommonBlockSize = 8;
constexpr uint32_t kqlVideoMetadataRecordType = 2;

#pragma pack(push, 4)
struct qlVideoFileHeader1 {
    GUID signature;
    uint32_t version;
    uint32_t trackCount;
    int64_t frameCount;
    int64_t frameDuration;          // 100-ns units
    char16_t startTimeCode[64];     // empty means "00:00:00:00"
    int64_t preTriggerFrames;       // T: frames held in the ring
    int64_t ringSize;               // R: slots of the ring, 0 = no ring
    int64_t ringStart;              // slot of frame 0 once the ring wrapped; -1 before any write
    int64_t lastRingSlot;           // -1 before any write
    int64_t postTriggerFrames;
    int64_t postTriggerCapacity;    // slots reserved after the ring
    int64_t firstPostTriggerSlot;   // slot of frame T; -1 until written
    int64_t lastPostTriggerSlot;    // -1 until written
    char16_t startTime[32];         // "%04d/%02d/%02d %02d:%02d:%02d", local time
    char16_t triggerTime[32];
    char16_t endTime[32];
    uint32_t commonBlockSize;
    uint32_t stride;
    uint32_t dataOffset;
};

struct qlVideoTrackRecord1 {
    char16_t name[64];              // empty means "Video Track %02d"
    uint8_t reserved[128];          // copied unchanged
    GUID subtype;
    int32_t width;
    int32_t height;                 // negative: rows stored top-down
    int32_t bitsPerPixel;
    uint32_t bytes;                 // bytes of this track in each frame record
};
#pragma pack(pop)

static_assert(sizeof(qlVideoFileHeader1) == kqlVideoHeaderSize);
static_assert(offsetof(qlVideoFileHeader1, startTimeCode) == 40);
static_assert(offsetof(qlVideoFileHeader1, preTriggerFrames) == 168);
static_assert(offsetof(qlVideoFileHeader1, startTime) == 232);
static_assert(offsetof(qlVideoFileHeader1, commonBlockSize) == 424);
static_assert(sizeof(qlVideoTrackRecord1) == kqlVideoTrackRecordSize);
static_assert(offsetof(qlVideoTrackRecord1, subtype) == 256);

// Slot of frame n, or -1 when n is outside [0, frame count) or the ring fields cannot place it
// (T > 0 with R <= 0, a ring start outside the ring, no first post-trigger slot). Files that
// qlVideoCheckHeader accepts never answer -1 for a frame in range.
int64_t qlVideoSlotOfFrame(const qlVideoFileHeader1& header, int64_t n);

// Why a header cannot be read, or nullptr when it can: signature, version, track count (1 to
// kqlVideoMaxTracks), frame count and duration (both positive, their product at most
// ql::kMaxMediaLength, so n x frame duration never overflows for 0 <= n <= frame count), stride,
// data offset, common block, terminated texts, and ring fields that place every frame
// (T <= frame count; T > 0 needs 0 < T <= R and a ring start inside the ring; frames after T need
// a first post-trigger slot). Every reader of the format (the reader, and through it the source
// filter, the movie library and the editing tools) goes through this check.
const char* qlVideoCheckHeader(const qlVideoFileHeader1& header);
// The same for what needs the track records and the file: the common block and the tracks'
// bytes (trackBytes = their sum) fit the stride, and frame 0's common block and tracks lie inside
// a file of fileSize bytes. Later frames may lie beyond its end: a file cut short is read up to
// its cut. Call only for a header that qlVideoCheckHeader accepted.
const char* qlVideoCheckSlots(const qlVideoFileHeader1& header, uint64_t trackBytes, uint64_t fileSize);
// File offset of frame n's record; false when the slot cannot be placed or the record's end
// is no file offset (beyond INT64_MAX).
bool qlVideoFrameOffset(const qlVideoFileHeader1& header, int64_t n, uint64_t* offset);
// Whether the records (recordBytes = common block + track bytes) of every frame first..last lie
// inside a file of fileSize bytes; false for a range outside 0..frame count - 1. Call only for a
// header that qlVideoCheckHeader accepted.
bool qlVideoHoldsFrames(const qlVideoFileHeader1& header, uint64_t recordBytes, uint64_t fileSize, int64_t first,
                        int64_t last);

// Layout of a new file: stride = common block + track bytes, and data offset = header + tracks
// + record area (4 + metadata record), raised to kqlVideoMinDataOffset; both rounded up to the
// sector. 0 when the result does not fit in 32 bits.
uint32_t qlVideoStrideFor(uint64_t commonAndTrackBytes, uint32_t sectorSize);
uint32_t qlVideoDataOffsetFor(uint32_t trackCount, uint64_t metadataRecordSize, uint32_t sectorSize);
// value rounded up to a multiple of unit (unit > 0); no overflow check.
constexpr uint64_t qlVideoRoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Text fields: units counts the field's char16_t elements, terminator included.
bool qlVideoFieldIsTerminated(const char16_t* field, size_t units);
std::u16string qlVideoFieldText(const char16_t* field, size_t units);
// Stores at most units - 1 units (never half a surrogate pair) and zero-fills the rest.
void qlVideoSetFieldText(char16_t* field, size_t units, std::u16string_view text);

// The current local time as the header's time fields hold it.
std::u16string qlVideoLocalTimeText();
