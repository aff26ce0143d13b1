// The modal crop export: the job's totals and limits on a movie in memory, and the exports on
// real movie handles: the formats, the crop decorator, the refusals before any graph, Cancel by
// click and by Escape, the dialog's poll of the job, and a failed run.
#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "avitools/crop_export.h"
#include "avitools/crop_export_dialog.h"
#include "avitools/tests/export_testutil.h"
#include "avitools/tests/filter_harness.h"
#include "movies/qlmovies.h"
#include "testsupport/fake_movie.h"
#include "platform/base/diagnostics.h"
#include "platform/text/encoding.h"
#include "testsupport/child_process.h"
#include "testsupport/qt_application.h"

namespace {

using namespace exporttest;
using ql::avitools::cCropVideoAndExportAVIDialog;
namespace fs = std::filesystem;

class CropExportJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::u16string path = ql::utf8ToUtf16(folder.file("job.avi"));
        ASSERT_EQ(job.Open(path.c_str()), S_OK);
    }
    qltest::TempFolder folder{"cropjob_"};
    cCropVideoAndExportAVI job;
};

TEST_F(CropExportJobTest, TotalsAndLimits)
{
    struct Case {
        const char* label;
        int width, height;
        int32_t format;
        int64_t frames;
        int64_t bytes;
        int32_t limit;
    };
    const Case cases[] = {
        {"640 x 480 RGB24", 640, 480, 1, 100, 92160000, 0},
        {"8,000,000 frames pass", 4, 4, 1, 8000000, 48LL * 8000000, 0},
        {"8,000,001 frames", 4, 4, 1, 8000001, 48LL * 8000001, cCropVideoAndExportAVI::kTooManyFrames},
        {"exactly 510 GiB", 4096, 4096, 1, 10880, 547608330240LL, 0},
        {"one frame more", 4096, 4096, 1, 10881, 547608330240LL + 4096LL * 4096 * 3, cCropVideoAndExportAVI::kTooLarge},
        {"8-bit rows padded", 9, 2, 0, 3, 12 * 2 * 3, 0},
        {"UYVY", 64, 48, 2, 10, 64 * 2 * 48 * 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        cCropVideoAndExportAVI fresh;
        const std::u16string path = ql::utf8ToUtf16(folder.file("t.avi"));
        ASSERT_EQ(fresh.Open(path.c_str()), S_OK);
        auto* movie = new movietest::FakeMovie(c.width, c.height, 1, c.frames);
        ASSERT_EQ(fresh.AddMovie(movie, c.format, 0, c.frames - 1, 400000), S_OK);
        EXPECT_EQ(fresh.GetFrameTotal(), c.frames);
        EXPECT_EQ(fresh.GetByteTotal(), c.bytes);
        EXPECT_EQ(fresh.GetLongestDuration(), c.frames * 400000);
        EXPECT_EQ(cCropVideoAndExportAVI::CheckLimits(fresh.GetFrameTotal(), fresh.GetByteTotal()), c.limit);
        fresh.Release();
        movie->Release();
    }
}

TEST_F(CropExportJobTest, RefusesWhatCannotRun)
{
    movietest::FakeMovie odd(33, 8, 1, 4);
    EXPECT_EQ(job.AddMovie(&odd, 2, 0, 3, 400000), E_INVALIDARG) << "odd width in UYVY";
    EXPECT_EQ(job.AddMovie(&odd, 7, 0, 3, 400000), E_INVALIDARG) << "unknown format";
    EXPECT_EQ(job.AddMovie(&odd, 1, 0, 9, 400000), E_INVALIDARG) << "past the movie";
    EXPECT_EQ(job.GetFrameTotal(), 0);
    cCropVideoAndExportAVI closed;
    EXPECT_EQ(closed.AddMovie(&odd, 1, 0, 3, 400000), E_UNEXPECTED);
    EXPECT_EQ(closed.Open(nullptr), E_INVALIDARG);
    EXPECT_EQ(closed.GetPercent(), 0);
}

class CropExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.frames = 30;
        ASSERT_TRUE(qltest::writeFixtureAvi(source, fixture).ok());
        movie = qlmMovieFromFile2(source.c_str());
        ASSERT_NE(movie, 0);
    }
    void TearDown() override
    {
        if (crop)
            qlmRelease2(crop);
        qlmRelease2(movie);
    }
    // The crop decorator of the movie over the rectangle.
    int32_t cropOf(int32_t x, int32_t y, int32_t width, int32_t height)
    {
        crop = qlmCreateVideoProcessingMovie2Ex();
        EXPECT_EQ(qlmInitializeVideoProcessingMovie2Ex(crop, movie, 0), 1);
        EXPECT_EQ(qlmCropVideo2Ex(crop, x, y, width, height), 1);
        return crop;
    }

    qltest::TempFolder folder{"cropexport_"};
    std::string source = folder.file("source.avi");
    std::string out = folder.file("out.avi");
    int32_t movie = 0;
    int32_t crop = 0;
    ql::ScopedMessageBoxRecorder boxes;
};

