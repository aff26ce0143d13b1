// Opens movies in the viewer's window as a user does (frmMain::OpenMovie) and times each open up to
// pane 0's first Render, against the ffmpeg tool's whole run on the same file (`ffmpeg -v error -i F
// -frames:v 1 -f null -`) in the same run; for the ".qlvideo" file, whose format the tool does not
// read, against a raw AVI of the same size and number of pictures. Both sides warm. Prints the
// milliseconds and the ratio ffmpeg / ours (goal: at least 1.0), and for the 1 GB files whether
// the open stays under 150 ms; after it, for information, when OpenMovie itself returned and how
// long the run's first (unmeasured) open of the file took.
//
// Cases, 1920 x 1080: a raw BGR24 AVI of 1 GB, an MJPEG AVI, and a 1 GB ".qlvideo" recording of
// three tracks (RGB24, 8-bit grey, QLB8 Bayer: the codec the build registered develops it) with
// its sound. The window runs off-screen with its settings in a temporary folder. Every figure is
// the median of --repeat runs.
//
// Usage: viewer_open [--repeat R] [--folder DIR] [--keep] [--only TEXT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/options.h"
#include "bench/ratio.h"
#include "bench/timing.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/views/stream.h"
#include "movieplaycontrol/views/streams.h"
#include "movieplaycontrol/views/videoview.h"
#include "testsupport/ffmpeg_tool.h"
#include "viewer/frmmain.h"
#include "viewer/tools/sample_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr uint64_t kBigFile = 1'000'000'000;
constexpr double kGoalMs = 150;

struct Options {
    int repeat = 5;
    std::string folder = fs::temp_directory_path().string();
    bool keep = false;
    std::string only; // run only the cases whose label holds this text
};

bool parse(int argc, char** argv, Options& o)
{
    return bench::parseOptions(argc, argv,
                               {{"--repeat", o.repeat}, {"--folder", o.folder}, {"--keep", o.keep}, {"--only", o.only}}) &&
           o.repeat > 0;
}

struct Case {
    const char* label;
    std::string movie;     // what the viewer opens
    std::string reference; // what the ffmpeg tool reads
    bool big = false;      // 1 GB: the 150 ms goal applies
};

bool writeRawAvi(const std::string& path, int frames)
{
    return qltest::writeFixtureAvi(path, qltest::rawFixture(kWidth, kHeight, frames)).ok();
}

