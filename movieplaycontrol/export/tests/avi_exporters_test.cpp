// The exporter objects over the tools' handles, with real exports; and a real full disk reaching
// the progress dialog in a child process whose files may not grow past 1 MB.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <thread>

#include "avitools/avi_exporter.h"
#include "avitools/crop_exporter.h"
#include "movieplaycontrol/export/avi_exporters.h"
#include "movieplaycontrol/export/frmaviexporterprocessing.h"
#include "movieplaycontrol/model/tests/model_fixture.h"
#include "platform/base/diagnostics.h"
#include "testsupport/child_process.h"
#include "testsupport/qt_application.h"

namespace fs = std::filesystem;
using namespace ql::exportui;

namespace {

// Tests of the exporter objects, each wrapping an integer tool handle. Initialize creates the
// handle, Add, SetVideoStreamOptions and SetCustomVideoRate configure it, Start runs the export in
// the background, and the job's Status is polled until it reaches kFinished. The destructor, a
// second Initialize or Terminate releases the handle, and members called without a handle answer
// 0. waitForEnd polls every 5 ms for at most a minute and returns the last status, which stays
// below kFinished if the job does not end in that time. The checks decode the output with ffmpeg
// and look at the folder for leftovers.
int32_t waitForEnd(const AviExportJob& job)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (job.Status() < AviExportJob::kFinished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return job.Status();
}

ql::ComPtr<ql::_qlVideo> openVideo(const std::string& path)
{
    ql::ComPtr<ql::_qlVideo> video = ql::newVideo();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Answers null when the video cannot be created, when Load fails, or when Load reports that
    // the file did not open.
    if (!video || FAILED(video->Load(modeltest::bstr(path).get(), &ok)) || ok != VARIANT_TRUE)
        return nullptr;
    return video;
}

bool onlyFile(const std::string& folder, const std::string& name)
{
    // An empty folder also counts as holding only that file.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != name)
            return false;
    return true;
}

class AviExporters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test is skipped unless both ffmpeg and ffprobe can be found.
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }

    // A raw RGB AVI of numbered 64 x 48 frames.
    std::string rawAvi(int frames)
    {
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.frames = frames;
        // Every call writes to the same source.avi in the test's folder.
        const std::string path = folder.file("source.avi");
        const auto r = qltest::writeFixtureAvi(path, fixture);
        EXPECT_TRUE(r.ok()) << r.err;
        return path;
    }

    qltest::TempFolder folder{"aviexp_"};
};

} // namespace

TEST_F(AviExporters, CropExporterAddsThroughTheVideosHandleAndDeletesItsOwn)
{
    const std::string source = rawAvi(12), out = folder.file("out.avi");
    auto video = openVideo(source);
    ASSERT_TRUE(video);
    int32_t movie = 0;
    ASSERT_EQ(video->get_Handle(&movie), S_OK);

    int32_t held = 0;
    {
        AVICropExporter exporter;
        // Before Initialize there is no handle, and Status answers 0.
        EXPECT_EQ(exporter.Status(), 0) << "no handle yet";
        ASSERT_TRUE(exporter.Initialize(source, out, 2, 9));
        held = exporter.handle();
        EXPECT_EQ(exporter.Status(), AviExportJob::kInitialized);
        EXPECT_EQ(exporter.VideoStreamCount(), 1);
        EXPECT_EQ(exporter.AudioStreamCount(), 0);
        EXPECT_FALSE(fs::exists(out)) << "the output opens at Start";
        // A crop at x 8, y 4 of 32 x 24 over frames 2 to 9, which is 8 frames; the pixel loop
        // below relies on these offsets.
        ASSERT_TRUE(exporter.Add(video.get(), 0, 8, 4, 32, 24, 2, 9, 333667));
        // A null video is refused.
        EXPECT_FALSE(exporter.Add(nullptr, 0, 0, 0, 8, 8, 2, 9, 333667));
        exporter.SetVideoStreamOptions(0, true, 4, 0);
        exporter.Start();
        EXPECT_EQ(waitForEnd(exporter), AviExportJob::kFinished);
        EXPECT_EQ(exporter.ErrorResult(), 0);
        EXPECT_EQ(exporter.Progress(), 100);
    }
    // The destructor released the handle, so asking for its status now answers 0.
    EXPECT_EQ(qlavb6GetAVICropExporterStatus(held), 0) << "the handle went with the object";
    int32_t after = 0;
    EXPECT_EQ(video->get_Handle(&after), S_OK);
    EXPECT_EQ(after, movie) << "the movie handle stays the video's";

    // Decoded as BGRA, four bytes per pixel; only the first three channels are compared.
    const auto got = qltest::ffmpegDecodeFramesBgra(out, 32, 24);
    const auto whole = qltest::ffmpegDecodeFramesBgra(source, 64, 48);
    ASSERT_TRUE(got && whole);
    ASSERT_EQ(got->size(), 8u);
    for (size_t k = 0; k < got->size(); ++k)
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ((*got)[k][size_t((y * 32 + x) * 4 + c)],
                              (*whole)[2 + k][size_t(((4 + y) * 64 + 8 + x) * 4 + c)])
                        << "picture " << k << " at " << x << "," << y;
}

