// QLB8 frames (Bayer-8 codec): the input is a small header of format values - the decoder's input
// and output bitmap sizes, the output subtype, bit count and compression - and then the sample
// bytes (tag, sample header, mosaic). The decoder filter checks the types as a graph would; the
// stream handler develops the sample with whatever types it is given into a destination of the
// size the decoder's allocator would get, whatever the checks said.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/bayer8_decoder.h"
#include "codec/bayer_stream_handler.h"
#include "fuzz/fuzz.h"
#include "platform/com/object.h"
#include "testsupport/qlb8_sample.h"

namespace qlfuzz {

namespace {

constexpr size_t kFormatBytes = 20;

struct Format {
    int32_t inWidth, inHeight, outWidth, outHeight;
    uint8_t subtype;     // % 4: RGB32, RGB24, UYVY, RGB8 (not ours)
    uint8_t bitCount;    // 0: the subtype's
    uint8_t compression; // % 4: the subtype's, BI_RGB, BI_BITFIELDS, "UYVY"
    uint8_t flags;       // 1: destination a byte short; 2: a second sample with other gains
};

const GUID* const kSubtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB8};
const WORD kBits[] = {32, 24, 16, 8};

ql::media::CMediaType videoType(const GUID& subtype, const BITMAPINFOHEADER& header)
{
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 333333;
    vih.bmiHeader = header;
    ql::media::CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(header.biSizeImage);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    return mt;
}

std::string formatBytes(const Format& f)
{
    std::string out(kFormatBytes, '\0');
    std::memcpy(out.data(), &f.inWidth, 4);
    std::memcpy(out.data() + 4, &f.inHeight, 4);
    std::memcpy(out.data() + 8, &f.outWidth, 4);
    std::memcpy(out.data() + 12, &f.outHeight, 4);
    out[16] = char(f.subtype);
    out[17] = char(f.bitCount);
    out[18] = char(f.compression);
    out[19] = char(f.flags);
    return out;
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    if (size < kFormatBytes)
        return 0;
    Format f{};
    std::memcpy(&f.inWidth, data, 4);
    std::memcpy(&f.inHeight, data + 4, 4);
    std::memcpy(&f.outWidth, data + 8, 4);
    std::memcpy(&f.outHeight, data + 12, 4);
    f.subtype = data[16] % 4;
    f.bitCount = data[17];
    f.compression = data[18] % 4;
    f.flags = data[19];
    std::vector<uint8_t> sample(data + kFormatBytes, data + size);

    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = f.inWidth;
    in.biHeight = f.inHeight;
    in.biPlanes = 1;
    in.biBitCount = 8;
    in.biCompression = MAKEFOURCC('Q', 'L', 'B', '8');
    BITMAPINFOHEADER out{};
    out.biSize = sizeof out;
    out.biWidth = f.outWidth;
    out.biHeight = f.outHeight;
    out.biPlanes = 1;
    out.biBitCount = f.bitCount ? f.bitCount : kBits[f.subtype];
    const DWORD compressions[] = {f.subtype == 2 ? MAKEFOURCC('U', 'Y', 'V', 'Y') : BI_RGB, BI_RGB, BI_BITFIELDS,
                                  MAKEFOURCC('U', 'Y', 'V', 'Y')};
    out.biCompression = compressions[f.compression];
    const ql::media::CMediaType inType = videoType(qlcodec::MEDIASUBTYPE_QLB8, in);
    const ql::media::CMediaType outType = videoType(*kSubtypes[f.subtype], out);

    auto decoder = ql::makeObject<cBayer8Decorder>();
    decoder->CheckInputType(&inType);
    decoder->CheckTransform(&inType, &outType);

    // What DecideBufferSize would ask for; a frame the sample cannot fill gets a small buffer
    // (the handler must refuse it before writing).
    const int64_t row = (int64_t(out.biWidth) * out.biBitCount + 31) / 32 * 4;
    const int64_t rows = out.biHeight < 0 ? -int64_t(out.biHeight) : int64_t(out.biHeight);
    const int64_t cap = int64_t(sample.size()) * 4 + 65536;
    int64_t need = row > 0 && rows > 0 && rows <= cap / row ? row * rows : 4096;
    if ((f.flags & 1) && need > 0)
        --need;
    std::vector<uint8_t> destination(size_t(need) + (need == 0 ? 1 : 0));

    const uint32_t tag = qlcodec::sampleTag(sample.data(), sample.size());
    std::unique_ptr<cBayerStreamHandler> handler;
    if (tag == qlcodec::kTagLayout1)
        handler = std::make_unique<cBayerStreamHandler1>();
    else if (tag == qlcodec::kTagLayout2)
        handler = std::make_unique<cBayerStreamHandler2>();
    else
        return 0;
    if (!handler->Accepts(sample.data(), sample.size()) || FAILED(handler->SetMediaTypes(inType, outType)))
        return 0;
    handler->Process(sample.data(), sample.size(), destination.data(), size_t(need));
    if (f.flags & 2) {
        // Other gains, and for layout 2 the other hold flag: the tables are rebuilt or kept.
        const size_t at = tag == qlcodec::kTagLayout1 ? 8 : 20;
        if (sample.size() >= at + 24) {
            for (size_t i = 0; i < 3; ++i) {
                double g = 0;
                std::memcpy(&g, sample.data() + at + 8 * i, 8);
                g = g * 1.5 + double(i);
                std::memcpy(sample.data() + at + 8 * i, &g, 8);
            }
            if (tag == qlcodec::kTagLayout2)
                sample[16] ^= 1;
        }
        handler->Process(sample.data(), sample.size(), destination.data(), size_t(need));
    }
    return 0;
}

void writeSeeds(const std::string& dir)
{
    using namespace qltest;
    auto seed = [&](const char* name, const Format& f, const std::vector<uint8_t>& sample) {
        writeSeed(dir, name, formatBytes(f) + std::string(sample.begin(), sample.end()));
    };
    auto abs32 = [](int32_t v) { return v < 0 ? -v : v; };
    auto mosaic = [&](const Format& f) { return qlb8Mosaic(abs32(f.inWidth), abs32(f.inHeight), 7); };

    const Format rgb32{8, 6, 8, 6, 0, 0, 0, 2};
    seed("layout1-rgb32.qlb8", rgb32, qlb8Sample1({1.0, 1.25, 2.0}, mosaic(rgb32)));
    const Format rgb24{9, -5, 9, -5, 1, 0, 0, 0};
    seed("layout2-grey-rgb24.qlb8", rgb24, qlb8Sample2({2, 0, 0, {1.5, 1.0, 1.0}}, mosaic(rgb24)));
    const Format uyvy{8, 4, 8, 4, 2, 0, 0, 2};
    seed("layout2-uyvy.qlb8", uyvy, qlb8Sample2({3, 1, 1, {1.0, 1.0, 1.0}}, mosaic(uyvy)));
    const Format grey{-6, 3, 6, 3, 2, 0, 0, 0};
    seed("layout2-grey-uyvy.qlb8", grey, qlb8Sample2({1, 0, 0, {2.0, 1.0, 4.0}}, mosaic(grey)));
    const Format small{2, 2, 2, -2, 0, 0, 2, 1};
    seed("layout1-smallest.qlb8", small, qlb8Sample1({1.0, 1.0, 1.0}, mosaic(small)));
}

} // namespace qlfuzz
