/*
 * Turns a QlbinFixture into the bytes of a sync file: a signature, a header whose offset and count
 * fields can be overridden, one descriptor per channel, then one row per marker. writeQlbin puts
 * those bytes on disk.
 */
#include "testsupport/qlbin_writer.h"

#include <cstring>
#include <fstream>

#include "testsupport/le_bytes.h"

namespace qltest {
namespace {

void putDouble(std::string& out, double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // A double goes out as its 64-bit pattern, low half first and then the high half, each written
    // through put32.
    put32(out, uint32_t(bits));
    put32(out, uint32_t(bits >> 32));
}

// A descriptor whose uninterpreted bytes carry a pattern, so that a copy that rebuilds them shows.
std::string descriptor(uint32_t channel)
{
    std::string d;
    for (int i = 0; i < 8; ++i)
        d.push_back(char(0xA0 + channel + i));
    put16(d, 0);
    put16(d, 0); // 65536
    putDouble(d, -10.0);
    putDouble(d, 10.0);
    for (int i = 0; i < 24; ++i)
        d.push_back(char(0x30 + i));
    put32(d, 1);
    put32(d, 0);
    putDouble(d, 0.0);
    putDouble(d, 10.0);
    putDouble(d, 0.0);
    putDouble(d, 100.0);
    std::string unit = "mm";
    unit.resize(64, '\0');
    d += unit;
    std::string name = "channel " + std::to_string(channel);
    name.resize(256, '\0');
    d += name;
    // The descriptor totals 412 bytes (8+4+16+24+8+32+64+256), the per-channel size that
    // qlbinDataOffset assumes. Changing any field's width breaks that offset.
    return d;
}

} // namespace

std::string qlbinBytes(const QlbinFixture& fixture)
{
    static constexpr unsigned char signature[16] = {0xEF, 0x6F, 0x16, 0x96, 0xCF, 0xA4, 0x90, 0x4F,
                                                    0x90, 0x25, 0xCA, 0x27, 0x27, 0x0B, 0x5F, 0x74};
    std::string out(reinterpret_cast<const char*>(signature), sizeof signature);
    if (fixture.badSignature)
        out[0] = char(out[0] ^ 0xFF);
    // Without an override the field holds 76 + 412 per channel. The 76 header bytes are the 16 of
    // the signature, 4 for this field, 32, 2+2, 16, and the 4 of the count.
    put32(out, fixture.dataOffsetField >= 0 ? uint32_t(fixture.dataOffsetField) : uint32_t(qlbinDataOffset(fixture.channels)));
    for (int i = 0; i < 32; ++i)
        out.push_back(char(0x10 + i)); // 20..51: uninterpreted and the 8 kept bytes
    put16(out, fixture.mask);
    put16(out, fixture.mode);
    for (int i = 0; i < 16; ++i)
        out.push_back(char(0x60 + i));
    put32(out, fixture.channelCountField >= 0 ? uint32_t(fixture.channelCountField) : fixture.channels);
    for (uint32_t c = 0; c < fixture.channels; ++c)
        out += descriptor(c);
    for (size_t row = 0; row < fixture.markers.size(); ++row) {
        for (uint32_t c = 0; c < fixture.channels; ++c)
            put16(out, qlbinSample(row, c));
        // With an even channel count a 0xEEEE filler word keeps each row, marker included, at
        // qlbinStride. For 2 channels that is 4+2+2 = 8 = (4+5)&~3; for 3 channels it is 6+2 = 8 =
        // (6+5)&~3, with no filler.
        if (fixture.channels % 2 == 0)
            put16(out, 0xEEEE);
        put16(out, fixture.markers[row]);
    }
    return out;
}

bool writeQlbin(const std::string& path, const QlbinFixture& fixture)
{
    const std::string bytes = qlbinBytes(fixture);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Success is read from the stream state after flush; the file itself closes when out leaves
    // scope.
    return bool(out.flush());
}

} // namespace qltest
