/*
 * Tests the recorder handles declared in snapshot.h by driving them against a real Qt widget and
 * checking the resulting AVI with ffprobe and ffmpeg. A handle is created for a native window id,
 * a path and a number of seconds per picture. Each push grabs one picture, stop finishes the file
 * and delete releases the handle. The tests check the stream's format and timing, the refusal of
 * bad arguments, pushes that must fail, that an existing file survives until a stop succeeds, and
 * that a file size limit cannot cause a hang.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "avitools/snapshot.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/child_process.h"
#include "testsupport/qt_application.h"
#include "testsupport/require_tool.h"
#include "testsupport/tempfolder.h"
#include "testsupport/file_bytes.h"

namespace {

// Paints one colour over the whole widget and a white marker in its top-left corner.
class ColourWidget : public QWidget {
public:
    // The odd width of 101 pixels means a bgr24 row of 303 bytes, which is padded to 304. With 50
    // rows that gives the 15200-byte packets expected below.
    ColourWidget() { resize(101, 50); }
    QColor colour = Qt::red;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour);
        // A 6x4 white block in the top-left corner. Checking it at (1,1), while (1,48) keeps the
        // fill colour, shows whether frames were stored upside down.
        painter.fillRect(QRect(0, 0, 6, 4), Qt::white);
    }
};

using qltest::fileBytes;

size_t threadCount()
{
    namespace fs = std::filesystem;
    // Each thread of the process has one entry under /proc/self/task, so this counts live threads.
    // That count is Linux-only.
    return size_t(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // Blank lines are dropped, so a trailing newline in tool output does not add an empty entry.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

class SnapShot : public ::testing::Test {
protected:
    uintptr_t windowId() { return uintptr_t(widget->winId()); }
    std::string path() const { return folder.file("snap.avi"); }

    qltest::ScopedApplication app;
    qltest::TempFolder folder;
    // The widget is held by a unique_ptr so that a test can destroy it while a recorder still
    // refers to its window.
    std::unique_ptr<ColourWidget> widget = std::make_unique<ColourWidget>();
};

TEST_F(SnapShot, ThreePushesGiveThreeTimedFramesOfTheWidget)
{
    QLTEST_REQUIRE_TOOL("ffprobe");
    // At 0.5 seconds per picture the stream rate must be 2/1, and the three pictures get
    // timestamps 0, 0.5 and 1.0.
    const int32_t recorder = qlavivb6CreateSnapShot(windowId(), path().c_str(), 0.5);
    ASSERT_NE(recorder, 0);
    const QColor colours[] = {QColor(200, 0, 0), QColor(0, 160, 0), QColor(0, 0, 120)};
    for (const QColor& c : colours) {
        widget->colour = c;
        EXPECT_EQ(qlavivb6PushSnapShot(recorder), 1);
    }
    EXPECT_EQ(qlavivb6StopSnapShot(recorder), 1);
    EXPECT_EQ(qlavivb6DeleteSnapShot(recorder), 1);
    // After the first delete the handle is no longer known, so a second delete reports 0.
    EXPECT_EQ(qlavivb6DeleteSnapShot(recorder), 0);

    const std::string probe = qltest::ffprobeStream(path(), "v:0");
    EXPECT_EQ(qltest::probeValue(probe, "codec_name"), "rawvideo");
    EXPECT_EQ(qltest::probeValue(probe, "pix_fmt"), "bgr24");
    EXPECT_EQ(qltest::probeValue(probe, "width"), "101");
    EXPECT_EQ(qltest::probeValue(probe, "height"), "50");
    EXPECT_EQ(qltest::probeValue(probe, "nb_frames"), "3");
    EXPECT_EQ(qltest::probeValue(probe, "r_frame_rate"), "2/1");
    // The recording must have no sound stream, so probing for audio returns nothing.
    EXPECT_EQ(qltest::ffprobeStream(path(), "a:0"), "");

    const auto packets = qltest::runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=pts_time,size", "-of", "csv=p=0", path()});
    ASSERT_TRUE(packets.ok()) << packets.err;
    EXPECT_EQ(lines(packets.out), (std::vector<std::string>{"0.000000,15200", "0.500000,15200", "1.000000,15200"}));

    const auto frames = qltest::ffmpegDecodeFramesBgra(path(), 101, 50);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto pixel = [&](int x, int y) {
            // Decoded frames are BGRA with 4 bytes per pixel and rows of 101*4 bytes, so p[2] is
            // red and p[0] is blue.
            const uint8_t* p = (*frames)[i].data() + (size_t(y) * 101 + size_t(x)) * 4;
            return QColor(p[2], p[1], p[0]);
        };
        EXPECT_EQ(pixel(50, 25), colours[i]) << i;
        EXPECT_EQ(pixel(100, 49), colours[i]) << i;
        // The marker is at the top left: the frame is upright.
        EXPECT_EQ(pixel(1, 1), QColor(Qt::white)) << i;
        EXPECT_EQ(pixel(1, 48), colours[i]) << i;
    }
}

TEST_F(SnapShot, StopRightAfterCreateGivesAnEmptyMovieAndLaterPushesFailAtOnce)
{
    QLTEST_REQUIRE_TOOL("ffprobe");
    const int32_t recorder = qlavivb6CreateSnapShot(windowId(), path().c_str(), 1.0 / 30);
    ASSERT_NE(recorder, 0);
    EXPECT_EQ(qlavivb6StopSnapShot(recorder), 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(qlavivb6PushSnapShot(recorder), 0);
    // After a stop, a push must fail at once instead of waiting on the finished recording.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(qlavivb6DeleteSnapShot(recorder), 1);

    const std::string probe = qltest::ffprobeStream(path(), "v:0");
    EXPECT_EQ(qltest::probeValue(probe, "width"), "101");
    const auto packets = qltest::runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=size", "-of", "csv=p=0", path()});
    ASSERT_TRUE(packets.ok()) << packets.err;
    EXPECT_TRUE(lines(packets.out).empty()) << packets.out;
}

TEST_F(SnapShot, CreateRefusesWhatCannotBeRecorded)
{
    const uintptr_t id = windowId();
    struct Row {
        const char* label;
        uintptr_t window;
        const char* path;
        double seconds;
    };
    const std::string file = path();
    // Each row spoils exactly one argument and keeps the others valid, so any nonzero result
    // points at that row's label.
    for (const Row& r : {Row{"zero seconds", id, file.c_str(), 0.0}, Row{"negative seconds", id, file.c_str(), -1.0},
                         Row{"not a number", id, file.c_str(), std::nan("")},
                         Row{"below 100 ns", id, file.c_str(), 1e-9},
                         Row{"unknown window", id + 0x1000, file.c_str(), 0.5}, Row{"no window", 0, file.c_str(), 0.5},
                         Row{"no path", id, nullptr, 0.5}, Row{"empty path", id, "", 0.5}}) {
        EXPECT_EQ(qlavivb6CreateSnapShot(r.window, r.path, r.seconds), 0) << r.label;
    }
    // None of the refused creations may leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(qlavivb6PushSnapShot(0), 0);
    EXPECT_EQ(qlavivb6StopSnapShot(12345), 0);
    EXPECT_EQ(qlavivb6DeleteSnapShot(0), 0);
}

TEST_F(SnapShot, PushFailsForAWidgetThatIsGoneOrAnotherThread)
{
    const int32_t recorder = qlavivb6CreateSnapShot(windowId(), path().c_str(), 0.1);
    ASSERT_NE(recorder, 0);
    int32_t fromWorker = -1;
    // A push from a thread other than the one that owns the widget must return 0. The main thread
    // can still push afterwards.
    std::thread([&] { fromWorker = qlavivb6PushSnapShot(recorder); }).join();
    EXPECT_EQ(fromWorker, 0);
    EXPECT_EQ(qlavivb6PushSnapShot(recorder), 1);
    widget.reset();
    EXPECT_EQ(qlavivb6PushSnapShot(recorder), 0);
    EXPECT_EQ(qlavivb6StopSnapShot(recorder), 1);
    EXPECT_EQ(qlavivb6DeleteSnapShot(recorder), 1);
}

TEST_F(SnapShot, AnOlderFileStaysUntilTheRecordingIsComplete)
{
    const std::string older = "an older file at the path";
    // A file already sits at the target path before recording starts.
    std::ofstream(path(), std::ios::binary) << older;
    const size_t threadsBefore = threadCount();
    const int32_t recorder = qlavivb6CreateSnapShot(windowId(), path().c_str(), 0.5);
    ASSERT_NE(recorder, 0);
    EXPECT_EQ(qlavivb6PushSnapShot(recorder), 1);
    EXPECT_EQ(qlavivb6PushSnapShot(recorder), 1);
    // While pushes are under way, the old bytes at the path must stay unchanged. The new AVI only
    // appears there after the stop.
    EXPECT_EQ(fileBytes(path()), older);
    EXPECT_EQ(qlavivb6StopSnapShot(recorder), 1);
    EXPECT_EQ(fileBytes(path()).substr(0, 4), "RIFF");
    EXPECT_EQ(threadCount(), threadsBefore) << "the stop ended the streaming thread";
    EXPECT_EQ(qlavivb6DeleteSnapShot(recorder), 1);
}

TEST_F(SnapShot, AFileSizeLimitEndsTheRecordingWithoutAHang)
{
    const std::string older = "kept";
    std::ofstream(path(), std::ios::binary) << older;
    int32_t recorder = 0;
    int failedAt = -1;
    int32_t stopped = -1;
    const auto started = std::chrono::steady_clock::now();
    {
        // With a 64 KiB limit and 15200 bytes per picture, only a few frames fit before writing
        // fails. The limit ends with this scope, so the checks below run without it.
        qltest::ScopedFileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        recorder = qlavivb6CreateSnapShot(windowId(), path().c_str(), 0.5);
        if (recorder != 0) {
            for (int i = 0; i < 40 && failedAt < 0; ++i)
                if (qlavivb6PushSnapShot(recorder) == 0)
                    failedAt = i;
            stopped = qlavivb6StopSnapShot(recorder);
        }
    }

    ASSERT_NE(recorder, 0);
    EXPECT_GT(failedAt, 0); // a few frames fit below the limit
    EXPECT_EQ(qlavivb6PushSnapShot(recorder), 0);
    // The stop reports the failed recording with 0, and the older file must stay in place.
    EXPECT_EQ(stopped, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(qlavivb6DeleteSnapShot(recorder), 1);
    EXPECT_EQ(fileBytes(path()), older);
}

} // namespace
