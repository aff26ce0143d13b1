// Seeks through the frames of AVIs the way a movie does (async source -> AVI splitter -> decoder /
// converter -> Sample Grabber forced to RGB32 -> Null Renderer; per frame: SetPositions in frame
// format, StopWhenReady, wait for the state, copy the grabber's buffer) and prints frames per second
// as a ratio to the ffmpeg tool on the same file in the same run:
//   - every frame in order of a gray 128x128 raw AVI at 100000 fps, a 640x480 MJPEG AVI, a 1080p
//     MJPEG AVI and a 1080p raw (BGR24) AVI, against `ffmpeg -f null` (decode only; goal 0.8) and
//     against the tool writing the same RGB32 pictures (`-f rawvideo -pix_fmt bgra`; goal 1.0);
//   - random seeks of the 1080p MJPEG AVI, against the tool's decode time per frame.
//
// The reference is the tool's own "-benchmark" real time (process start-up excluded), best of
// --repeat runs; ours is the best of --repeat passes. Both read the file from the page cache
// (a warm-up pass of the tool runs first).
//
// Usage: media_seek [--small-frames N] [--vga-frames N] [--frames N] [--raw-frames N]
//                   [--random N] [--repeat R] [--folder DIR] [--keep]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/ratio.h"
#include "platform/kernel/directio.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/graph.h"
#include "platform/media/samplegrabber.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"
#include "testsupport/ffmpeg_tool.h"

namespace {

using ql::ComPtr;

struct Options {
    int smallFrames = 20000;
    int vgaFrames = 3000;
    int frames = 300;
    int rawFrames = 120;
    int random = 200;
    int repeat = 3;
    std::string folder;
    bool keep = false;
};

bool parse(int argc, char** argv, Options& o)
{
    if (!bench::parseOptions(argc, argv,
                             {{"--small-frames", o.smallFrames}, {"--vga-frames", o.vgaFrames}, {"--frames", o.frames},
                              {"--raw-frames", o.rawFrames}, {"--random", o.random}, {"--repeat", o.repeat},
                              {"--folder", o.folder}, {"--keep", o.keep}}))
        return false;
    o.repeat = std::max(1, o.repeat);
    return o.smallFrames > 0 && o.vgaFrames > 0 && o.frames > 0 && o.rawFrames > 0 && o.random > 0;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The tool's run over the whole file: rtime of -benchmark, or wall time when it prints none.
// Decode only (`-f null`), or writing every picture as RGB32 (the pictures a seek gives).
double ffmpegSeconds(const std::string& path, bool rgb32)
{
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-i", path, "-map", "0:v"};
    if (rgb32)
        argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "bgra", "-y", "/dev/null"});
    else
        argv.insert(argv.end(), {"-f", "null", "-"});
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = qltest::runTool(argv);
    const double wall = seconds(std::chrono::steady_clock::now() - t0);
    if (!r.ok())
        return -1;
    const size_t at = r.err.rfind("rtime=");
    return at == std::string::npos ? wall : ql::parseDouble(std::string_view(r.err).substr(at + 6)).value;
}

double bestFfmpegSeconds(const std::string& path, bool rgb32, int repeat)
{
    double best = -1;
    for (int i = 0; i < repeat; ++i) {
        const double s = ffmpegSeconds(path, rgb32);
        if (s > 0 && (best < 0 || s < best))
            best = s;
    }
    return best;
}

template <class T>
ComPtr<T> create(REFCLSID clsid)
{
    ComPtr<T> out;
    ql::media::CreateMediaObject(clsid, nullptr, T::iid, out.putVoid());
    return out;
}

