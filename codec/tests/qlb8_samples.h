#pragma once
// QLB8 samples and the media types around the decoder, built byte by byte from the documented
// header layouts for the tests.
#include <cstdint>
#include <vector>

#include "codec/tests/bayer_reference.h"
#include "platform/media/mediatype.h"

namespace qlb8test {

struct Layout2 {
    int32_t pattern = 0;
    int32_t colour = 1;
    int32_t holdGains = 0;
    bayerref::Gains gains{};
};

// Tag 0x1000, 32-byte header (bytes 4..7 hold junk, which nobody reads), then the mosaic.
std::vector<uint8_t> sample1(bayerref::Gains gains, const std::vector<uint8_t>& mosaic);
// Tag 0x2000, 44-byte header with unaligned doubles, then the mosaic.
std::vector<uint8_t> sample2(const Layout2& header, const std::vector<uint8_t>& mosaic);
// Any tag with a 44-byte header of zeros.
std::vector<uint8_t> sampleWithTag(uint32_t tag, const std::vector<uint8_t>& mosaic);

// Video / QLB8, FORMAT_VideoInfo, 8 bits, biCompression "QLB8".
ql::media::CMediaType qlb8Type(int32_t width, int32_t height, int64_t avgTimePerFrame = 333333);
// Video / RGB32, RGB24 or UYVY with a matching bitmap header (height signed as given).
ql::media::CMediaType outputType(const GUID& subtype, int32_t width, int32_t height);

bayerref::Out outOf(const GUID& subtype);

} // namespace qlb8test
