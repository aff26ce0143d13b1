// Plays 1080p movies through the play engine as the player does (each PositionChange: qlMovie
// SeekTo, then StretchDraw into a 960 x 540 image) for --seconds with Repeat on, and prints the
// frames presented per second as a ratio to the movie's own picture rate (goal: at least 0.95
// each), with the 95th percentile of lateness: how long after its due time on the engine's run a
// frame was on the image. Cases: MJPEG at 30 and 60 pictures per second, raw BGR24 at 30 and a
// ".qlvideo" recording, all 1920 x 1080.
//
// Then open to first frame: qlMovie.Load of a 1080p MJPEG AVI with PCM sound, SeekTo 0 and
// StretchDraw, against the ffmpeg tool's whole run on the same file (`ffmpeg -v error -i F
// -frames:v 1 -f null -`), both warm, as a ratio of times (goal: at most 1.0), with the split of
// our time over the parts a movie object opens (video, sound objects, time base, comments).
//
// Fixtures are made at run time (the AVIs by the ffmpeg tool). Every figure is the median of
// --repeat runs.
//
// Usage: player_playback [--seconds S] [--repeat R] [--folder DIR] [--keep]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include "bench/options.h"
#include "bench/ratio.h"
#include "bench/timing.h"
#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/play_engine.h"
#include "testsupport/qlvideo_recording.h"
#include "platform/com/bstr.h"
#include "platform/gdi/devicecontext.h"
#include "platform/kernel/clock.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/frame_number.h"

namespace {

using ql::ComPtr;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kViewWidth = 960;
constexpr int kViewHeight = 540;

struct Options {
    double seconds = 10;
    int repeat = 3;
    std::string folder = std::filesystem::temp_directory_path().string();
    bool keep = false;
};

bool parse(int argc, char** argv, Options& o)
{
    if (!bench::parseOptions(argc, argv,
                             {{"--seconds", o.seconds}, {"--repeat", o.repeat}, {"--folder", o.folder}, {"--keep", o.keep}}))
        return false;
    return o.seconds > 0 && o.seconds <= 600 && o.repeat > 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile95(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(std::ceil(0.95 * double(v.size()))) - 1)];
}

ComPtr<ql::_qlMovie> openMovie(const std::string& path)
{
    ComPtr<ql::_qlMovie> movie = ql::newMovie();
    ql::Bstr name(path);
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (!movie || FAILED(movie->Load(name.get(), &ok)) || ok == VARIANT_FALSE)
        return {};
    return movie;
}

// The frame number on a view image (the picture shrunk by 2): read on a copy at picture size.
int frameOnView(const QImage& view)
{
    const QImage full = view.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return qltest::readFrameNumber(full.constBits(), full.width(), full.height(), 4, int(full.bytesPerLine()), false);
}

struct PlayResult {
    double presentedPerSecond = -1;
    double movieRate = 0;
    std::vector<double> lateMs;
    double seekMs = 0; // mean per drawn frame: SeekTo (decode included), StretchDraw
    double drawMs = 0;
    bool ok = false;
};

// One run of the engine over the whole movie for `seconds`, drawing every new frame it reports.
PlayResult playOnce(const std::string& path, double seconds)
{
    PlayResult result;
    ComPtr<ql::_qlMovie> movie = openMovie(path);
    ComPtr<ql::_qlMVFile> timeBase;
    int32_t frames = 0;
    int32_t width = 0;
    int32_t height = 0;
    double oneFrameMs = 0;
    if (!movie || FAILED(movie->get_InternalMVFile(timeBase.put())) || !timeBase ||
        FAILED(movie->get_FrameCount(&frames)) || FAILED(movie->get_ImageSizeX(&width)) ||
        FAILED(movie->get_ImageSizeY(&height)) || FAILED(timeBase->GetMilliSecondsFromFileNumber(1, &oneFrameMs)) ||
        frames < 2 || oneFrameMs <= 0)
        return result;
    result.movieRate = 1000.0 / oneFrameMs;

    // The engine's clock readings: a run starts at the reading before the tick that reports its
    // first frame, which is how the lateness below finds each run's start.
    uint64_t previousRead = 0;
    uint64_t lastRead = 0;
    ql::PlayClock clock = [&] {
        previousRead = lastRead;
        lastRead = ql::monotonicMs();
        return lastRead;
    };
    ql::qlMoviePlayEngine engine(nullptr, clock);
    engine.SetMovie(movie.get());
    engine.SetPlayRange(0, frames);
    engine.setRepeat(true);

    QImage view(kViewWidth, kViewHeight, QImage::Format_RGB32);
    view.fill(0xff808080u);
    int shown = -1;
    int drawn = 0;
    int failures = 0;
    uint64_t runStart = 0;
    {
        ql::gdi::DeviceContext dc(view);
        QObject::connect(&engine, &ql::qlMoviePlayEngine::PositionChange, [&](int frame) {
            if (frame == shown)
                return;
            if (shown < 0 || frame < shown)
                runStart = previousRead;
            const auto before = std::chrono::steady_clock::now();
            if (FAILED(movie->SeekTo(frame)))
                ++failures;
            const auto sought = std::chrono::steady_clock::now();
            if (FAILED(movie->StretchDraw(dc.handle(), 0, 0, kViewWidth, kViewHeight, 0, 0, width, height)))
                ++failures;
            result.seekMs += std::chrono::duration<double, std::milli>(sought - before).count();
            result.drawMs += bench::seconds(sought) * 1000;
            shown = frame;
            ++drawn;
            double due = 0;
            timeBase->GetMilliSecondsFromFileNumber(frame, &due);
            result.lateMs.push_back(double(ql::monotonicMs()) - (double(runStart) + due));
        });
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        const auto started = std::chrono::steady_clock::now();
        if (FAILED(engine.Play(0)))
            return result;
        loop.exec();
        const double elapsed = bench::seconds(started);
        engine.Pause();
        result.presentedPerSecond = drawn / elapsed;
        result.seekMs /= std::max(drawn, 1);
        result.drawMs /= std::max(drawn, 1);
    }
    const int last = frameOnView(view);
    if (failures || last != shown) {
        std::fprintf(stderr, "  %s: %d failed draws; the view shows frame %d, the last drawn was %d\n",
                     std::filesystem::path(path).filename().c_str(), failures, last, shown);
        return result;
    }
    result.ok = true;
    return result;
}

