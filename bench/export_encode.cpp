// Encodes a raw 1080p BGR24 AVI of 100 pictures through the stream extractor (its flat exports:
// handle, output, options, Run, WaitForCompletion, Stop) with the MJPEG (3) and Huffyuv (1)
// compressors, and compares the wall time with the ffmpeg tool encoding the same file with the
// same codec, pixel format, quantiser and one thread. Prints reference time / our time (median of
// the runs, after one warm-up of each so the page cache holds the source for both); the goal is at
// least 0.8 for both encoders. The plain copy (compressor 0) is printed against `ffmpeg -c copy`
// for information.
//
// Usage: export_encode [--frames N] [--folder DIR] [--repeat R] [--keep]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/options.h"
#include "avitools/extractor_exports.h"
#include "bench/ratio.h"
#include "testsupport/ffmpeg_tool.h"

namespace {

struct Options {
    int frames = 100;
    std::string folder = std::filesystem::temp_directory_path().string();
    int repeat = 3;
    bool keep = false;
};

bool parse(int argc, char** argv, Options& o)
{
    if (!bench::parseOptions(argc, argv,
                             {{"--frames", o.frames}, {"--folder", o.folder}, {"--repeat", o.repeat}, {"--keep", o.keep}}))
        return false;
    return o.frames > 0 && o.repeat > 0;
}

// Median wall time of `repeat` runs after one warm-up run; negative when a run failed.
double timed(int repeat, const std::function<bool()>& run)
{
    if (!run())
        return -1;
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool extract(const std::string& source, const std::string& out, int frames, int compressor)
{
    const int32_t h = qlavivb6CreateHandle(source.c_str());
    if (!h)
        return false;
    bool ok = qlavivb6SetOutputFileName(h, out.c_str(), 0, frames - 1) == 1 &&
              qlavivb6SetVideoStreamOptions(h, 0, 1, compressor, 100) == 1 && qlavivb6Run(h) == 1 &&
              qlavivb6WaitForCompletion(h) == 1;
    ok = qlavivb6Stop(h) == 1 && ok;
    qlavivb6CloseHandle(h);
    return ok;
}

bool ffmpeg(const std::string& source, const std::string& out, std::vector<std::string> codecArgs)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i", source,
                                     "-map", "0:v:0"};
    argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
    argv.insert(argv.end(), {"-threads", "1", out});
    const auto r = qltest::runTool(argv);
    if (!r.ok())
        std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
    return r.ok();
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: export_encode [--frames N] [--folder DIR] [--repeat R] [--keep]\n");
        return 2;
    }
    if (!qltest::toolAvailable("ffmpeg")) {
        std::fprintf(stderr, "export_encode: the ffmpeg tool is needed as the reference\n");
        return 2;
    }
    const std::string folder = o.folder + "/export_encode_bench";
    std::filesystem::create_directories(folder);
    const std::string source = folder + "/source.avi";
    const auto made = qltest::runTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "testsrc2=size=1920x1080:rate=30000/1001", "-frames:v",
                                       std::to_string(o.frames), "-c:v", "rawvideo", "-pix_fmt", "bgr24", source});
    if (!made.ok()) {
        std::fprintf(stderr, "export_encode: cannot make the source: %s\n", made.err.c_str());
        return 1;
    }

    struct Case {
        const char* label;
        int compressor;
        std::vector<std::string> reference; // ffmpeg's codec arguments
    };
    // Quality 100 is the MJPEG encoder's quantiser 1; Huffyuv takes RGB24 from BGR24 pictures.
    const Case cases[] = {
        {"mjpeg", 3, {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "1", "-qmin", "1", "-qmax", "31"}},
        {"huffyuv", 1, {"-c:v", "huffyuv", "-pix_fmt", "rgb24"}},
        {"copy (information)", 0, {"-c", "copy"}},
    };
    int status = 0;
    for (const Case& c : cases) {
        const std::string ours = folder + "/ours.avi", theirs = folder + "/ffmpeg.avi";
        const double reference = timed(o.repeat, [&] { return ffmpeg(source, theirs, c.reference); });
        const double measured = timed(o.repeat, [&] { return extract(source, ours, o.frames, c.compressor); });
        if (reference <= 0 || measured <= 0) {
            std::fprintf(stderr, "export_encode: %s failed\n", c.label);
            status = 1;
            continue;
        }
        std::printf("%s: extractor %.3f s, ffmpeg %.3f s\n", c.label, measured, reference);
        bench::printRatio("export_encode", c.label, reference / measured);
    }
    if (!o.keep)
        std::filesystem::remove_all(folder);
    return status;
}