TEST_F(CropExportTest, WritesEveryFormatOfTheMovieAndItsCrop)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    const int32_t cropped = cropOf(8, 4, 32, 24);
    const auto whole = qltest::ffmpegDecodeFramesBgra(source, 64, 48);
    ASSERT_TRUE(whole);
    const struct {
        int32_t format;
        const char* pixFmt;
    } formats[] = {{0, "pal8"}, {1, "bgr24"}, {2, "uyvy422"}};
    for (const bool useCrop : {false, true}) {
        for (const auto& f : formats) {
            SCOPED_TRACE(std::string(f.pixFmt) + (useCrop ? " cropped" : ""));
            ASSERT_EQ(qlavivb6CropVideoAndExportAVI2(0, useCrop ? cropped : movie, out.c_str(), f.format, 0, 29,
                                                     333667),
                      0);
            const std::string probe = qltest::ffprobeStream(out, "v:0");
            EXPECT_EQ(qltest::probeValue(probe, "pix_fmt"), f.pixFmt);
            EXPECT_EQ(qltest::probeValue(probe, "width"), useCrop ? "32" : "64");
            EXPECT_EQ(packets(out, "v:0").size(), 30u);
            if (f.format != 1)
                continue;
            const int w = useCrop ? 32 : 64, h = useCrop ? 24 : 48, x0 = useCrop ? 8 : 0, y0 = useCrop ? 4 : 0;
            const auto got = qltest::ffmpegDecodeFramesBgra(out, w, h);
            ASSERT_TRUE(got);
            ASSERT_EQ(got->size(), 30u);
            for (size_t n = 0; n < got->size(); ++n)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ((*got)[n][size_t((y * w + x) * 4 + c)],
                                      (*whole)[n][size_t(((y0 + y) * 64 + x0 + x) * 4 + c)])
                                << "frame " << n << " at " << x << "," << y;
        }
    }
    EXPECT_TRUE(boxes->shown().empty());
}