struct PlayCase {
    const char* label;
    std::string path;
};

bool writePlayFixtures(const std::string& folder, std::vector<PlayCase>& cases)
{
    struct Avi {
        const char* label;
        const char* file;
        const char* codec;
        const char* pixFmt;
        const char* rate;
        int frames;
    } avis[] = {
        {"mjpeg 1080p30", "player_mjpeg30.avi", "mjpeg", "yuvj422p", "30", 60},
        {"mjpeg 1080p60", "player_mjpeg60.avi", "mjpeg", "yuvj422p", "60", 120},
        {"raw bgr24 1080p30", "player_raw30.avi", "rawvideo", "bgr24", "30", 30},
    };
    for (const Avi& a : avis) {
        qltest::FixtureSpec fixture;
        fixture.codec = a.codec;
        fixture.pixFmt = a.pixFmt;
        fixture.width = kWidth;
        fixture.height = kHeight;
        fixture.frames = a.frames;
        fixture.rate = a.rate;
        const std::string path = (std::filesystem::path(folder) / a.file).string();
        if (!qltest::writeFixtureAvi(path, fixture).ok())
            return false;
        cases.push_back({a.label, path});
    }
    movietest::Recording recording;
    recording.tracks = {movietest::RecordingTrack{24, kWidth, kHeight}};
    recording.after = 30;
    recording.frameDuration = 333'333;
    const std::string qlv = (std::filesystem::path(folder) / "player_1080.qlvideo").string();
    if (!movietest::writeRecording(qlv, recording))
        return false;
    cases.push_back({"qlvideo 1080p", qlv});
    return true;
}

// ---- Open to first frame.

struct OpenTimes {
    double total = -1; // qlMovie.Load + SeekTo 0 + StretchDraw
    double video = -1, sound = -1, timeBase = -1, comments = -1, firstFrame = -1;
};

