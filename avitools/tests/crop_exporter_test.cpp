// The AVI crop exporter: the rectangle each video stream is cut to (clipped, rounded to multiples
// of 4, counted from the top), the range of the last Add, the declared rate and progress factor of
// a custom rate, and MV sources that declare no frame period.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "avitools/crop_exporter.h"
#include "avitools/tests/export_testutil.h"
#include "movies/qlmovies.h"
#include "platform/base/hresult.h"
#include "platform/text/encoding.h"
#include "testsupport/mv_fixture.h"

namespace {

using namespace exporttest;
namespace fs = std::filesystem;

// Polls every 5 ms until the status reaches 3 or more, or a minute has passed, and then returns
// the last status read: 3 for a finished export, 5 in the failed runs checked below, or a lower
// value on timeout, which makes the caller's comparison fail instead of hanging.
int32_t waitForEnd(int32_t h)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int32_t status = qlavb6GetAVICropExporterStatus(h);
    while (status < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = qlavb6GetAVICropExporterStatus(h);
    }
    return status;
}

// A movie handle of the movie library, released at the end of the test.
class MovieHandle {
public:
    // The id is 0 if the file did not open; the tests check this with ASSERT_NE before using it.
    explicit MovieHandle(const std::string& path) : m_id(qlmMovieFromFile2(path.c_str())) {}
    ~MovieHandle() { qlmRelease2(m_id); }
    // Copying is deleted, so each id is released exactly once, by the one MovieHandle that holds
    // it.
    MovieHandle(const MovieHandle&) = delete;
    MovieHandle& operator=(const MovieHandle&) = delete;
    int32_t id() const { return m_id; }

private:
    int32_t m_id;
};

class CropExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        // A 12-frame uncompressed BGR AVI of the default fixture size, which the tests below
        // decode as 64 x 48.
        fixture.frames = 12;
        const auto r = qltest::writeFixtureAvi(source, fixture);
        ASSERT_TRUE(r.ok()) << r.err;
    }

    // A crop exporter of source over 0..11 as a class object.
    std::unique_ptr<cAVICropExporter> exporter()
    {
        auto e = std::make_unique<cAVICropExporter>();
        const std::u16string from = ql::utf8ToUtf16(source), to = ql::utf8ToUtf16(out);
        // EXPECT rather than ASSERT: the exporter is returned even when Initialize fails, so the
        // caller's later checks report the failure.
        EXPECT_EQ(e->Initialize(from.c_str(), to.c_str(), 0, 11), S_OK);
        return e;
    }

    qltest::TempFolder folder{"crop_"};
    std::string source = folder.file("source.avi");
    std::string out = folder.file("out.avi");
};

