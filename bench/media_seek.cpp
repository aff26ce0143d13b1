// Seeks through every frame of a 1080p MJPEG AVI and of a 1080p raw (BGR24) AVI the way a movie
// does (async source -> AVI splitter -> decoder / converter -> Sample Grabber forced to RGB32 ->
// Null Renderer; per frame: SetPositions in frame format, StopWhenReady, wait for the state, copy
// the grabber's buffer) and prints frames per second as a ratio to `ffmpeg -i file -f null -`
// decoding the same file in the same run (goal: at least 0.8).
//
// The reference is the tool's own "-benchmark" real time (process start-up excluded), best of
// --repeat runs; ours is the best of --repeat passes. Both read the file from the page cache
// (a warm-up pass of the tool runs first).
//
// Usage: media_seek [--frames N] [--raw-frames N] [--repeat R] [--folder DIR] [--keep]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/ratio.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/graph.h"
#include "platform/media/samplegrabber.h"
#include "platform/text/encoding.h"
#include "testsupport/ffmpeg_tool.h"

namespace {

using ql::ComPtr;

struct Options {
    int frames = 300;
    int rawFrames = 120;
    int repeat = 3;
    std::string folder;
    bool keep = false;
};

bool parse(int argc, char** argv, Options& o)
{
    if (!bench::parseOptions(argc, argv,
                             {{"--frames", o.frames}, {"--raw-frames", o.rawFrames}, {"--repeat", o.repeat},
                              {"--folder", o.folder}, {"--keep", o.keep}}))
        return false;
    o.repeat = std::max(1, o.repeat);
    return o.frames > 0 && o.rawFrames > 0;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The tool's decode of the whole file: rtime of -benchmark, or wall time when it prints none.
double ffmpegSeconds(const std::string& path)
{
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = qltest::runTool({"ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-i", path,
                                    "-map", "0:v", "-f", "null", "-"});
    const double wall = seconds(std::chrono::steady_clock::now() - t0);
    if (!r.ok())
        return -1;
    const size_t at = r.err.rfind("rtime=");
    return at == std::string::npos ? wall : std::atof(r.err.c_str() + at + 6);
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
    std::vector<uint8_t> buffer;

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
        buffer.resize(static_cast<size_t>(size));
        return SUCCEEDED(grabber->GetCurrentBuffer(&size, buffer.data()));
    }
};

bool runCase(const char* label, const std::string& path, int frames, int repeat)
{
    ffmpegSeconds(path);  // warm the page cache
    double reference = -1;
    for (int i = 0; i < repeat; ++i) {
        const double s = ffmpegSeconds(path);
        if (s > 0 && (reference < 0 || s < reference))
            reference = s;
    }
    if (reference <= 0) {
        std::fprintf(stderr, "%s: the ffmpeg tool failed\n", label);
        return false;
    }
    MovieGraph movie;
    if (!movie.open(path)) {
        std::fprintf(stderr, "%s: the graph could not be built\n", label);
        return false;
    }
    double ours = -1;
    for (int i = 0; i < repeat; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n) {
            if (!movie.seek(n)) {
                std::fprintf(stderr, "%s: seek to frame %d failed\n", label, n);
                return false;
            }
        }
        const double s = seconds(std::chrono::steady_clock::now() - t0);
        if (ours < 0 || s < ours)
            ours = s;
    }
    const double refFps = frames / reference, ourFps = frames / ours;
    std::printf("%-12s %5d frames  graph seek: %8.1f fps   ffmpeg -f null: %8.1f fps   ratio %.2f\n",
                label, frames, ourFps, refFps, ourFps / refFps);
    bench::printRatio("media_seek", std::string(label) + " vs ffmpeg", ourFps / refFps);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: media_seek [--frames N] [--raw-frames N] [--repeat R] "
                             "[--folder DIR] [--keep]\n");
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
    const std::string mjpeg = folder + "/seek_mjpeg_1080p.avi";
    const std::string raw = folder + "/seek_raw_1080p.avi";
    const std::string source = "testsrc2=size=1920x1080:rate=30000/1001";
    auto make = [&](const std::string& path, int frames, std::vector<std::string> codec) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                         "-frames:v", std::to_string(frames)};
        argv.insert(argv.end(), codec.begin(), codec.end());
        argv.push_back(path);
        return qltest::runTool(argv).ok();
    };
    bool ok = make(mjpeg, o.frames, {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3"}) &&
              make(raw, o.rawFrames, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"});
    if (ok) {
        ok = runCase("MJPEG 1080p", mjpeg, o.frames, o.repeat);
        ok = runCase("raw 1080p", raw, o.rawFrames, o.repeat) && ok;
    } else {
        std::fprintf(stderr, "the fixtures could not be written in %s\n", folder.c_str());
    }
    if (!o.keep) {
        std::error_code ec;
        std::filesystem::remove(mjpeg, ec);
        std::filesystem::remove(raw, ec);
        if (o.folder.empty())
            std::filesystem::remove(folder, ec);
    }
    return ok ? 0 : 1;
}
