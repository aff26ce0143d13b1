/*
 * Builds QLB8 test samples byte by byte. Each builder zero-fills a buffer the size of its fixed
 * header plus the mosaic, stores the header fields at fixed offsets through put, and then copies
 * the mosaic in after the header. qlb8Mosaic makes the mosaic those builders carry.
 */
#include "testsupport/qlb8_sample.h"

#include <cstring>

namespace qltest {

namespace {

template <class T>
void put(std::vector<uint8_t>& b, size_t offset, T v)
{
    // memcpy stores T's bytes in host byte order with no alignment needed at offset. Nothing
    // checks bounds, so offset + sizeof(T) must lie inside b.
    std::memcpy(b.data() + offset, &v, sizeof v);
}

} // namespace

std::vector<uint8_t> qlb8Sample1(Qlb8Gains gains, const std::vector<uint8_t>& mosaic)
{
    std::vector<uint8_t> s(32 + mosaic.size(), 0);
    put<uint32_t>(s, 0, 0x1000);
    put<uint32_t>(s, 4, 0xDEADBEEF);
    put<double>(s, 8, gains.red);
    put<double>(s, 16, gains.green);
    put<double>(s, 24, gains.blue);
    // An empty mosaic skips the copy, because its data() may be null.
    if (!mosaic.empty())
        std::memcpy(s.data() + 32, mosaic.data(), mosaic.size());
    return s;
}

std::vector<uint8_t> qlb8Sample2(const Qlb8Layout2& h, const std::vector<uint8_t>& mosaic)
{
    std::vector<uint8_t> s(44 + mosaic.size(), 0);
    put<uint32_t>(s, 0, 0x2000);
    put<uint32_t>(s, 4, 0xDEADBEEF);
    put<int32_t>(s, 8, h.pattern);
    put<int32_t>(s, 12, h.colour);
    put<int32_t>(s, 16, h.holdGains);
    // The doubles start at byte 20, which is not a multiple of 8; storing them through memcpy is
    // what makes these unaligned writes work.
    put<double>(s, 20, h.gains.red);
    put<double>(s, 28, h.gains.green);
    put<double>(s, 36, h.gains.blue);
    if (!mosaic.empty())
        std::memcpy(s.data() + 44, mosaic.data(), mosaic.size());
    return s;
}

std::vector<uint8_t> qlb8Mosaic(int32_t width, int32_t height, uint32_t frame)
{
    std::vector<uint8_t> m(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            m[size_t(y) * size_t(width) + size_t(x)] = uint8_t(uint32_t(x + 3 * y) + frame);
    return m;
}

} // namespace qltest