// The movie's graph: every picture stream ends in an RGB32 grabber.
struct MovieGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<ISampleGrabber> grabber;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaControl> control;
    // Page-aligned, as a movie's stream buffer is: where the copy lands decides its speed.
    ql::PageBuffer buffer;

    bool open(const std::string& path)
    {
        ComPtr<ICaptureGraphBuilder2> builder;
        if (FAILED(ql::media::CreateFilterGraph(graph.put())) ||
            FAILED(ql::media::CreateCaptureGraphBuilder(builder.put())) ||
            FAILED(builder->SetFiltergraph(graph.get())))
            return false;
        const std::u16string name = ql::utf8ToUtf16(path);
        ComPtr<IBaseFilter> source;
        if (FAILED(graph->AddSourceFilter(name.c_str(), name.c_str(), source.put())))
            return false;
        auto splitter = create<IBaseFilter>(CLSID_AviSplitter);
        graph->AddFilter(splitter.get(), u"AVI Splitter");
        if (FAILED(builder->RenderStream(nullptr, nullptr, source.get(), nullptr, splitter.get())))
            return false;
        auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
        grabberFilter.as(&grabber);
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB32;
        mt.formattype = FORMAT_VideoInfo;
        grabber->SetMediaType(&mt);
        grabber->SetBufferSamples(TRUE);
        graph->AddFilter(grabberFilter.get(), u"SampleGrabber");
        auto null = create<IBaseFilter>(CLSID_NullRenderer);
        graph->AddFilter(null.get(), u"Null Renderer");
        if (FAILED(builder->RenderStream(nullptr, nullptr, splitter.get(), grabberFilter.get(), null.get())))
            return false;
        graph.as(&seeking);
        graph.as(&control);
        return SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME));
    }

    bool seek(LONGLONG frame)
    {
        if (FAILED(seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning)) ||
            FAILED(control->StopWhenReady()))
            return false;
        OAFilterState state = 0;
        HRESULT hr;
        while ((hr = control->GetState(-1, &state)) == VFW_S_STATE_INTERMEDIATE)
            ::usleep(1000);
        LONG size = 0;
        if (FAILED(hr) || FAILED(grabber->GetCurrentBuffer(&size, nullptr)))
            return false;
        if (size_t(size) != buffer.size() && !buffer.allocate(size_t(size)))
            return false;
        return SUCCEEDED(grabber->GetCurrentBuffer(&size, buffer.data()));
    }
};

// Seconds of the best of `repeat` passes seeking the frames in `order`; -1 when a seek fails.
double seekPasses(const char* label, MovieGraph& movie, const std::vector<LONGLONG>& order, int repeat)
{
    double best = -1;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        for (LONGLONG n : order) {
            if (!movie.seek(n)) {
                std::fprintf(stderr, "%s: seek to frame %lld failed\n", label, static_cast<long long>(n));
                return -1;
            }
        }
        const double s = seconds(std::chrono::steady_clock::now() - t0);
        if (best < 0 || s < best)
            best = s;
    }
    return best;
}

// The tool's best time after a warm-up run (the file then comes from the page cache); -1 when it fails.
double referenceSeconds(const char* label, const std::string& path, bool rgb32, int repeat)
{
    ffmpegSeconds(path, rgb32);
    const double best = bestFfmpegSeconds(path, rgb32, repeat);
    if (best <= 0)
        std::fprintf(stderr, "%s: the ffmpeg tool failed\n", label);
    return best;
}

bool openGraph(const char* label, const std::string& path, MovieGraph& movie)
{
    if (movie.open(path))
        return true;
    std::fprintf(stderr, "%s: the graph could not be built\n", label);
    return false;
}