OpenTimes openOnce(const std::string& path, const std::string& folder)
{
    OpenTimes t;
    QImage view(kViewWidth, kViewHeight, QImage::Format_RGB32);
    {
        ql::gdi::DeviceContext dc(view);
        auto start = std::chrono::steady_clock::now();
        ComPtr<ql::_qlMovie> movie = openMovie(path);
        if (!movie || FAILED(movie->SeekTo(0)) ||
            FAILED(movie->StretchDraw(dc.handle(), 0, 0, kViewWidth, kViewHeight, 0, 0, kWidth, kHeight)))
            return t;
        t.total = bench::seconds(start);
    }
    if (frameOnView(view) != 0)
        return OpenTimes{};

    // The same steps one part at a time, as the movie object takes them.
    ql::Bstr name(path);
    VARIANT_BOOL ok = VARIANT_FALSE;
    auto start = std::chrono::steady_clock::now();
    ComPtr<ql::_qlVideo> video = ql::newVideo();
    video->Load(name.get(), &ok);
    t.video = bench::seconds(start);

    start = std::chrono::steady_clock::now();
    ComPtr<ql::_qlAudio> sound = ql::newAudio();
    sound->Load(name.get(), &ok);
    t.sound = bench::seconds(start);

    start = std::chrono::steady_clock::now();
    int32_t frames = 0;
    int32_t interval = 1;
    double duration = 0;
    ComPtr<ql::_qlTimeCode> startCode;
    video->get_FrameCount(&frames);
    video->get_TimecodeInterval(&interval);
    video->get_Duration(&duration);
    video->get_TimeCode(startCode.put());
    ComPtr<ql::_qlMVFile> timeBase = ql::newMVFile();
    const std::string mvPath = (std::filesystem::path(folder) / "player_open.mv").string();
    ql::Bstr mvName(mvPath);
    timeBase->CreateMVFile(mvName.get(), kWidth, kHeight, VARIANT_FALSE, frames, std::max(1, interval), duration,
                           startCode.get(), -1, &ok);
    timeBase->put_FileName(mvName.get());
    t.timeBase = bench::seconds(start);
    std::filesystem::remove(mvPath);

    start = std::chrono::steady_clock::now();
    ComPtr<ql::_qlComment> comments = ql::newComment();
    comments->putref_Video(video.get());
    t.comments = bench::seconds(start);

    {
        ql::gdi::DeviceContext dc(view);
        start = std::chrono::steady_clock::now();
        video->SeekTo(0);
        video->StretchDraw(0, dc.handle(), 0, 0, kViewWidth, kViewHeight, 0, 0, kWidth, kHeight);
        t.firstFrame = bench::seconds(start);
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: player_playback [--seconds S (0..600]] [--repeat R] [--folder DIR] [--keep]\n");
        return 2;
    }
    if (!qltest::toolAvailable("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is not installed\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::vector<PlayCase> cases;
    qltest::FixtureSpec openSpec;
    openSpec.codec = "mjpeg";
    openSpec.pixFmt = "yuvj422p";
    openSpec.width = kWidth;
    openSpec.height = kHeight;
    openSpec.frames = 30;
    openSpec.rate = "30";
    openSpec.withPcm = true;
    const std::string openPath = (std::filesystem::path(o.folder) / "player_open_mjpeg_pcm.avi").string();
    if (!writePlayFixtures(o.folder, cases) || !qltest::writeFixtureAvi(openPath, openSpec).ok()) {
        std::fprintf(stderr, "cannot write the fixtures in %s\n", o.folder.c_str());
        return 1;
    }

    int status = 0;
    std::printf("frames presented while playing %.0f s with Repeat on, 1920x1080 into 960x540, median of %d\n",
                o.seconds, o.repeat);
    for (const PlayCase& c : cases) {
        std::vector<double> rates;
        std::vector<double> late;
        std::vector<double> seek;
        std::vector<double> draw;
        double movieRate = 0;
        bool ok = true;
        for (int r = 0; r < o.repeat && ok; ++r) {
            PlayResult p = playOnce(c.path, o.seconds);
            ok = p.ok;
            rates.push_back(p.presentedPerSecond);
            movieRate = p.movieRate;
            late.push_back(percentile95(p.lateMs));
            seek.push_back(p.seekMs);
            draw.push_back(p.drawMs);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: the play failed\n", c.label);
            status = 1;
            continue;
        }
        const double presented = median(rates);
        std::printf("%-18s %6.2f of %6.2f frames/s  ratio %.3f (goal >= 0.95)  lateness p95 %.1f ms"
                    "  (per frame: seek %.1f ms, draw %.1f ms)\n", c.label, presented, movieRate,
                    presented / movieRate, median(late), median(seek), median(draw));
        bench::printRatio("player_playback", c.label, presented / movieRate);
    }

    std::vector<OpenTimes> ours;
    std::vector<double> tool;
    openOnce(openPath, o.folder); // warm both
    bench::ffmpegFirstFrame(openPath);
    for (int r = 0; r < o.repeat; ++r) {
        ours.push_back(openOnce(openPath, o.folder));
        tool.push_back(bench::ffmpegFirstFrame(openPath));
    }
    auto medianOf = [&](double OpenTimes::*field) {
        std::vector<double> v;
        for (const OpenTimes& t : ours)
            v.push_back(t.*field);
        return median(v);
    };
    const double total = medianOf(&OpenTimes::total);
    const double reference = median(tool);
    if (total <= 0 || reference <= 0) {
        std::fprintf(stderr, "open to first frame failed (ours %.3f s, ffmpeg %.3f s)\n", total, reference);
        status = 1;
    } else {
        std::printf("open to first frame, 1080p MJPEG with PCM: %.1f ms, ffmpeg's whole run %.1f ms, ratio %.3f "
                    "(goal <= 1.0)\n", total * 1000, reference * 1000, total / reference);
        std::printf("  split: video %.1f ms, sound objects %.1f ms, time base %.1f ms, comments %.1f ms, "
                    "seek and draw %.1f ms\n", medianOf(&OpenTimes::video) * 1000, medianOf(&OpenTimes::sound) * 1000,
                    medianOf(&OpenTimes::timeBase) * 1000, medianOf(&OpenTimes::comments) * 1000,
                    medianOf(&OpenTimes::firstFrame) * 1000);
        bench::printRatio("player_playback", "open to first frame vs ffmpeg", total / reference);
    }

    if (!o.keep) {
        for (const PlayCase& c : cases)
            std::filesystem::remove(c.path);
        std::filesystem::remove(openPath);
    }
    return status;
}