TEST_F(CropExporterTest, ExportsTheRectangleUpright)
{
    MovieHandle movie(source);
    ASSERT_NE(movie.id(), 0);
    const int32_t h = qlavb6CreateAVICropExporter(source.c_str(), out.c_str(), 0, 11);
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavb6GetAVICropExporterVideoStreamCount(h), 1);
    // Stream 0, corner (10, 20), 18 x 11, frames 0..9: the size is rounded down to multiples of 4,
    // so 18 becomes 16 and 11 becomes 8, which is why the output is decoded as 16 x 8.
    ASSERT_EQ(qlavb6AddAVICropExporter(h, movie.id(), 0, 10, 20, 18, 11, 0, 9, 333667), 1);
    ASSERT_EQ(qlavb6SetAVICropExporterVideoStreamOptions(h, 0, 1, 0, 0), 1);
    ASSERT_EQ(qlavb6StartAVICropExporter(h), 1);
    EXPECT_EQ(waitForEnd(h), 3);
    EXPECT_EQ(qlavb6GetAVICropExporterErrorResult(h), 0);
    EXPECT_EQ(qlavb6GetAVICropExporterProgress(h), 100);
    qlavb6DeleteAVICropExporter(h);

    // Only the first three bytes of each BGRA pixel are compared; the fourth (alpha) is skipped.
    const auto got = qltest::ffmpegDecodeFramesBgra(out, 16, 8);
    const auto whole = qltest::ffmpegDecodeFramesBgra(source, 64, 48);
    ASSERT_TRUE(got && whole);
    ASSERT_EQ(got->size(), 10u);
    for (size_t n = 0; n < got->size(); ++n) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const uint8_t a = (*got)[n][size_t((y * 16 + x) * 4 + c)];
                    // Output row y is matched against source row 20 + y, counted from the top, so
                    // a picture stored bottom-up and written flipped would fail here.
                    const uint8_t b = (*whole)[n][size_t(((20 + y) * 64 + 10 + x) * 4 + c)];
                    ASSERT_EQ(a, b) << "frame " << n << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(CropExporterTest, RectanglesAreClippedAndRounded)
{
    MovieHandle movie(source);
    ASSERT_NE(movie.id(), 0);
    // The class-level Add takes the movie interface itself, not the handle the flat API uses.
    std::shared_ptr<IqlMovie2> held = MovieFromHandle2(movie.id());
    ASSERT_TRUE(held);
    struct Case {
        const char* label;
        int32_t x, y, width, height;
        HRESULT result;
        int32_t rect[4];
    };
    // Traced against the 64 x 48 source: a 10 x 7 rectangle becomes 8 x 4; a corner at (-5, -3)
    // moves to (0, 0) and keeps its 16 x 16 size; 100 x 100 at (50, 40) is clipped to 14 x 8 and
    // then rounded to 12 x 8; at x = 61 only 3 columns are left, which is under 4; at x = 70 the
    // rectangle lies outside the picture.
    const Case cases[] = {
        {"rounded down to multiples of 4", 10, 20, 10, 7, S_OK, {10, 20, 8, 4}},
        {"negative corner counts as 0", -5, -3, 16, 16, S_OK, {0, 0, 16, 16}},
        {"past the picture", 50, 40, 100, 100, S_OK, {50, 40, 12, 8}},
        {"narrower than 4 once clipped", 61, 0, 10, 10, E_INVALIDARG, {}},
        {"lower than 4", 0, 0, 10, 3, E_INVALIDARG, {}},
        {"outside the picture", 70, 0, 10, 10, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto e = exporter();
        EXPECT_EQ(e->Add(held.get(), 0, c.x, c.y, c.width, c.height, 0, 9, 333667), c.result);
        int32_t rect[4] = {};
        // CropRect reports a rectangle only for a stream whose Add succeeded.
        ASSERT_EQ(e->CropRect(0, rect), c.result == S_OK);
        if (c.result == S_OK) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(rect[i], c.rect[i]) << i;
        }
    }

    cAVICropExporter idle;
    // Add needs Initialize to have run first.
    EXPECT_EQ(idle.Add(held.get(), 0, 0, 0, 16, 16, 0, 9, 333667), E_UNEXPECTED) << "before Initialize";
    auto e = exporter();
    EXPECT_EQ(e->Add(nullptr, 0, 0, 0, 16, 16, 0, 9, 333667), E_POINTER);
    EXPECT_EQ(e->Add(held.get(), 1, 0, 0, 16, 16, 0, 9, 333667), E_INVALIDARG) << "no such stream";
    EXPECT_EQ(e->Add(held.get(), 0, 0, 0, 16, 16, 9, 0, 333667), E_INVALIDARG) << "last before first";

    // The flat API answers 0 for a missing movie, an unknown movie handle or a missing exporter
    // handle, and 1 for success, even with a negative corner.
    const int32_t h = qlavb6CreateAVICropExporter(source.c_str(), out.c_str(), 0, 11);
    ASSERT_NE(h, 0);
    EXPECT_EQ(qlavb6AddAVICropExporter(h, 0, 0, 0, 0, 16, 16, 0, 9, 333667), 0) << "no movie";
    EXPECT_EQ(qlavb6AddAVICropExporter(h, 0x7123456, 0, 0, 0, 16, 16, 0, 9, 333667), 0) << "unknown movie";
    EXPECT_EQ(qlavb6AddAVICropExporter(0, movie.id(), 0, 0, 0, 16, 16, 0, 9, 333667), 0) << "no exporter";
    EXPECT_EQ(qlavb6AddAVICropExporter(h, movie.id(), 0, -5, -5, 16, 16, 0, 9, 333667), 1);
    qlavb6DeleteAVICropExporter(h);
}

