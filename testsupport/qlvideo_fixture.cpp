/*
 * Packs a QlvFixture into a .qlvideo file image. build assembles the record area first and sizes
 * the buffer to reach both the highest frame slot and the end of the record area. It then writes
 * the header and track records at the qlv offsets and stores each frame at its slot, skipping any
 * piece that does not fit. The little-endian put/get helpers and putText serve build and the tests
 * alike. encodeFrame and decodeFrame tie every stored block to its frame number and track, so a
 * read can be checked.
 */
#include "testsupport/qlvideo_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qltest {

namespace {

// {DCA4CC4C-C1A8-432C-A1A2-3F9FEA3ABF64} in file byte order.
constexpr uint8_t kSignature[16] = {0x4C, 0xCC, 0xA4, 0xDC, 0xA8, 0xC1, 0x2C, 0x43,
                                    0xA1, 0xA2, 0x3F, 0x9F, 0xEA, 0x3A, 0xBF, 0x64};

uint8_t pattern(size_t i, uint32_t track)
{
    // Mixing position, position/256 and track makes the same frame number give different bytes in
    // another track or at a shifted offset; the sum wraps to 8 bits.
    return static_cast<uint8_t>(i * 131 + track * 29 + (i >> 8) * 7 + 0x5A);
}

uint32_t itemSizeOf(uint32_t type)
{
    static const uint32_t sizes[] = {0, 28, 32, 88, 152, 280, 536};
    // Type 0 and any type above 6 fall back to 24 bytes: the 8-byte type and size words plus the
    // 16-byte name. Types 1 and 2 add a 4-byte int or an 8-byte double at offset 24.
    return type >= 1 && type <= 6 ? sizes[type] : 24;
}

std::vector<uint8_t> packItem(const QlvItem& item)
{
    std::vector<uint8_t> out(itemSizeOf(item.type), 0);
    put32(out, 0, item.type);
    // declaredSize changes only the size written into the item; the packed length stays
    // itemSizeOf's.
    put32(out, 4, item.declaredSize.value_or(static_cast<uint32_t>(out.size())));
    const bool textType = item.type >= 3 && item.type <= 6;
    // Only non-text items fill all 16 name bytes with the name repeated ('N' when the name is
    // empty), because for text types the terminated flag applies to the text. Every other case
    // copies at most 15 bytes, so a zero byte always remains within the 16.
    if (!item.terminated && !textType) {
        for (size_t i = 0; i < 16; ++i)
            out[8 + i] = static_cast<uint8_t>(item.name.empty() ? 'N' : item.name[i % item.name.size()]);
    } else {
        std::memcpy(out.data() + 8, item.name.data(), std::min<size_t>(item.name.size(), 15));
    }
    if (item.type == 1)
        put32(out, 24, static_cast<uint32_t>(item.intValue));
    else if (item.type == 2)
        std::memcpy(out.data() + 24, &item.doubleValue, 8);
    else if (textType)
        putText(out, 24, (out.size() - 24) / 2, item.text, item.terminated);
    return out;
}

} // namespace

