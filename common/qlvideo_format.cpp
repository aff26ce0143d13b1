/*
 * Computes where each frame's record sits in a .qlvideo file, and checks headers before any reader
 * relies on them. qlVideoCheckHeader validates the header alone, and qlVideoCheckSlots then adds
 * the tracks' byte total and the file size. Once a header passes, qlVideoSlotOfFrame,
 * qlVideoFrameOffset and qlVideoHoldsFrames map frames to slots and to byte offsets. The layout
 * helpers size a new file, and the text helpers move the fixed UTF-16 header fields in and out.
 * Every function works only on its arguments.
 */
#include "common/qlvideo_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/base/intmath.h"
#include "platform/text/encoding.h"

namespace {

// Takes the element count from the array type, so each header field is checked over its full
// declared length.
template <size_t N>
bool terminated(const char16_t (&field)[N])
{
    return qlVideoFieldIsTerminated(field, N);
}

} // namespace

int64_t qlVideoSlotOfFrame(const qlVideoFileHeader1& h, int64_t n)
{
    if (n < 0 || n >= h.frameCount)
        return -1;
    const int64_t t = h.preTriggerFrames;
    // Frames from T on are post-trigger frames, stored one after another from the first
    // post-trigger slot.
    if (n >= t) {
        if (h.firstPostTriggerSlot < 0)
            return -1;
        const int64_t k = n - t;
        // The test is written this way round so that firstPostTriggerSlot + k is never formed when
        // it would overflow int64.
        if (h.firstPostTriggerSlot > INT64_MAX - k)
            return -1;
        return h.firstPostTriggerSlot + k;
    }
    // Example: with r = 10 and ringStart = 7, frame 1 goes to slot 8, and frame 5 goes to slot 5 -
    // 3 = 2 (since 5 >= 3), the same as (n + 7) mod 10.
    const int64_t r = h.ringSize;
    if (r <= 0 || n >= r || h.ringStart < 0 || h.ringStart >= r)
        return -1;
    // (n + ringStart) mod r, kept inside 64 bits.
    return n >= r - h.ringStart ? n - (r - h.ringStart) : n + h.ringStart;
}

const char* qlVideoCheckHeader(const qlVideoFileHeader1& h)
{
    if (!(h.signature == kqlVideoSignature))
        return "not a .qlvideo file (signature)";
    if (h.version != kqlVideoVersion1)
        return "unsupported version";
    if (h.trackCount == 0 || h.trackCount > kqlVideoMaxTracks)
        return "track count out of range";
    if (h.frameCount <= 0)
        return "no frames";
    // Tested before the next check divides by frameDuration.
    if (h.frameDuration <= 0)
        return "frame duration not positive";
    // Comparing against the quotient avoids forming frameCount x frameDuration, which could
    // overflow int64.
    if (h.frameCount > ql::kMaxMediaLength / h.frameDuration)
        return "frame count x frame duration beyond the time range";
    // A zero stride would also make the division in qlVideoCheckSlots undefined.
    if (h.stride == 0)
        return "stride is 0";
    if (h.dataOffset < kqlVideoMinDataOffset)
        return "data offset below 0x10000";
    if (h.commonBlockSize > h.stride)
        return "common block larger than the stride";
    if (!terminated(h.startTimeCode) || !terminated(h.startTime) || !terminated(h.triggerTime) ||
        !terminated(h.endTime))
        return "unterminated text in the header";
    const int64_t t = h.preTriggerFrames;
    if (t < 0 || t > h.frameCount)
        return "pre-trigger frame count out of range";
    // Ring fields matter only when frames precede the trigger; with T = 0, a ring size of 0 is
    // accepted.
    if (t > 0) {
        if (h.ringSize <= 0)
            return "pre-trigger frames without a ring";
        if (t > h.ringSize)
            return "more pre-trigger frames than ring slots";
        if (h.ringStart < 0 || h.ringStart >= h.ringSize)
            return "ring start outside the ring";
    }
    if (h.frameCount > t && h.firstPostTriggerSlot < 0)
        return "post-trigger frames without a first slot";
    return nullptr;
}

const char* qlVideoCheckSlots(const qlVideoFileHeader1& h, uint64_t trackBytes, uint64_t fileSize)
{
    // Two comparisons are used so that commonBlockSize + trackBytes is never formed and cannot
    // wrap; the subtraction is safe because the first test already holds.
    if (trackBytes > h.stride || h.commonBlockSize > h.stride - trackBytes)
        return "track bytes exceed the stride";
    if (h.dataOffset > fileSize)
        return "data offset beyond the end of the file";
    // Only frame 0 must be there: every reader starts with it, and a file that holds it bounds
    // the frame buffers by its own size. Later frames may be missing (a copy cut short).
    const uint64_t recordBytes = h.commonBlockSize + trackBytes;
    // This cannot wrap, because dataOffset <= fileSize was checked just above.
    const uint64_t available = fileSize - h.dataOffset;
    const int64_t slot = qlVideoSlotOfFrame(h, 0);
    // Dividing the space left after one record by the stride gives the highest slot whose record
    // still ends inside the file. Example: stride 4096, record 3008 and 10000 bytes available give
    // (10000 - 3008) / 4096 = 1, so slot 1 fits and slot 2 (8192 + 3008 > 10000) does not.
    if (slot < 0 || recordBytes > available || static_cast<uint64_t>(slot) > (available - recordBytes) / h.stride)
        return "frame 0 beyond the end of the file";
    return nullptr;
}

