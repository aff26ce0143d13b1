/*
 * Builds an AVI file in memory with one video stream whose samples are the given QLB8 blobs, then
 * writes it to path. The local Riff helper appends fields in host byte order to one byte vector;
 * open reserves a size slot and close fills it in later, so chunks must be closed innermost first.
 * The header list describes the single stream, the movi list holds one '00dc' chunk per sample,
 * and idx1 points back at each of those chunks.
 */
#include "codec/tests/qlb8_avi.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qlb8test {
namespace {

class Riff {
public:
    void fourcc(const char* f) { bytes.insert(bytes.end(), f, f + 4); }
    void u32(uint32_t v) { append(&v, 4); }
    void u16(uint16_t v) { append(&v, 2); }
    void append(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    // Opens a chunk (or a RIFF/LIST with its form type); answers where its size goes.
    size_t open(const char* id, const char* form = nullptr)
    {
        fourcc(id);
        const size_t at = bytes.size();
        u32(0);
        if (form)
            fourcc(form);
        return at;
    }
    void close(size_t at)
    {
        // The size leaves out the fourcc and the size field itself, but for RIFF and LIST it
        // counts the form type. A 56-byte avih body gives 56. An odd size gets one zero pad byte
        // that this chunk does not count, though any enclosing chunk closed later does.
        const uint32_t size = uint32_t(bytes.size() - at - 4);
        std::memcpy(bytes.data() + at, &size, 4);
        if (size % 2)
            bytes.push_back(0);
    }
    std::vector<uint8_t> bytes;
};

} // namespace

bool writeQlb8Avi(const std::string& path, int32_t width, int32_t height,
                  const std::vector<std::vector<uint8_t>>& samples, uint32_t frameMicroseconds)
{
    size_t largest = 0;
    for (const auto& s : samples)
        largest = std::max(largest, s.size());
    const uint32_t frames = uint32_t(samples.size());

    Riff r;
    const size_t riff = r.open("RIFF", "AVI ");
    const size_t hdrl = r.open("LIST", "hdrl");
    const size_t avih = r.open("avih");
    r.u32(frameMicroseconds);
    r.u32(0);          // max bytes per second
    r.u32(0);          // padding granularity
    r.u32(0x10);       // AVIF_HASINDEX
    r.u32(frames);
    r.u32(0);          // initial frames
    r.u32(1);          // streams
    // largest is the suggested buffer size, so any one sample fits in it.
    r.u32(uint32_t(largest));
    r.u32(uint32_t(width));
    r.u32(uint32_t(height));
    for (int i = 0; i < 4; ++i)
        r.u32(0);
    r.close(avih);

    const size_t strl = r.open("LIST", "strl");
    const size_t strh = r.open("strh");
    r.fourcc("vids");
    r.fourcc("QLB8");
    r.u32(0);          // flags
    r.u16(0);          // priority
    r.u16(0);          // language
    r.u32(0);          // initial frames
    r.u32(frameMicroseconds); // scale
    r.u32(1000000);    // rate: frames per second = rate / scale
    r.u32(0);          // start
    r.u32(frames);     // length
    r.u32(uint32_t(largest));
    r.u32(0xFFFFFFFF); // quality
    r.u32(0);          // sample size: variable
    // rcFrame: left 0, top 0, right width, bottom height.
    r.u16(0);
    r.u16(0);
    r.u16(uint16_t(width));
    r.u16(uint16_t(height));
    r.close(strh);
    const size_t strf = r.open("strf");
    // BITMAPINFOHEADER: biSize 40, then width, height, one plane, 8 bits, compression QLB8 and
    // image size; the resolution and palette counts stay zero.
    r.u32(40);
    r.u32(uint32_t(width));
    r.u32(uint32_t(height));
    r.u16(1);
    r.u16(8);
    r.fourcc("QLB8");
    r.u32(uint32_t(largest));
    for (int i = 0; i < 4; ++i)
        r.u32(0);
    r.close(strf);
    r.close(strl);
    r.close(hdrl);

    const size_t movi = r.open("LIST", "movi");
    const size_t moviType = movi + 4; // offsets in idx1 count from the 'movi' form type
    std::vector<std::pair<uint32_t, uint32_t>> index;
    for (const auto& s : samples) {
        const size_t chunk = r.open("00dc");
        // chunk is the slot of the chunk's size, so chunk - 4 is its fourcc. The first chunk
        // follows the 'movi' form type directly and lands at offset 4.
        index.emplace_back(uint32_t(chunk - 4 - moviType), uint32_t(s.size()));
        r.append(s.data(), s.size());
        r.close(chunk);
    }
    r.close(movi);

    const size_t idx1 = r.open("idx1");
    for (const auto& [offset, size] : index) {
        r.fourcc("00dc");
        r.u32(0x10); // key frame
        r.u32(offset);
        r.u32(size);
    }
    r.close(idx1);
    r.close(riff);

    // The result reflects the stream state after the write. An empty sample list still produces a
    // file, with zero frames.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
    return bool(out);
}

} // namespace qlb8test
