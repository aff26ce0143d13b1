// Reads every frame of a raw 1080p AVI and of a ".qlvideo" recording of the same pictures
// through the movie library's exports (qlmSeek2, qlmLockBuffer2, qlmGetDibPtr2, the frame number
// read back from the pixels, qlmUnlockBuffer2), and prints frames per second as a ratio to the
// ffmpeg tool decoding the raw AVI to nothing in the same run. ffmpeg cannot read ".qlvideo", so
// both ratios use the same reference; neither file needs a decoder, so the goal is a ratio of at
// least 1.0. Neither side makes a pass over the pixels: the reference never looks at them.
//
// Usage: movies_read [--frames N] [--folder DIR] [--repeat R] [--keep]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/ratio.h"
#include "avitools/qlvideo_writer.h"
#include "movies/qlmovies.h"
#include "platform/kernel/event.h"
#include "platform/media/mediatype.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"
#include "testsupport/ffmpeg_tool.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Options {
    int frames = 60;
    std::string folder = std::filesystem::temp_directory_path().string();
    int repeat = 3;
    bool keep = false;
};

bool parse(int argc, char** argv, Options& o)
{
    if (!bench::parseOptions(argc, argv,
                             {{"--frames", o.frames}, {"--folder", o.folder}, {"--repeat", o.repeat}, {"--keep", o.keep}}))
        return false;
    return o.frames > 0 && o.frames < 256 && o.repeat > 0;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same numbered pictures as the AVI, as one RGB24 bottom-up track.
bool writeRecording(const std::string& path, int frames)
{
    cqlVideoFileWriter1 writer(ql::utf8ToUtf16(path), 333'667, 0, frames);
    qlVideoTrackRecord1 track{};
    qlVideoSetFieldText(track.name, 64, u"Main");
    track.subtype = MEDIASUBTYPE_RGB24;
    track.width = kWidth;
    track.height = kHeight;
    track.bitsPerPixel = 24;
    track.bytes = uint32_t(kWidth * kHeight * 3);
    writer.AddTrack(track);
    if (!writer.SetupBuffer(size_t(8) * track.bytes, 2))
        return false;
    writer.Start();
    std::vector<uint8_t> bottomUp(track.bytes);
    const void* data[1] = {bottomUp.data()};
    if (!writer.Trigger(0))
        return false;
    for (int n = 0; n < frames; ++n) {
        const std::vector<uint8_t> topDown = qltest::numberedFrameBgr24(kWidth, kHeight, n);
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(topDown.begin() + ptrdiff_t(y) * kWidth * 3, kWidth * 3,
                        bottomUp.begin() + ptrdiff_t(kHeight - 1 - y) * kWidth * 3);
        if (writer.FIFO().SpaceFree().Wait(INFINITE) != WAIT_OBJECT_0 || !writer.AppendFrame(data))
            return false;
    }
    writer.Stop();
    return writer.Result() == 1;
}

// Seconds to read every frame through the exports, or -1 when the movie fails.
double readThroughExports(const std::string& path, int frames)
{
    const int32_t movie = qlmMovieFromFile2(path.c_str());
    if (!movie)
        return -1;
    const auto start = std::chrono::steady_clock::now();
    int wrong = 0;
    bool ok = qlmGetFrameCount2(movie) == frames;
    for (int n = 0; ok && n < frames; ++n) {
        BITMAPINFOHEADER* header = nullptr;
        BYTE* bits = nullptr;
        ok = qlmSeek2(movie, n) && qlmLockBuffer2(movie, 0) && qlmGetDibPtr2(movie, 0, &header, &bits);
        if (ok && qltest::readFrameNumber(bits, header->biWidth, std::abs(header->biHeight), 4,
                                          header->biWidth * 4, header->biHeight > 0) != n)
            ++wrong;
        qlmUnlockBuffer2(movie, 0);
    }
    const double elapsed = seconds(start);
    qlmRelease2(movie);
    if (wrong)
        std::fprintf(stderr, "  %s: %d frames with the wrong number\n",
                     std::filesystem::path(path).filename().c_str(), wrong);
    return ok && !wrong ? elapsed : -1;
}

// The tool's whole run (start-up, open and decode, as a user waits for it) and its decode loop
// alone ("-benchmark" real time), in seconds; -1 when it fails.
struct ToolTimes {
    double run = -1;
    double loop = -1;
};

ToolTimes ffmpegDecode(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const qltest::ToolResult r = qltest::runTool({"ffmpeg", "-nostdin", "-benchmark", "-i", path,
                                                  "-map", "0:v:0", "-f", "null", "-"});
    ToolTimes t;
    if (!r.ok())
        return t;
    t.run = seconds(start);
    const size_t at = r.err.rfind("rtime=");
    t.loop = at == std::string::npos ? t.run : ql::parseDouble(std::string_view(r.err).substr(at + 6)).value;
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: movies_read [--frames N (1..255)] [--folder DIR] [--repeat R] [--keep]\n");
        return 2;
    }
    if (!qltest::toolAvailable("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is not installed\n");
        return 1;
    }
    const std::string avi = (std::filesystem::path(o.folder) / "movies_read_raw1080.avi").string();
    const std::string qlv = (std::filesystem::path(o.folder) / "movies_read_1080.qlvideo").string();
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.frames = o.frames;
    if (!qltest::writeFixtureAvi(avi, fixture).ok() || !writeRecording(qlv, o.frames)) {
        std::fprintf(stderr, "cannot write the fixtures in %s\n", o.folder.c_str());
        return 1;
    }
    qlmInitialize();
    std::vector<double> reference, referenceLoop, aviTimes, qlvTimes;
    for (int r = 0; r < o.repeat; ++r) {
        const ToolTimes tool = ffmpegDecode(avi);
        reference.push_back(tool.run);
        referenceLoop.push_back(tool.loop);
        aviTimes.push_back(readThroughExports(avi, o.frames));
        qlvTimes.push_back(readThroughExports(qlv, o.frames));
    }
    qlmUninitialize();
    if (!o.keep) {
        std::filesystem::remove(avi);
        std::filesystem::remove(qlv);
    }
    if (*std::min_element(reference.begin(), reference.end()) <= 0 ||
        *std::min_element(referenceLoop.begin(), referenceLoop.end()) <= 0 ||
        *std::min_element(aviTimes.begin(), aviTimes.end()) <= 0 ||
        *std::min_element(qlvTimes.begin(), qlvTimes.end()) <= 0) {
        std::fprintf(stderr, "a read failed\n");
        return 1;
    }
    const double refFps = o.frames / median(reference);
    const double loopFps = o.frames / median(referenceLoop);
    const double aviFps = o.frames / median(aviTimes);
    const double qlvFps = o.frames / median(qlvTimes);
    std::printf("%d frames of %dx%d, median of %d runs\n", o.frames, kWidth, kHeight, o.repeat);
    std::printf("ffmpeg decoding the raw AVI: %8.1f frames/s whole run, %8.1f frames/s decode loop\n",
                refFps, loopFps);
    std::printf("raw AVI through the exports: %8.1f frames/s  ratio %.2f to the whole run (goal >= 1.0), "
                "%.2f to the loop\n", aviFps, aviFps / refFps, aviFps / loopFps);
    std::printf(".qlvideo through the exports:%8.1f frames/s  ratio %.2f to the whole run (goal >= 1.0), "
                "%.2f to the loop\n", qlvFps, qlvFps / refFps, qlvFps / loopFps);
    bench::printRatio("movies_read", "raw avi vs ffmpeg", aviFps / refFps);
    bench::printRatio("movies_read", "raw avi vs ffmpeg loop", aviFps / loopFps);
    bench::printRatio("movies_read", "qlvideo vs ffmpeg", qlvFps / refFps);
    bench::printRatio("movies_read", "qlvideo vs ffmpeg loop", qlvFps / loopFps);
    return 0;
}