TEST_F(CropExporterTest, LastAddGivesTheRange)
{
    MovieHandle movie(source);
    const int32_t h = qlavb6CreateAVICropExporter(source.c_str(), out.c_str(), 0, 11);
    ASSERT_NE(h, 0);
    ASSERT_EQ(qlavb6AddAVICropExporter(h, movie.id(), 0, 0, 0, 32, 32, 0, 9, 333667), 1);
    // A second Add on the same stream replaces the range: 2..4 gives 3 packets, not the 10 of the
    // first Add.
    ASSERT_EQ(qlavb6AddAVICropExporter(h, movie.id(), 0, 0, 0, 32, 32, 2, 4, 333667), 1);
    ASSERT_EQ(qlavb6SetAVICropExporterVideoStreamOptions(h, 0, 1, 0, 0), 1);
    ASSERT_EQ(qlavb6StartAVICropExporter(h), 1);
    EXPECT_EQ(waitForEnd(h), 3);
    qlavb6DeleteAVICropExporter(h);
    EXPECT_EQ(packets(out, "v:0").size(), 3u);
}

TEST_F(CropExporterTest, CustomRateDeclaresTheRateAndScalesProgress)
{
    MovieHandle movie(source);
    std::shared_ptr<IqlMovie2> held = MovieFromHandle2(movie.id());
    ASSERT_TRUE(held);
    auto e = exporter();
    ASSERT_EQ(e->Add(held.get(), 0, 0, 0, 32, 24, 0, 11, 333667), S_OK);
    e->SetVideoStreamOptions(0, 1, 0, 0);
    // At 400000 per frame the declared rate is 25 frames per second, while the source period is
    // 333667, so the progress factor is 400000 / 333667 ≈ 1.1988.
    e->SetCustomVideoRate(400000);
    e->Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (e->GetStatus() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(e->GetStatus(), cAVICropExporter::kFinished);
    EXPECT_NEAR(e->ProgressFactor(), 400000.0 / 333667.0, 1e-4);
    EXPECT_EQ(e->GetProgress(), 100);
    e.reset();
    EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(out, "v:0"), "r_frame_rate"), "25/1");
    // Changing the rate keeps all 12 source frames; only their timing changes.
    EXPECT_EQ(packets(out, "v:0").size(), 12u) << "every source frame";
}