void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value)
{
    for (size_t i = 0; i < 8; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= uint32_t{bytes[offset + i]} << (8 * i);
    return v;
}

int64_t get64(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v |= uint64_t{bytes[offset + i]} << (8 * i);
    // The unsigned value is reinterpreted, so a field written from -1 reads back as -1.
    return static_cast<int64_t>(v);
}

void putText(std::vector<uint8_t>& bytes, size_t offset, size_t units, const std::u16string& text,
             bool terminate)
{
    // When terminating, at most units-1 characters are kept so the last unit stays zero: 4 units
    // of "abcdef" hold "abc" and then 0. Without a terminator, "ab" in 5 units gives "ababa", and
    // empty text fills the field with 'X'.
    for (size_t i = 0; i < units; ++i) {
        char16_t c = 0;
        if (!terminate)
            c = text.empty() ? u'X' : text[i % text.size()];
        else if (i < text.size() && i + 1 < units)
            c = text[i];
        put16(bytes, offset + 2 * i, c);
    }
}

uint32_t QlvFixture::effectiveStride() const
{
    // A nonzero stride is used as given, even when it is smaller than the frame's pieces.
    if (stride)
        return stride;
    uint64_t sum = commonBlockSize;
    for (const QlvTrack& t : tracks)
        sum += t.bytes;
    // For example, the defaults (a common block of 8 and one track of 32 bytes) give 40. The sum
    // is truncated to 32 bits.
    return static_cast<uint32_t>(sum);
}

int64_t QlvFixture::slotOf(int64_t n) const
{
    if (n >= preTriggerFrames)
        return firstPostTriggerSlot.value_or(preTriggerFrames) + (n - preTriggerFrames);
    if (ringSize <= 0 || ringStart < 0)
        return -1; // a damaged ring: the frame has no place
    return (n + ringStart) % ringSize;
}

size_t QlvFixture::recordAreaOffset() const { return qlv::kHeaderSize + qlv::kTrackSize * tracks.size(); }

std::vector<uint8_t> QlvFixture::build() const
{
    // Record area first: its size decides nothing else, but it must fit before the data.
    std::vector<uint8_t> area(4, 0);
    // The area begins with a 4-byte length word, followed by the raw records that come before the
    // metadata.
    for (const auto& record : recordsBefore)
        area.insert(area.end(), record.begin(), record.end());
    if (metadataRecord) {
        std::vector<uint8_t> record(8, 0);
        for (const QlvItem& item : items) {
            const std::vector<uint8_t> packed = packItem(item);
            record.insert(record.end(), packed.begin(), packed.end());
        }
        // The record's own header holds type 2 and a size that includes those 8 bytes, so an empty
        // item list gives 8.
        put32(record, 0, 2);
        put32(record, 4, static_cast<uint32_t>(record.size()));
        area.insert(area.end(), record.begin(), record.end());
    }
    // The length counts its own word: an empty metadata record alone gives 4 + 8 = 12.
    put32(area, 0, recordAreaLength.value_or(static_cast<uint32_t>(area.size())));

    const uint32_t rowStride = effectiveStride();
    int64_t slots = 0;
    // Slots far out (a damaged layout under test) get no room; their frames are left out.
    for (int64_t n = 0; n < std::min<int64_t>(frameCount, 1 << 20); ++n) {
        // A slot of -1 adds nothing, since -1 + 1 never exceeds slots.
        if (slotOf(n) < (1 << 20))
            slots = std::max(slots, slotOf(n) + 1);
    }
    // With the defaults, three frames of stride 40 from 0x10000 end at 65656. That is far beyond
    // the record area, which therefore sets the size only when dataOffset is small.
    const size_t natural = std::max<size_t>(dataOffset + static_cast<size_t>(slots) * rowStride,
                                            recordAreaOffset() + area.size());
    std::vector<uint8_t> out(natural, 0);

    // An invalid signature leaves the first 16 bytes zero.
    if (validSignature)
        std::memcpy(out.data(), kSignature, 16);
    put32(out, qlv::kVersion, version);
    put32(out, qlv::kTrackCount, trackCount.value_or(static_cast<uint32_t>(tracks.size())));
    put64(out, qlv::kFrameCount, static_cast<uint64_t>(frameCount));
    put64(out, qlv::kFrameDuration, static_cast<uint64_t>(frameDuration));
    putText(out, qlv::kStartTimeCode, 64, startTimeCode);
    const int64_t post = frameCount - preTriggerFrames;
    const int64_t firstPost = post > 0 ? firstPostTriggerSlot.value_or(preTriggerFrames) : -1;
    put64(out, qlv::kPreTrigger, static_cast<uint64_t>(preTriggerFrames));
    put64(out, qlv::kRingSize, static_cast<uint64_t>(ringSize));
    // The ring start is written as -1 whenever there are no pre-trigger frames, whatever the field
    // holds.
    put64(out, qlv::kRingStart, static_cast<uint64_t>(preTriggerFrames > 0 ? ringStart : -1));
    // With T=3, R=3 and ringStart 1 this gives (1+3-1)%3 = 0, the slot of frame 2 by slotOf.
    const int64_t lastRing = preTriggerFrames > 0 && ringSize > 0 ? (ringStart + preTriggerFrames - 1) % ringSize : -1;
    put64(out, qlv::kLastRingSlot, static_cast<uint64_t>(lastRing));
    put64(out, qlv::kPostFrames, static_cast<uint64_t>(post));
    put64(out, qlv::kPostCapacity, static_cast<uint64_t>(post));
    put64(out, qlv::kFirstPostSlot, static_cast<uint64_t>(firstPost));
    // For example, T=0 with 3 frames writes a first slot of 0 and a last slot of 2; with no
    // post-trigger frames both are -1.
    put64(out, qlv::kLastPostSlot, static_cast<uint64_t>(post > 0 ? firstPost + post - 1 : -1));
    putText(out, qlv::kStartTime, 32, startTime);
    putText(out, qlv::kTriggerTime, 32, triggerTime);
    putText(out, qlv::kEndTime, 32, endTime);
    put32(out, qlv::kCommonBlock, commonBlockSize);
    put32(out, qlv::kStride, rowStride);
    put32(out, qlv::kDataOffset, dataOffset);

    for (size_t t = 0; t < tracks.size(); ++t) {
        const QlvTrack& track = tracks[t];
        const size_t base = qlv::kHeaderSize + qlv::kTrackSize * t;
        putText(out, base + qlv::kTrackName, 64, track.name);
        std::fill_n(out.begin() + static_cast<ptrdiff_t>(base + qlv::kTrackReserved), 128, track.reservedFill);
        std::copy(track.subtype.begin(), track.subtype.end(), out.begin() + static_cast<ptrdiff_t>(base + qlv::kTrackSubtype));
        put32(out, base + qlv::kTrackWidth, static_cast<uint32_t>(track.width));
        put32(out, base + qlv::kTrackHeight, static_cast<uint32_t>(track.height));
        put32(out, base + qlv::kTrackBits, static_cast<uint32_t>(track.bitsPerPixel));
        put32(out, base + qlv::kTrackBytes, track.bytes);
    }
    // The area is copied in before the frames, so frame pieces overwrite it where a damaged layout
    // makes them overlap.
    std::copy(area.begin(), area.end(), out.begin() + static_cast<ptrdiff_t>(recordAreaOffset()));

    // This uses the same 2^20 cap as the sizing loop, so every frame it writes is counted there.
    for (int64_t n = 0; n < std::min<int64_t>(frameCount, 1 << 20); ++n) {
        const int64_t slot = slotOf(n);
        if (slot < 0)
            continue; // a damaged ring: the frame has no place
        // Each piece is written only where it fits: damaged layouts may overlap or overrun.
        size_t pos = dataOffset + static_cast<size_t>(slot) * rowStride;
        if (pos + commonBlockSize <= out.size())
            encodeFrame(&out[pos], commonBlockSize, n, 0xFFFF);
        pos += commonBlockSize;
        for (size_t t = 0; t < tracks.size(); ++t) {
            // A track piece that would overrun the buffer ends the frame: the later tracks of that
            // frame are skipped too.
            if (pos + tracks[t].bytes > out.size())
                break;
            if (trackContent)
                trackContent(&out[pos], tracks[t].bytes, n, static_cast<uint32_t>(t));
            else
                encodeFrame(&out[pos], tracks[t].bytes, n, static_cast<uint32_t>(t));
            pos += tracks[t].bytes;
        }
    }
    // The file size is applied last, so a cut drops trailing frame data and an extension adds
    // zeros.
    if (fileSize)
        out.resize(*fileSize, 0);
    return out;
}

bool QlvFixture::writeTo(const std::string& path) const { return writeBytes(path, build()); }

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // close flushes the stream, and the stream state after it reports a failure of the open, the
    // write or the close.
    return static_cast<bool>(file);
}

void encodeFrame(uint8_t* data, size_t bytes, int64_t frame, uint32_t track)
{
    const auto number = static_cast<uint64_t>(frame);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(number >> (8 * (i % 8))) ^ pattern(i, track);
}

int64_t decodeFrame(const uint8_t* data, size_t bytes, uint32_t track)
{
    if (bytes == 0)
        return -1;
    uint64_t number = 0;
    // The first bytes, up to 8 of them, give the number; a block shorter than 8 yields only its
    // low bytes. Every byte is then checked against the re-encoding, so a shifted block or another
    // track's block gives -1.
    for (size_t i = 0; i < std::min<size_t>(bytes, 8); ++i)
        number |= uint64_t{static_cast<uint8_t>(data[i] ^ pattern(i, track))} << (8 * i);
    for (size_t i = 0; i < bytes; ++i) {
        if (data[i] != (static_cast<uint8_t>(number >> (8 * (i % 8))) ^ pattern(i, track)))
            return -1;
    }
    return static_cast<int64_t>(number);
}

} // namespace qltest