bool qlVideoFrameOffset(const qlVideoFileHeader1& h, int64_t n, uint64_t* offset)
{
    const int64_t slot = qlVideoSlotOfFrame(h, n);
    uint64_t at = 0;
    // The last test keeps at + stride, the end of the slot, within INT64_MAX.
    if (slot < 0 || !ql::checkedMul(static_cast<uint64_t>(slot), uint64_t{h.stride}, &at) ||
        !ql::checkedAdd(at, uint64_t{h.dataOffset}, &at) || at > uint64_t{INT64_MAX} - h.stride)
        return false;
    *offset = at;
    return true;
}

bool qlVideoHoldsFrames(const qlVideoFileHeader1& h, uint64_t recordBytes, uint64_t fileSize, int64_t first,
                        int64_t last)
{
    if (first < 0 || first > last || last >= h.frameCount)
        return false;
    // The record furthest into the file: the last post-trigger frame's, or the ring's last slot
    // when the range's ring frames wrap round it, else its last ring frame's.
    const int64_t t = h.preTriggerFrames;
    int64_t furthest = -1;
    // Post-trigger slots grow with n, so only the last frame counts there. Ring frames may wrap,
    // so the first and last ring frames of the range are compared. Example: R = 10 and ringStart 7
    // put frames 0..5 in slots 7, 8, 9, 0, 1, 2; b = 2 < a = 7, so the furthest slot is 9.
    if (first < t) {
        const int64_t a = qlVideoSlotOfFrame(h, first);
        const int64_t b = qlVideoSlotOfFrame(h, std::min(last, t - 1));
        furthest = b >= a ? b : h.ringSize - 1;
    }
    if (last >= t)
        furthest = std::max(furthest, qlVideoSlotOfFrame(h, last));
    uint64_t at = 0;
    // at <= fileSize is tested first so that fileSize - at cannot wrap.
    return furthest >= 0 && ql::checkedMul(static_cast<uint64_t>(furthest), uint64_t{h.stride}, &at) &&
           ql::checkedAdd(at, uint64_t{h.dataOffset}, &at) && at <= fileSize && recordBytes <= fileSize - at;
}

uint32_t qlVideoStrideFor(uint64_t commonAndTrackBytes, uint32_t sectorSize)
{
    // Capping at UINT32_MAX first keeps value + sectorSize - 1 inside 64 bits in qlVideoRoundUp.
    if (sectorSize == 0 || commonAndTrackBytes == 0 || commonAndTrackBytes > UINT32_MAX)
        return 0;
    // Example: 3008 bytes on 512-byte sectors give a stride of 3072.
    const uint64_t stride = qlVideoRoundUp(commonAndTrackBytes, sectorSize);
    return stride > UINT32_MAX ? 0 : static_cast<uint32_t>(stride);
}

uint32_t qlVideoDataOffsetFor(uint32_t trackCount, uint64_t metadataRecordSize, uint32_t sectorSize)
{
    if (sectorSize == 0 || metadataRecordSize > UINT32_MAX)
        return 0;
    // The 4 is the record area's u32 length. Example: two tracks and a 100-byte metadata record
    // give 436 + 576 + 4 + 100 = 1116, which is raised to 0x10000; 512- or 4096-byte sectors leave
    // that unchanged.
    uint64_t offset = uint64_t{kqlVideoHeaderSize} + uint64_t{kqlVideoTrackRecordSize} * trackCount +
                      4 + metadataRecordSize;
    if (offset < kqlVideoMinDataOffset)
        offset = kqlVideoMinDataOffset;
    offset = qlVideoRoundUp(offset, sectorSize);
    return offset > UINT32_MAX ? 0 : static_cast<uint32_t>(offset);
}

bool qlVideoFieldIsTerminated(const char16_t* field, size_t units)
{
    // True only when a zero unit appears within the first units elements; a field filled to its
    // end has no terminator.
    for (size_t i = 0; i < units; ++i) {
        if (field[i] == 0)
            return true;
    }
    return false;
}

std::u16string qlVideoFieldText(const char16_t* field, size_t units)
{
    size_t n = 0;
    // Stops at the first zero or at units, so an unterminated field still yields at most units
    // characters.
    while (n < units && field[n] != 0)
        ++n;
    return std::u16string(field, n);
}

void qlVideoSetFieldText(char16_t* field, size_t units, std::u16string_view text)
{
    if (units == 0)
        return;
    // Leaving one unit free guarantees a terminator: the memset writes it and zero-fills the
    // padding, so no earlier content survives.
    const std::u16string cut = ql::truncateUtf16ToUnits(text, units - 1);
    std::memset(field, 0, units * sizeof(char16_t));
    std::memcpy(field, cut.data(), cut.size() * sizeof(char16_t));
}

std::u16string qlVideoLocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failed conversion yields an empty text rather than an unformatted one.
    if (!localtime_r(&now, &local))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // The formatted text holds only ASCII digits and separators, so widening each byte gives the
    // same characters in UTF-16.
    return std::u16string(text, text + std::strlen(text));
}