TEST_F(CropExportTest, RefusalsComeBeforeAnyGraph)
{
    std::ofstream(out, std::ios::binary) << "older";
    struct Case {
        const char* label;
        std::function<int32_t()> call;
        int32_t result;
        const char* text;
    };
    const Case cases[] = {
        {"odd width in UYVY", [&] { return qlavivb6CropVideoAndExportAVI2(0, cropOf(0, 0, 33, 24), out.c_str(), 2, 0, 29, 333667); },
         -4, "映像形式に YUV(4:2:2) を選択した場合、幅は偶数である必要があります。映像を切り取って幅を偶数にしてください。"},
        {"8,000,001 frames", [&] { return qlavivb6CropVideoAndExportAVI2(0, movie, out.c_str(), 1, 0, 8000000, 333667); },
         -1, "AVI ファイルに対しては 800 万コマ以上を書き出すことができません。再生範囲を調整してください。"},
        {"one frame past 510 GiB",
         [&] { return qlavivb6CropVideoAndExportAVI(0, movie, 0, out.c_str(), 0, 0, 4096, 4096, 0, 10880, 333667); },
         -2, "510GB 以上の AVI ファイルを作成することができません。再生範囲を調整してください。"},
        // A job that cannot run answers -3 without a message: only the limits and the width have one.
        {"unknown movie", [&] { return qlavivb6CropVideoAndExportAVI2(0, 0x7123456, out.c_str(), 1, 0, 9, 333667); },
         -3, nullptr},
        {"range past the movie", [&] { return qlavivb6CropVideoAndExportAVI2(0, movie, out.c_str(), 1, 0, 30, 333667); },
         -3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        boxes->clear();
        EXPECT_EQ(c.call(), c.result);
        if (!c.text) {
            EXPECT_TRUE(boxes->shown().empty());
        } else {
            ASSERT_EQ(boxes->shown().size(), 1u);
            EXPECT_EQ(boxes->shown()[0].text, c.text);
            EXPECT_EQ(boxes->shown()[0].caption, "");
        }
        EXPECT_EQ(readAll(out), "older") << "the target is untouched";
        if (crop) {
            qlmRelease2(crop);
            crop = 0;
        }
    }
}

TEST_F(CropExportTest, CancelByClickAndByEscape)
{
    qltest::ScopedApplication app;
    // A long run: 640 x 480 pictures, decoded one by one through the movie.
    qltest::FixtureSpec fixture;
    fixture.codec = "mjpeg";
    fixture.pixFmt = "yuvj422p";
    fixture.width = 640;
    fixture.height = 480;
    fixture.frames = 300;
    const std::string big = folder.file("big.avi");
    ASSERT_TRUE(qltest::writeFixtureAvi(big, fixture).ok());
    const int32_t bigMovie = qlmMovieFromFile2(big.c_str());
    ASSERT_NE(bigMovie, 0);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "click");
        qltest::whenModal<QDialog>([escape](QDialog* dialog) {
            if (escape) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(dialog, &key);
            } else if (auto* cancel = dialog->findChild<QPushButton*>("2")) {
                cancel->click();
            }
        });
        EXPECT_EQ(qlavivb6CropVideoAndExportAVI2(0, bigMovie, out.c_str(), 1, 0, 299, 333667), 1);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(noTemporaryFiles(folder.path()));
    }
    qlmRelease2(bigMovie);
}

// The crop dialog polled at 0 ms, keeping what its bar showed at each poll. It cancels itself
// once it has stayed for ten polls after its job failed; a dialog that misses its job's end is
// cancelled after 10 s, so that the test fails and does not hang.
class WatchedCropDialog : public cCropVideoAndExportAVIDialog {
public:
    explicit WatchedCropDialog(cCropVideoAndExportAVI& job) : cCropVideoAndExportAVIDialog(job, 0), m_watched(job) {}
    bool OnInitDialog() override
    {
        QTimer::singleShot(10000, window(), [this] { OnCommand(IDCANCEL); });
        return cCropVideoAndExportAVIDialog::OnInitDialog();
    }
    void OnTimer(int id) override
    {
        cCropVideoAndExportAVIDialog::OnTimer(id);
        if (auto* bar = qobject_cast<QProgressBar*>(Item(kProgressId)))
            shown = bar->value();
        if (window() && window()->isVisible() && m_watched.PollEnd() < 0 && ++pollsAfterFailure == 10)
            OnCommand(IDCANCEL);
    }
    int shown = -1;
    int pollsAfterFailure = 0;

private:
    cCropVideoAndExportAVI& m_watched;
};