TEST_F(AviExporters, RefusedInitialisationHoldsNothingAndTheTrialLeavesNoFile)
{
    const std::string source = rawAvi(12);
    AVIExporter trial;
    // A first frame after the last is refused and leaves no handle.
    EXPECT_FALSE(trial.Initialize(source, folder.file("x.avi"), 9, 2)) << "first after last";
    EXPECT_EQ(trial.handle(), 0);
    EXPECT_FALSE(trial.Initialize(folder.file("missing.avi"), folder.file("x.avi"), 0, 5));
    // Members without a handle answer 0 and do nothing.
    trial.SetVideoStreamOptions(0, true, 4, 0);
    trial.SetCustomVideoRate(100000);
    trial.Start();
    trial.Abort();
    EXPECT_EQ(trial.Status(), 0);
    EXPECT_EQ(trial.Progress(), 0);
    EXPECT_EQ(trial.ErrorResult(), 0);
    EXPECT_EQ(trial.VideoStreamCount(), 0);

    // Initialize alone creates no file, so this .DUMMY.AVI name is only a target for the trial.
    ASSERT_TRUE(trial.Initialize(source, source + ".DUMMY.AVI", 0, 11));
    EXPECT_EQ(trial.VideoStreamCount(), 1);
    const int32_t first = trial.handle();
    ASSERT_TRUE(trial.Initialize(source, source + ".DUMMY.AVI", 0, 5)) << "a second set-up replaces the first";
    // The second set-up released the first handle, so its status answers 0.
    EXPECT_EQ(qlavb6GetAVIExporterStatus(first), 0);
    trial.Terminate();
    EXPECT_EQ(trial.handle(), 0);
    // Neither the trial target nor any temporary file was written.
    EXPECT_TRUE(onlyFile(folder.path(), "source.avi")) << "no .DUMMY.AVI and no temporary file";
}

TEST_F(AviExporters, DestroyingARunningExportStopsItAndLeavesNoOutput)
{
    const std::string source = rawAvi(300), out = folder.file("out.avi");
    auto video = openVideo(source);
    ASSERT_TRUE(video);
    {
        AVICropExporter exporter;
        ASSERT_TRUE(exporter.Initialize(source, out, 0, 299));
        ASSERT_TRUE(exporter.Add(video.get(), 0, 0, 0, 64, 48, 0, 299, 333667));
        // Huffyuv is slow enough for the run to be still going.
        exporter.SetVideoStreamOptions(0, true, 1, 0);
        exporter.Start();
    }
    // Destroying the running exporter left neither output nor temporary file.
    EXPECT_TRUE(onlyFile(folder.path(), "source.avi"));
}

// The child has no Qt application before the fork, so its own starts cleanly.
TEST_F(AviExporters, FullDiskEndsWithTheDiskFullBoxAndNoOutput)
{
    // The child needs its own QApplication after the fork, so the test is skipped when one already
    // exists.
    QLTEST_REQUIRE_NO_APPLICATION();
    const std::string source = rawAvi(600), out = folder.file("out.avi");
    // The child's result is a bit set: 1 when the dialog answered True, 2 when the expected single
    // box is missing, and 10 when set-up failed.
    const int code = qltest::runWithFileSizeLimit(1 << 20, [&] {
        int argc = 1;
        char name[] = "child";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        ql::ScopedMessageBoxRecorder boxes;
        auto video = openVideo(source);
        AVICropExporter exporter;
        if (!video || !exporter.Initialize(source, out, 0, 599) ||
            !exporter.Add(video.get(), 0, 0, 0, 64, 48, 0, 599, 333667))
            return 10;
        exporter.SetVideoStreamOptions(0, true, 4, 0);
        frmAVIExporterProcessing progress;
        // The progress dialog starts the configured export and answers False when it fails.
        int result = progress.ShowDialog(nullptr, exporter) ? 1 : 0;
        const auto shown = boxes->shown();
        // Exactly one box must appear, and its text must begin with the expected first line.
        if (shown.size() != 1 || shown[0].caption != "AVIファイルの書き出しエラー" ||
            shown[0].text.rfind("ディスクの空き領域が不足しているため失敗しました。\r\n", 0) != 0)
            result |= 2;
        return result;
    });
    ASSERT_GE(code, 0) << "the child did not exit";
    ASSERT_NE(code, 10) << "set-up failed";
    EXPECT_EQ(code & 1, 0) << "the dialog answered True";
    EXPECT_EQ(code & 2, 0) << "no disk-full box";
    EXPECT_TRUE(onlyFile(folder.path(), "source.avi")) << "no output and no temporary file";
}
