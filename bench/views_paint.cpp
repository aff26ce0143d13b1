// Eight video panes of a 1920 x 1080 grid (4 columns, 2 rows) repainting 1080p RGB32 frames
// fitted into their views, as the viewer does on every frame change (seek, then the grid's
// Update). Prints the time per frame and the ratio to the ffmpeg tool's nearest-neighbour scaling
// of the same pictures to the same size, eight times per frame (`ffmpeg -f rawvideo ... -vf
// scale=W:H:flags=neighbor -f null -benchmark -`, its own reported real time), measured in the same
// run. Goal: at least 1.0 (a view scales straight from the movie's buffer).
//
// Usage: views_paint [--frames N] [--repeat R]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/ratio.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/qlvideo_recording.h"
#include "platform/com/bstr.h"
#include "platform/text/numbers.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/frame_number.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ffmpeg's own real time ("rtime=...s") for scaling every frame of the raw file once.
double ffmpegScaleSeconds(const std::string& raw, int frames, int w, int h)
{
    // The benchmark line is printed at the info level.
    const auto r = qltest::runTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-benchmark", "-f", "rawvideo", "-pix_fmt",
                                    "bgra", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", raw,
                                    "-frames:v", std::to_string(frames), "-vf",
                                    "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=neighbor",
                                    "-f", "null", "-"});
    const std::string& text = r.out + r.err;
    const size_t at = text.find("rtime=");
    if (r.exitCode != 0 || at == std::string::npos)
        return -1;
    return ql::parseDouble(std::string_view(text).substr(at + 6)).value;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 12;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!qltest::toolAvailable("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is not installed\n");
        return 1;
    }
    if (!qgetenv("QT_QPA_PLATFORM").size())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "views_paint_bench";
    std::filesystem::create_directories(folder);
    const std::string movie = (folder / "frames.qlvideo").string();
    const std::string raw = (folder / "frames.bgra").string();
    movietest::Recording r;
    r.tracks = {movietest::RecordingTrack{32, kWidth, kHeight}};
    r.after = frames;
    if (!movietest::writeRecording(movie, r)) {
        std::fprintf(stderr, "cannot write %s\n", movie.c_str());
        return 1;
    }
    {
        // The same pictures, top-down BGRA, for the tool.
        std::ofstream out(raw, std::ios::binary);
        for (int n = 0; n < frames; ++n) {
            const std::vector<uint8_t> bgr = qltest::numberedFrameBgr24(kWidth, kHeight, n);
            std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
            for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
                std::memcpy(&bgra[p * 4], &bgr[p * 3], 3);
                bgra[p * 4 + 3] = 255;
            }
            out.write(reinterpret_cast<const char*>(bgra.data()), std::streamsize(bgra.size()));
        }
    }

    ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
    VARIANT_BOOL ok = VARIANT_FALSE;
    video->Load(ql::Bstr(movie).get(), &ok);
    if (ok != VARIANT_TRUE) {
        std::fprintf(stderr, "cannot open %s\n", movie.c_str());
        return 1;
    }
    ql::views::qlVideoStreams grid;
    grid.resize(kWidth, kHeight);
    grid.setMaximumCols(4);
    grid.show();
    grid.setVideo(video.get());
    grid.setStreamCount(8);
    QApplication::processEvents();
    const ql::views::qlVideoView* view = grid.pane(0)->view();
    const ql::views::RectD d = view->viewGeometry().destination();
    const int w = int(d.w + 0.5);
    const int h = int(d.h + 0.5);

    std::vector<double> ours;
    std::vector<double> tool;
    for (int run = 0; run < repeat; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < frames; ++n) {
            video->SeekTo(n);
            grid.Update();
        }
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames);
        const double s = ffmpegScaleSeconds(raw, frames, w, h);
        if (s <= 0) {
            std::fprintf(stderr, "ffmpeg scaling failed\n");
            return 1;
        }
        tool.push_back(s * 8 / frames);
    }
    const double mine = median(ours);
    const double reference = median(tool);
    std::printf("8 panes of 1080p RGB32 fitted to %dx%d each: %.2f ms per frame, ffmpeg nearest-neighbour x8 %.2f ms, "
                "ratio %.3f (goal >= 1.0)\n",
                w, h, mine * 1000, reference * 1000, reference / mine);
    bench::printRatio("views_paint", "8 panes vs ffmpeg neighbor scale", reference / mine);
    std::filesystem::remove_all(folder);
    return 0;
}