// The dialog polls the running job: its bar follows the job, and it ends with the job's
// completion; after a failed run it stays until the user cancels. Polled at 0 ms, so the test
// waits for the job and not for the interval.
TEST_F(CropExportTest, TheDialogEndsWithItsJob)
{
    qltest::ScopedApplication app;
    std::shared_ptr<IqlMovie2> held = MovieFromHandle2(movie);
    ASSERT_TRUE(held);
    const struct {
        const char* label;
        bool cutShort;
        int answer;
    } cases[] = {{"run to the end", false, 1}, {"movie cut short", true, IDCANCEL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cCropVideoAndExportAVI job;
        const std::u16string path = ql::utf8ToUtf16(out);
        ASSERT_EQ(job.Open(path.c_str()), S_OK);
        ASSERT_EQ(job.AddMovie(held.get(), 1, 0, 29, 333667), S_OK);
        if (c.cutShort)
            fs::resize_file(source, uint64_t(pictureOffset(source, 20)));
        ASSERT_EQ(job.RunExport(), S_OK);
        WatchedCropDialog dialog(job);
        int answer = -1;
        ASSERT_EQ(dialog.DoModal(0, &answer), S_OK);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(dialog.pollsAfterFailure, c.cutShort ? 10 : 0) << "stayed open after the failure";
        // The last poll read the percent before it saw the end, so the job may have gone on since.
        EXPECT_GE(dialog.shown, 0) << "the bar was never set";
        EXPECT_LE(dialog.shown, job.GetPercent()) << "the bar ran ahead of the job";
        if (!c.cutShort) {
            EXPECT_EQ(packets(out, "v:0").size(), 30u);
        }
        job.StopExport();
        job.Release();
    }
}

// A job over a scripted source in place of a movie.
class ScriptedJob : public cCropVideoAndExportAVI {
public:
    using cCropVideoAndExportAVI::AddSourceFilter;
};

// The end of a run with its dialog is what became of the file. A source that holds its end once
// its last picture is in makes the bar read 100 before the file is finished: released there, the
// run writes the file and answers 0; cancelled there, it leaves none and answers 1. A source that
// ends short of its pictures fails the run: the dialog stays until the user cancels, and the run
// answers -3. Never 0 without the file.
TEST_F(CropExportTest, TheRunEndsWithTheFileAndNotWithTheBar)
{
    qltest::ScopedApplication app;
    constexpr REFERENCE_TIME kPeriod = 400000;
    constexpr int kPictures = 10;
    enum class Act { Release, Cancel };
    const struct {
        const char* label;
        int delivered; // pictures the source brings of the kPictures announced
        Act act;
        int32_t result;
    } cases[] = {
        {"released at the held end", kPictures, Act::Release, 0},
        {"cancelled at the held end", kPictures, Act::Cancel, 1},
        {"cancelled after a failure", kPictures / 2, Act::Cancel, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ignored;
        fs::remove(out, ignored);
        ScriptedJob job;
        const std::u16string path = ql::utf8ToUtf16(out);
        ASSERT_EQ(job.Open(path.c_str()), S_OK);
        std::vector<std::vector<uint8_t>> pictures(size_t(c.delivered));
        for (size_t i = 0; i < pictures.size(); ++i)
            pictures[i].assign(8 * 4 * 3, uint8_t(i));
        auto source = ql::makeObject<qltest::ScriptedSource>(
            filtertest::videoType(MEDIASUBTYPE_RGB24, 8, 4, 24, kPeriod), qltest::timedSamples(pictures, kPeriod));
        const bool held = c.delivered == kPictures;
        if (held)
            source->HoldEnd();
        ASSERT_EQ(job.AddSourceFilter(source.get(), nullptr, kPictures, 8 * 4 * 3 * kPictures, kPeriod), S_OK);

        bool acted = false;
        qltest::whenModal<QDialog>([&](QDialog* dialog) {
            // Acts once the dialog has stayed for a few polls at the held end (its bar at 100) or
            // after the failure.
            auto* watch = new QTimer(dialog);
            int polls = 0;
            QObject::connect(watch, &QTimer::timeout, dialog, [&, dialog, watch, polls]() mutable {
                auto* bar = dialog->findChild<QProgressBar*>("1011");
                const bool waiting = held ? bar && bar->value() == 100 && source->AtHeldEnd() : job.PollEnd() < 0;
                if (!waiting || ++polls < 5)
                    return;
                watch->stop();
                acted = true;
                if (c.act == Act::Cancel)
                    dialog->findChild<QPushButton*>("2")->click();
                else
                    source->ReleaseEnd();
            });
            watch->start(5);
            // A dialog that misses its job's end is cancelled, so that the test fails and does not hang.
            QTimer::singleShot(10000, dialog, [dialog] { dialog->findChild<QPushButton*>("2")->click(); });
        });
        const int32_t result = ql::avitools::RunCropExport(0, job, 0);
        EXPECT_TRUE(acted) << "the dialog closed before the test acted";
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fs::exists(out), result == 0);
        if (result == 0) {
            EXPECT_EQ(packets(out, "v:0").size(), size_t(kPictures));
        }
        EXPECT_TRUE(noTemporaryFiles(folder.path()));
    }
}

// The export runs in a child process whose files may not grow past 64 KiB, as on a full disk.
// Without a dialog to cancel, the failed run ends the export: -3, without a message.
TEST_F(CropExportTest, FailedRunAnswersMinus3)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    const int code = qltest::runWithFileSizeLimit(64 * 1024, [&] {
        const int32_t result = qlavivb6CropVideoAndExportAVI2(0, movie, out.c_str(), 1, 0, 29, 333667);
        return result == -3 && boxes->shown().empty() ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "not -3 without a box";
    EXPECT_FALSE(fs::exists(out));
}

// A movie whose file is cut short once the export is set up: the pictures past the cut cannot be
// read, the run fails and the older file stays, alone.
TEST_F(CropExportTest, MovieCutShortFailsAndLeavesTheOlderFile)
{
    const int64_t cut = pictureOffset(source, 20);
    ASSERT_GT(cut, 0);
    std::ofstream(out, std::ios::binary) << "older";
    std::shared_ptr<IqlMovie2> held = MovieFromHandle2(movie);
    ASSERT_TRUE(held);
    cCropVideoAndExportAVI job;
    const std::u16string path = ql::utf8ToUtf16(out);
    ASSERT_EQ(job.Open(path.c_str()), S_OK);
    ASSERT_EQ(job.AddMovie(held.get(), 1, 0, 29, 333667), S_OK);
    fs::resize_file(source, uint64_t(cut));
    ASSERT_EQ(job.RunExport(), S_OK);
    EXPECT_EQ(job.WaitEnd(), -1);
    job.Release();
    EXPECT_TRUE(readAll(out) == "older") << "the older file changed";
    EXPECT_EQ(folderNames(folder.path()), (std::set<std::string>{"source.avi", "out.avi"}));
}

// Recordings of other programs, decoded through the movie into RGB24 and into YUV 4:2:2, to
// their edges.
class OutsideModalExportTest : public OutsideAviTest {};

TEST_P(OutsideModalExportTest, WritesThePicturesAsTheToolDecodesThem)
{
    QLTEST_REQUIRE_NO_APPLICATION();
    ql::ScopedMessageBoxRecorder boxes;
    const int32_t movie = qlmMovieFromFile2(source.c_str());
    ASSERT_NE(movie, 0);
    for (const int32_t format : {1, 2}) {
        SCOPED_TRACE(format);
        const std::string out = folder.file("out" + std::to_string(format) + ".avi");
        EXPECT_EQ(qlavivb6CropVideoAndExportAVI2(0, movie, out.c_str(), format, 0, fixture.frames - 1, 333667), 0);
        EXPECT_GE(qltest::worstPsnrOfCrop(source, fixture.width, fixture.height, out, 0, 0, fixture.width,
                                          fixture.height, 0, fixture.frames),
                  30.0);
    }
    qlmRelease2(movie);
    EXPECT_TRUE(boxes->shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Recordings, OutsideModalExportTest, ::testing::ValuesIn(qltest::outsideAvis()),
                         [](const auto& info) { return info.param.name; });

} // namespace
