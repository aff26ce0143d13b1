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
    return d;
}

} // namespace

std::string qlbinBytes(const QlbinSpec& spec)
{
    static constexpr unsigned char signature[16] = {0xEF, 0x6F, 0x16, 0x96, 0xCF, 0xA4, 0x90, 0x4F,
                                                    0x90, 0x25, 0xCA, 0x27, 0x27, 0x0B, 0x5F, 0x74};
    std::string out(reinterpret_cast<const char*>(signature), sizeof signature);
    if (spec.badSignature)
        out[0] = char(out[0] ^ 0xFF);
    put32(out, spec.dataOffsetField >= 0 ? uint32_t(spec.dataOffsetField) : uint32_t(qlbinDataOffset(spec.channels)));
    for (int i = 0; i < 32; ++i)
        out.push_back(char(0x10 + i)); // 20..51: uninterpreted and the 8 kept bytes
    put16(out, spec.mask);
    put16(out, spec.mode);
    for (int i = 0; i < 16; ++i)
        out.push_back(char(0x60 + i));
    put32(out, spec.channelCountField >= 0 ? uint32_t(spec.channelCountField) : spec.channels);
    for (uint32_t c = 0; c < spec.channels; ++c)
        out += descriptor(c);
    for (size_t row = 0; row < spec.markers.size(); ++row) {
        for (uint32_t c = 0; c < spec.channels; ++c)
            put16(out, qlbinSample(row, c));
        if (spec.channels % 2 == 0)
            put16(out, 0xEEEE);
        put16(out, spec.markers[row]);
    }
    return out;
}

bool writeQlbin(const std::string& path, const QlbinSpec& spec)
{
    const std::string bytes = qlbinBytes(spec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out.flush());
}

} // namespace qltest
