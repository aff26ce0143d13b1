/*
 * Builds QLB8 sample blobs and the video media types used on both sides of the decoder. sample1
 * and sample2 pass their fields on to the shared test-support builders. sampleWithTag, qlb8Type
 * and outputType fill the bytes and headers here.
 */
#include "codec/tests/qlb8_samples.h"

#include <cstring>

#include "codec/bayer8_decoder.h"
#include "testsupport/qlb8_sample.h"

namespace qlb8test {
namespace {

template <class T>
void put(std::vector<uint8_t>& b, size_t offset, T v)
{
    // memcpy writes at any offset with no alignment requirement, in host byte order.
    std::memcpy(b.data() + offset, &v, sizeof v);
}

} // namespace

std::vector<uint8_t> sample1(bayerref::Gains gains, const std::vector<uint8_t>& mosaic)
{
    return qltest::qlb8Sample1({gains.r, gains.g, gains.b}, mosaic);
}

std::vector<uint8_t> sample2(const Layout2& h, const std::vector<uint8_t>& mosaic)
{
    return qltest::qlb8Sample2({h.pattern, h.colour, h.holdGains, {h.gains.r, h.gains.g, h.gains.b}},
                                        mosaic);
}

std::vector<uint8_t> sampleWithTag(uint32_t tag, const std::vector<uint8_t>& mosaic)
{
    // The result is 44 zero bytes of header with the tag in its first four, then the mosaic; a
    // 16-byte mosaic gives 60 bytes.
    std::vector<uint8_t> s(44 + mosaic.size(), 0);
    put<uint32_t>(s, 0, tag);
    std::memcpy(s.data() + 44, mosaic.data(), mosaic.size());
    return s;
}

ql::media::CMediaType qlb8Type(int32_t width, int32_t height, int64_t avgTimePerFrame)
{
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 8;
    vih.bmiHeader.biCompression = MAKEFOURCC('Q', 'L', 'B', '8');
    // Both values are widened to 64 bits before multiplying, and absolute values are used because
    // a negative height means top-down. For 24 x 10 this gives 240 + 44 = 284 bytes.
    const int64_t w = width, h = height;
    vih.bmiHeader.biSizeImage = DWORD((w < 0 ? -w : w) * (h < 0 ? -h : h) + 44);
    ql::media::CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&qlcodec::MEDIASUBTYPE_QLB8);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(vih.bmiHeader.biSizeImage);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    return mt;
}

ql::media::CMediaType outputType(const GUID& subtype, int32_t width, int32_t height)
{
    VIDEOINFOHEADER vih{};
    BITMAPINFOHEADER& b = vih.bmiHeader;
    b.biSize = sizeof(BITMAPINFOHEADER);
    b.biWidth = width;
    b.biHeight = height;
    b.biPlanes = 1;
    // Any subtype other than RGB32 and RGB24 gets 16 bits, and only UYVY gets its fourcc, so YUY2
    // ends up as 16-bit BI_RGB.
    b.biBitCount = subtype == MEDIASUBTYPE_RGB32 ? 32 : subtype == MEDIASUBTYPE_RGB24 ? 24 : 16;
    b.biCompression = subtype == MEDIASUBTYPE_UYVY ? MAKEFOURCC('U', 'Y', 'V', 'Y') : BI_RGB;
    b.biSizeImage = DWORD(bayerref::rowSize(outOf(subtype), width) * (height < 0 ? -height : height));
    ql::media::CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(b.biSizeImage);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    return mt;
}

bayerref::Out outOf(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB32)
        return bayerref::Out::RGB32;
    if (subtype == MEDIASUBTYPE_RGB24)
        return bayerref::Out::RGB24;
    // Every other subtype, including YUY2, maps to UYVY.
    return bayerref::Out::UYVY;
}

} // namespace qlb8test