bool writeFixtures(const std::string& folder, std::vector<Case>& cases)
{
    const auto file = [&](const char* name) { return (fs::path(folder) / name).string(); };
    const int rawFrames = int(kBigFile / (uint64_t(kWidth) * kHeight * 3)) + 1;
    Case raw{"raw bgr24 1080p 1 GB", file("viewer_open_raw.avi"), {}, true};
    raw.reference = raw.movie;
    if (!writeRawAvi(raw.movie, rawFrames))
        return false;

    Case mjpeg{"mjpeg 1080p", file("viewer_open_mjpeg.avi"), {}, false};
    mjpeg.reference = mjpeg.movie;
    qltest::FixtureSpec fixture;
    fixture.codec = "mjpeg";
    fixture.pixFmt = "yuvj422p";
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.frames = 60;
    fixture.rate = "30";
    if (!qltest::writeFixtureAvi(mjpeg.movie, fixture).ok())
        return false;

    // Colour, grey and the Bayer mosaic with its 32-byte header per frame.
    const uint64_t frameBytes = uint64_t(kWidth) * kHeight * 5 + 32;
    qlsample::SampleOptions sample;
    sample.frames = int(kBigFile / frameBytes) + 1;
    sample.preTrigger = sample.frames / 3;
    sample.rate = 30;
    sample.width = kWidth;
    sample.height = kHeight;
    Case qlv{"qlvideo 3 tracks 1080p 1 GB", file("viewer_open.qlvideo"), file("viewer_open_qlvideo_raw.avi"), true};
    std::string error;
    if (!qlsample::writeSample(qlv.movie, sample, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (!writeRawAvi(qlv.reference, sample.frames))
        return false;
    cases = {raw, mjpeg, qlv};
    return true;
}

struct OpenTimes {
    double firstRender = -1; // seconds from OpenMovie to pane 0's first Render; -1: none
    double whole = -1;       // seconds until OpenMovie returned (the other panes drawn too)
};

// One open; both times -1 when the open failed or no frame was drawn within 20 s. The time is
// taken in the Render signal itself: OpenMovie may go on to draw the other panes after pane 0.
// The previous movie is closed first, outside the time.
OpenTimes openOnce(ql::viewer::frmMain& window, const std::string& path)
{
    window.usrPlayer().CloseFile();
    QApplication::processEvents();
    ql::views::qlVideoStream* pane = window.usrVideos().pane(0);
    if (!pane)
        return {};
    const auto start = std::chrono::steady_clock::now();
    double rendered = -1;
    const auto connection = QObject::connect(pane->view(), &ql::views::qlVideoView::Render, [&] {
        if (rendered < 0)
            rendered = bench::seconds(start);
    });
    bool opened = window.OpenMovie(path);
    const double whole = bench::seconds(start);
    while (opened && rendered < 0) {
        if (bench::seconds(start) > 20)
            opened = false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QObject::disconnect(connection);
    if (!opened)
        return {};
    return {rendered, std::max(whole, rendered)};
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: viewer_open [--repeat R] [--folder DIR] [--keep] [--only TEXT]\n");
        return 2;
    }
    if (!qltest::toolAvailable("ffmpeg")) {
        std::fprintf(stderr, "ffmpeg is not installed\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's settings and start options stay out of the user's.
    const fs::path scratch = fs::path(o.folder) / "viewer_open_settings";
    fs::create_directories(scratch);
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(scratch.string()));
    QApplication app(argc, argv);

    std::vector<Case> cases;
    if (!writeFixtures(o.folder, cases)) {
        std::fprintf(stderr, "cannot write the fixtures in %s\n", o.folder.c_str());
        return 1;
    }

    int status = 0;
    {
        ql::viewer::Environment env;
        env.programFolder = scratch.string();
        env.startFolder = scratch.string();
        ql::viewer::frmMain window(env);
        window.Load({});
        window.show();
        QApplication::processEvents();

        std::printf("open to pane 0's first frame in the viewer, against ffmpeg's whole run; median of %d\n",
                    o.repeat);
        for (const Case& c : cases) {
            if (!o.only.empty() && std::string(c.label).find(o.only) == std::string::npos)
                continue;
            // The first open also meets fresh buffers in the panes and the painter; printed only.
            const OpenTimes first = openOnce(window, c.movie); // warm both
            bench::ffmpegFirstFrame(c.reference);
            std::vector<double> ours, wholeOpens, tool;
            for (int r = 0; r < o.repeat; ++r) {
                const OpenTimes t = openOnce(window, c.movie);
                ours.push_back(t.firstRender);
                wholeOpens.push_back(t.whole);
                tool.push_back(bench::ffmpegFirstFrame(c.reference));
            }
            const double mine = bench::median(ours);
            const double reference = bench::median(tool);
            if (mine <= 0 || reference <= 0 || *std::min_element(ours.begin(), ours.end()) <= 0) {
                std::fprintf(stderr, "%s: the open failed (ours %.3f s, ffmpeg %.3f s)\n", c.label, mine, reference);
                status = 1;
                continue;
            }
            std::printf("%-28s %7.1f ms, ffmpeg %7.1f ms, ratio %.3f (goal >= 1.0)", c.label, mine * 1000,
                        reference * 1000, reference / mine);
            if (c.big)
                std::printf(", %s 150 ms", mine * 1000 < kGoalMs ? "under" : "NOT under");
            std::printf("; OpenMovie returned after %.1f ms; the first open of the run %.1f ms\n",
                        bench::median(wholeOpens) * 1000, first.firstRender * 1000);
            bench::printRatio("viewer_open", c.label, reference / mine);
        }
        window.usrPlayer().CloseFile();
    }

    if (!o.keep) {
        std::error_code ignored;
        for (const Case& c : cases) {
            fs::remove(c.movie, ignored);
            fs::remove(qlsample::soundPathOf(c.movie), ignored);
            // The comment file the viewer writes on close (the play range).
            fs::remove(fs::path(c.movie).replace_extension(".qlcomment"), ignored);
            if (c.reference != c.movie)
                fs::remove(c.reference, ignored);
        }
        fs::remove_all(scratch, ignored);
    }
    return status;
}