TEST_F(CropExporterTest, MvSourceTakesThePeriodOfAdd)
{
    qltest::MvSet set;
    set.frames = 6;
    set.picture.width = 16;
    set.picture.height = 12;
    const std::string base = folder.file("set");
    ASSERT_TRUE(qltest::writeMvSet(base, set));
    MovieHandle movie(base + ".mv");
    ASSERT_NE(movie.id(), 0);
    std::shared_ptr<IqlMovie2> held = MovieFromHandle2(movie.id());
    cAVICropExporter e;
    const std::u16string from = ql::utf8ToUtf16(base + ".mv"), to = ql::utf8ToUtf16(out);
    ASSERT_EQ(e.Initialize(from.c_str(), to.c_str(), 0, 5), S_OK);
    // The MV movie declares no period of its own, so the 500000 passed to Add is the only period
    // the exporter has to work with.
    ASSERT_EQ(e.Add(held.get(), 0, 0, 0, 16, 12, 0, 5, 500000), S_OK);
    e.SetVideoStreamOptions(0, 1, 0, 0);
    e.SetCustomVideoRate(400000);
    e.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (e.GetStatus() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(e.GetStatus(), cAVICropExporter::kFinished);
    EXPECT_EQ(e.GetProgress(), 100);
    EXPECT_GT(e.ProgressFactor(), 0.0);
    // Only bounds are checked: a factor computed from a zero period would come out infinite, far
    // above 10.
    EXPECT_LT(e.ProgressFactor(), 10.0) << "never custom / 0";
}

// A source that ends before the range does: cut short before the run (at a chunk's start or inside
// a picture) or right after its start. The export fails and the older file stays, alone.
TEST_F(CropExporterTest, SourceThatEndsEarlyFailsAndLeavesTheOlderFile)
{
    qltest::FixtureSpec fixture;
    fixture.codec = "rawvideo";
    fixture.pixFmt = "bgr24";
    fixture.frames = 300;
    const std::string whole = folder.file("whole.avi"), cutSource = folder.file("cut.avi");
    const auto made = qltest::writeFixtureAvi(whole, fixture);
    ASSERT_TRUE(made.ok()) << made.err;
    // The movie only gives the picture size: the whole file's.
    MovieHandle movie(whole);
    ASSERT_NE(movie.id(), 0);
    // The lambda returns true only when the export was set up, started and then failed; cutNow
    // runs after the start, so every early end falls inside a started run, and the folder must
    // afterwards hold exactly these four files.
    exportEachEarlyEnd(whole, 40, cutSource, out, {"source.avi", "whole.avi", "cut.avi", "out.avi"}, [&](auto cutNow) {
        const int32_t h = qlavb6CreateAVICropExporter(cutSource.c_str(), out.c_str(), 0, 299);
        if (!h || qlavb6AddAVICropExporter(h, movie.id(), 0, 8, 8, 32, 24, 0, 299, 333667) != 1 ||
            qlavb6SetAVICropExporterVideoStreamOptions(h, 0, 1, 0, 0) != 1 || qlavb6StartAVICropExporter(h) != 1)
            return false;
        cutNow();
        // A failed run has to show both status 5 and a nonzero error result.
        const bool failed = waitForEnd(h) == 5 && qlavb6GetAVICropExporterErrorResult(h) != 0;
        qlavb6DeleteAVICropExporter(h);
        return failed;
    });
}

// Recordings of other programs through every codec of the viewer's export: the lower right
// corner of the picture (edge columns included) with the sound beside it.
class OutsideCropTest : public OutsideAviTest {};

TEST_P(OutsideCropTest, EveryCodecExportsTheCorner)
{
    MovieHandle movie(source);
    ASSERT_NE(movie.id(), 0);
    // The rectangle is up to 64 wide and up to 48 high, with the height rounded down to a multiple
    // of 4 (a 30-row recording gives 28); x and y then place it in the lower right corner.
    const int width = std::min(64, fixture.width), height = std::min(48, fixture.height) / 4 * 4;
    const int x = fixture.width - width, y = fixture.height - height, last = fixture.frames - 1;
    for (const int codec : {0, 4, 5, 6, 1, 2}) {
        SCOPED_TRACE(codec);
        const std::string out = folder.file("c" + std::to_string(codec) + ".avi");
        const int32_t h = qlavb6CreateAVICropExporter(source.c_str(), out.c_str(), 0, last);
        ASSERT_NE(h, 0);
        // Each recording has to carry exactly one audio stream for the sound checks that follow.
        ASSERT_EQ(qlavb6GetAVICropExporterAudioStreamCount(h), 1);
        ASSERT_EQ(qlavb6AddAVICropExporter(h, movie.id(), 0, x, y, width, height, 0, last, 333667), 1);
        ASSERT_EQ(qlavb6SetAVICropExporterVideoStreamOptions(h, 0, 1, codec, 100), 1);
        ASSERT_EQ(qlavb6SetAVICropExporterAudioStreamOptions(h, 0, 1, 0, 0), 1);
        ASSERT_EQ(qlavb6StartAVICropExporter(h), 1);
        EXPECT_EQ(waitForEnd(h), 3);
        EXPECT_EQ(qlavb6GetAVICropExporterErrorResult(h), 0);
        qlavb6DeleteAVICropExporter(h);
        EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(out, "a:0"), "codec_name"), fixture.pcmCodec);
        const std::string video = qltest::ffprobeStream(out, "v:0");
        // Every frame of the range 0..last has to be in the output.
        EXPECT_EQ(qltest::probeValue(video, "nb_read_frames"), std::to_string(fixture.frames));
        // DV pads to its own size and 8-bit output is grey: their pictures are not compared.
        if (codec != 2 && codec != 6) {
            EXPECT_GE(qltest::worstPsnrOfCrop(source, fixture.width, fixture.height, out, x, y, width, height, 0,
                                              fixture.frames),
                      30.0);
        }
    }
}

// One instance per recording from outsideAvis, named by its name field.
INSTANTIATE_TEST_SUITE_P(Recordings, OutsideCropTest, ::testing::ValuesIn(qltest::outsideAvis()),
                         [](const auto& info) { return info.param.name; });

} // namespace
