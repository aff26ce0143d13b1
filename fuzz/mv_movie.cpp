// MV sets opened as movies: the bytes are picture 1 of a three-picture set whose information file
// and other pictures are valid, so every input is reached by a seek between two good pictures
// (the output buffer is kept, resized or refilled around it). Every frame is seeked and its whole
// DIB read, and the current frame saved as a ".bmp".
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz.h"
#include "fuzz/mv_set.h"
#include "movies/mv_movie.h"
#include "testsupport/mv_fixture.h"

namespace qlfuzz {

namespace {

constexpr int kFrames = 3;
constexpr int kFuzzedFrame = 1;

const std::string& fixtureBase() { return mvSetBase(kFrames); }

// Reads every byte of the current picture, so that a buffer smaller than its header says is seen.
unsigned touchDib(IqlMovie2& movie)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!movie.GetDibPtr(0, &header, &bits))
        return 0;
    const size_t rows = size_t(header->biHeight < 0 ? -int64_t(header->biHeight) : header->biHeight);
    const size_t bytes = rows * size_t(header->biWidth) * 4;
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += bits[i];
    return sum;
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& base = fixtureBase();
    if (!qltest::writeTextFile(base + "0000" + std::to_string(kFuzzedFrame) + ".bmp",
                       std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    cMVMovie* movie = new cMVMovie;
    if (movie->Open((base + ".mv").c_str())) {
        volatile unsigned sink = 0;
        for (int64_t n = 0; n < movie->GetFrameCount() && n < 64; ++n) {
            movie->Seek(n);
            sink = sink + touchDib(*movie);
            movie->GetWidth();
            movie->GetHeight();
        }
        if (movie->Seek(kFuzzedFrame))
            sink = sink + touchDib(*movie);
        movie->SaveAsDIB((scratchFolder() + "/saved.bmp").c_str());
        movie->Seek(kFrames);
    }
    static_cast<IqlMovie2*>(movie)->Release();
    return 0;
}

void writeSeeds(const std::string& dir)
{
    using qltest::MvPicture;
    using qltest::MvPixels;
    struct Seed {
        const char* name;
        uint16_t bits;
        MvPixels pixels;
        uint32_t headerSize;
        uint32_t coloursUsed;
        bool topDown;
    };
    static const Seed kSeeds[] = {
        {"bits1", 1, MvPixels::Rgb, 40, 0, false},
        {"bits4-ten-colours", 4, MvPixels::Rgb, 40, 10, false},
        {"bits8", 8, MvPixels::Rgb, 40, 0, false},
        {"bits16-555", 16, MvPixels::Rgb, 40, 0, false},
        {"bits16-565", 16, MvPixels::Bitfields565, 40, 0, false},
        {"bits24", 24, MvPixels::Rgb, 40, 0, false},
        {"bits24-top-down", 24, MvPixels::Rgb, 40, 0, true},
        {"bits32", 32, MvPixels::Rgb, 40, 0, false},
        {"bits32-rgba", 32, MvPixels::BitfieldsRgba, 40, 0, false},
        {"v4-bits8", 8, MvPixels::Rgb, 108, 0, false},
        {"v5-bits16-565", 16, MvPixels::Bitfields565, 124, 0, true},
    };
    for (const Seed& s : kSeeds) {
        MvPicture picture;
        picture.bitCount = s.bits;
        picture.pixels = s.pixels;
        picture.headerSize = s.headerSize;
        picture.coloursUsed = s.coloursUsed;
        picture.topDown = s.topDown;
        writeSeed(dir, std::string(s.name) + ".bmp", qltest::mvBitmapBytes(picture, kFuzzedFrame));
    }
    // Another size than the rest of the set, so the output is resized on the way in and out.
    MvPicture wide;
    wide.width = 17;
    wide.height = 3;
    writeSeed(dir, "other-size.bmp", qltest::mvBitmapBytes(wide, kFuzzedFrame));
}

} // namespace qlfuzz
