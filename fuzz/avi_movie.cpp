// AVI files through the movie exports, as the control library uses them: open (the decorated
// chain), frame and stream counts, a few seeks with the picture read whole, the information
// exports, release. Seeks are capped so that one input stays quick.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "fuzz/fuzz.h"
#include "movies/qlmovies.h"
#include "testsupport/dv_avi.h"
#include "testsupport/ffmpeg_tool.h"

namespace qlfuzz {

namespace {

// Reads every byte of the picture the movie holds for a stream, so a buffer shorter than its
// header claims is touched to its end; 0 when the movie gives no picture.
unsigned touchDib(int32_t movie, int32_t stream)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    if (!qlmGetDibPtr2(movie, stream, &header, &bits))
        return 0;
    // A negative height marks a top-down picture; the magnitude is taken in 64 bits, where even
    // the most negative 32-bit height has a positive counterpart.
    const int64_t rows = header->biHeight < 0 ? -int64_t(header->biHeight) : header->biHeight;
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes.
    const int64_t stride = (int64_t(header->biWidth) * header->biBitCount + 31) / 32 * 4;
    const int64_t bytes = header->biSizeImage ? int64_t(header->biSizeImage) : rows * stride;
    unsigned sum = 0;
    for (int64_t i = 0; i < bytes; ++i)
        sum += bits[i];
    return sum;
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    // Initialised once per process, on the first input.
    static const int32_t initialized = qlmInitialize();
    (void)initialized;
    const std::string& path = inputFile(data, size, ".avi");
    const int32_t movie = qlmMovieFromFile2(path.c_str());
    if (movie) {
        const int32_t frames = qlmGetFrameCount2(movie);
        const int32_t streams = std::min(qlmGetStreamCount2(movie), 4);
        // Start, second, middle and last frame, one past the end, then back to 0; with no frames
        // the list holds -1 and 0, so seeks outside the range are asked for as well.
        const int32_t wanted[] = {0, 1, frames / 2, frames - 1, frames, 0};
        // volatile keeps the sums, and with them the reads, from being dropped by the optimiser.
        volatile unsigned sink = 0;
        for (int32_t frame : wanted) {
            if (!qlmSeek2(movie, frame))
                continue;
            for (int32_t s = 0; s < streams; ++s) {
                qlmGetWidth2(movie, s);
                qlmGetHeight2(movie, s);
                sink = sink + touchDib(movie, s);
            }
        }
        qlmRelease2(movie);
    }
    // The information exports take the path, so they run whether or not the movie opened.
    double seconds = 0, count = 0;
    int32_t width = 0, height = 0, radix = 0, interval = 0;
    char timecode[32] = {};
    qlmGetAVIInfo(path.c_str(), &seconds, &count, &width, &height, timecode);
    qlmGetTimecodeInfo(path.c_str(), &radix, &interval, timecode);
    return 0;
}

void writeSeeds(const std::string& dir)
{
    qltest::FixtureSpec raw;
    raw.codec = "rawvideo";
    raw.pixFmt = "bgr24";
    raw.width = 32;
    raw.height = 16;
    raw.frames = 4;
    qltest::FixtureSpec mjpeg = raw;
    mjpeg.codec = "mjpeg";
    mjpeg.pixFmt = "yuvj422p";
    qltest::FixtureSpec dv = raw;
    dv.codec = "dvvideo";
    dv.pixFmt = "yuv411p";
    dv.width = 720;
    dv.height = 480;
    dv.frames = 2;
    qltest::FixtureSpec pcm = raw;
    pcm.withPcm = true;
    pcm.frames = 3;
    const std::pair<const char*, const qltest::FixtureSpec*> seeds[] = {
        {"raw-bgr24.avi", &raw}, {"mjpeg.avi", &mjpeg}, {"dv.avi", &dv}, {"pcm.avi", &pcm}};
    for (const auto& [name, desc] : seeds) {
        const std::string path = dir + "/" + name;
        const qltest::ToolResult result = qltest::writeFixtureAvi(path, *desc);
        // A failed tool run is reported and the other seeds are still written.
        if (!result.ok())
            std::fprintf(stderr, "%s: ffmpeg failed: %s\n", name, result.err.c_str());
    }
    // Gray video as the tool writes it: 8 bits, top-down, no colour table.
    writeSeed(dir, "gray-top-down.avi", qltest::grayTopDownAvi(4, 2, {std::string("\x00\x40\x80\xc0\x20\x60\xa0\xff", 8)}));
}

} // namespace qlfuzz