// Every frame in order, against the tool's decode and against its RGB32 output.
bool runInOrder(const char* label, const std::string& path, int frames, int repeat)
{
    const double decode = referenceSeconds(label, path, false, repeat);
    const double rgb32 = decode > 0 ? referenceSeconds(label, path, true, repeat) : -1;
    MovieGraph movie;
    if (rgb32 <= 0 || !openGraph(label, path, movie))
        return false;
    std::vector<LONGLONG> order(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
        order[size_t(n)] = n;
    const double ours = seekPasses(label, movie, order, repeat);
    if (ours <= 0)
        return false;
    const double ourFps = frames / ours, decodeFps = frames / decode, rgbFps = frames / rgb32;
    std::printf("%-22s %6d frames  graph seek: %9.1f fps  ffmpeg -f null: %9.1f fps (ratio %.2f)  "
                "ffmpeg bgra: %9.1f fps (ratio %.2f)\n",
                label, frames, ourFps, decodeFps, ourFps / decodeFps, rgbFps, ourFps / rgbFps);
    bench::printRatio("media_seek", std::string(label) + " vs ffmpeg", ourFps / decodeFps);
    bench::printRatio("media_seek", std::string(label) + " vs ffmpeg bgra", ourFps / rgbFps);
    return true;
}

// Seeks to `seeks` frames picked at random (fixed seed), against the tool's decode time per frame.
bool runRandom(const char* label, const std::string& path, int frames, int seeks, int repeat)
{
    const double decode = referenceSeconds(label, path, false, repeat);
    MovieGraph movie;
    if (decode <= 0 || !openGraph(label, path, movie))
        return false;
    std::mt19937 random(50);
    std::vector<LONGLONG> order(static_cast<size_t>(seeks));
    for (LONGLONG& n : order)
        n = std::uniform_int_distribution<LONGLONG>(0, frames - 1)(random);
    const double ours = seekPasses(label, movie, order, repeat);
    if (ours <= 0)
        return false;
    const double ourFps = seeks / ours, decodeFps = frames / decode;
    std::printf("%-22s %6d seeks   graph seek: %9.1f fps  ffmpeg -f null: %9.1f fps (ratio %.2f)\n", label,
                seeks, ourFps, decodeFps, ourFps / decodeFps);
    bench::printRatio("media_seek", std::string(label) + " vs ffmpeg", ourFps / decodeFps);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: media_seek [--small-frames N] [--vga-frames N] [--frames N] [--raw-frames N] "
                             "[--random N] [--repeat R] [--folder DIR] [--keep]\n");
        return 2;
    }
    if (!qltest::toolAvailable("ffmpeg")) {
        std::fprintf(stderr, "the ffmpeg tool is needed as the reference\n");
        return 2;
    }
    std::string folder = o.folder;
    if (folder.empty()) {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/media_seek_XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return 1;
        folder = pattern;
    }
    const std::string small = folder + "/seek_gray_128.avi";
    const std::string vga = folder + "/seek_mjpeg_640.avi";
    const std::string mjpeg = folder + "/seek_mjpeg_1080p.avi";
    const std::string raw = folder + "/seek_raw_1080p.avi";
    auto make = [&](const std::string& path, const std::string& source, int frames, std::vector<std::string> codec) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                         "-frames:v", std::to_string(frames)};
        argv.insert(argv.end(), codec.begin(), codec.end());
        argv.push_back(path);
        return qltest::runTool(argv).ok();
    };
    const std::string hd = "testsrc2=size=1920x1080:rate=30000/1001";
    const std::vector<std::string> jpeg = {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3"};
    bool ok = make(small, "testsrc2=size=128x128:rate=100000", o.smallFrames, {"-c:v", "rawvideo", "-pix_fmt", "gray"}) &&
              make(vga, "testsrc2=size=640x480:rate=1000", o.vgaFrames, jpeg) &&
              make(mjpeg, hd, o.frames, jpeg) &&
              make(raw, hd, o.rawFrames, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    if (ok) {
        ok = runInOrder("gray 128x128", small, o.smallFrames, o.repeat);
        ok = runInOrder("MJPEG 640x480", vga, o.vgaFrames, o.repeat) && ok;
        ok = runInOrder("MJPEG 1080p", mjpeg, o.frames, o.repeat) && ok;
        ok = runInOrder("raw 1080p", raw, o.rawFrames, o.repeat) && ok;
        ok = runRandom("MJPEG 1080p random", mjpeg, o.frames, o.random, o.repeat) && ok;
    } else {
        std::fprintf(stderr, "the fixtures could not be written in %s\n", folder.c_str());
    }
    if (!o.keep) {
        std::error_code ec;
        for (const std::string& path : {small, vga, mjpeg, raw})
            std::filesystem::remove(path, ec);
        if (o.folder.empty())
            std::filesystem::remove(folder, ec);
    }
    return ok ? 0 : 1;
}
