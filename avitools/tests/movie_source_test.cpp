// The movie source over an in-memory movie: set-up checks, the rectangle delivered upright from
// either row order, and each seek made inside the stream's buffer lock.
#include <gtest/gtest.h>

#include "avitools/movie_source.h"
#include "avitools/tests/filter_harness.h"
#include "testsupport/fake_movie.h"

namespace {

using filtertest::Bench;
using movietest::FakeMovie;
using ql::media::CMediaType;

// Forwards to a FakeMovie and watches how the source uses it.
class WatchedMovie final : public IqlMovie2 {
public:
    // Holds the FakeMovie by reference without owning it, so the inner movie must outlive the
    // wrapper.
    explicit WatchedMovie(FakeMovie& inner) : m_inner(inner) {}

    // Counts every Seek call, whether it succeeds or not.
    int seeks = 0;
    // Counts the Seek calls made while no LockBuffer was outstanding, that is, while depth was 0.
    int seeksOutsideLock = 0;
    // Goes up with LockBuffer and down with UnlockBuffer. A source that pairs them correctly
    // leaves it at 0.
    int depth = 0;
    // The frame whose Seek is made to fail; -1 means none.
    int64_t failSeekAt = -1;
    bool failFrameCount = false;

    // Release does nothing because each wrapper lives on the test's stack.
    void Release() override {}
    int GetStreamCount() override { return m_inner.GetStreamCount(); }
    bool Seek(int64_t frame) override
    {
        ++seeks;
        // The comparison adds 1 only when the seek happens outside every lock.
        seeksOutsideLock += depth == 0;
        // The chosen frame fails before reaching the inner movie, but the call still counts as a
        // seek.
        return frame != failSeekAt && m_inner.Seek(frame);
    }
    bool GetFrameCount(int64_t* count) override { return !failFrameCount && m_inner.GetFrameCount(count); }
    bool GetWidth(int stream, int* width) override { return m_inner.GetWidth(stream, width); }
    bool GetHeight(int stream, int* height) override { return m_inner.GetHeight(stream, height); }
    bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) override
    {
        return m_inner.GetDibPtr(stream, header, bits);
    }
    // Always refuses and is not forwarded to the inner movie.
    bool SaveAsDIB(int, const char*) override { return false; }
    void LockBuffer(int stream) override
    {
        ++depth;
        m_inner.LockBuffer(stream);
    }
    void UnlockBuffer(int stream) override
    {
        --depth;
        m_inner.UnlockBuffer(stream);
    }

private:
    FakeMovie& m_inner;
};

// One Setup call's arguments and its expected HRESULT. nullMovie passes nullptr instead of the
// movie, and failCount makes GetFrameCount fail.
struct SetupCase {
    const char* name;
    bool nullMovie, failCount;
    int32_t stream, x, y, width, height;
    int64_t first, last, period;
    HRESULT expected;
};

// In these cases, a null movie and out-of-range numbers give E_INVALIDARG, while a failed frame
// count or a missing stream gives E_FAIL. The rectangle must fit the 16 x 8 picture, so x 1 with
// width 16 reaches 17 and is refused. Frames must lie in 0..9.
TEST(MovieSourceSetup, ChecksEveryValueBeforeItMakesThePin)
{
    // A 16 x 8 movie of 10 frames.
    const SetupCase cases[] = {
        {"Whole", false, false, 0, 0, 0, 16, 8, 0, 9, 1, S_OK},
        {"NullMovie", true, false, 0, 0, 0, 16, 8, 0, 9, 1, E_INVALIDARG},
        {"NoFrameCount", false, true, 0, 0, 0, 16, 8, 0, 9, 1, E_FAIL},
        {"NegativeFirst", false, false, 0, 0, 0, 16, 8, -1, 9, 1, E_INVALIDARG},
        {"LastBeforeFirst", false, false, 0, 0, 0, 16, 8, 5, 4, 1, E_INVALIDARG},
        {"FirstPastTheMovie", false, false, 0, 0, 0, 16, 8, 10, 10, 1, E_INVALIDARG},
        {"LastPastTheMovie", false, false, 0, 0, 0, 16, 8, 0, 10, 1, E_INVALIDARG},
        {"NoSuchStream", false, false, 1, 0, 0, 16, 8, 0, 9, 1, E_FAIL},
        {"OnePixelTooWide", false, false, 0, 1, 0, 16, 8, 0, 9, 1, E_INVALIDARG},
        {"OnePixelTooTall", false, false, 0, 0, 1, 16, 8, 0, 9, 1, E_INVALIDARG},
        {"NegativeX", false, false, 0, -1, 0, 4, 4, 0, 9, 1, E_INVALIDARG},
        {"NegativeY", false, false, 0, 0, -1, 4, 4, 0, 9, 1, E_INVALIDARG},
        {"ZeroWidth", false, false, 0, 0, 0, 0, 4, 0, 9, 1, E_INVALIDARG},
        {"ZeroHeight", false, false, 0, 0, 0, 4, 0, 0, 9, 1, E_INVALIDARG},
        {"HugeWidth", false, false, 0, 8, 0, 2147483647, 4, 0, 9, 1, E_INVALIDARG},
        {"ZeroPeriod", false, false, 0, 0, 0, 16, 8, 0, 9, 0, E_INVALIDARG},
    };
    // Each case uses a fresh movie and filter, so pin counts and seek counts start from zero.
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMovie inner(16, 8, 1, 10);
        WatchedMovie movie(inner);
        movie.failFrameCount = c.failCount;
        auto filter = ql::makeObject<cMovieSourceFilter>();
        EXPECT_EQ(filter->Setup(c.nullMovie ? nullptr : &movie, c.stream, c.x, c.y, c.width, c.height, c.first, c.last,
                                c.period),
                  c.expected);
        // Only a Setup that succeeds leaves its pin behind.
        EXPECT_EQ(filter->GetPinCount(), c.expected == S_OK ? 1 : 0);
        EXPECT_EQ(movie.seeks, 0) << "set-up reads no frame";
    }
}

// Each Setup makes an "Output" pin of its own; a refused one takes only its own pin away.
TEST(MovieSource, ASecondSetupMakesANewPin)
{
    // Two good Setups on one filter leave two pins, and Pin() answers the newer one at index 1.
    // Each pin keeps its own rectangle width, 16 and 8.
    FakeMovie inner(16, 8, 1, 10);
    auto filter = ql::makeObject<cMovieSourceFilter>();
    ASSERT_EQ(filter->Setup(&inner, 0, 0, 0, 16, 8, 0, 9, 1), S_OK);
    ASSERT_EQ(filter->Setup(&inner, 0, 4, 0, 8, 4, 0, 9, 1), S_OK);
    ASSERT_EQ(filter->GetPinCount(), 2);
    EXPECT_EQ(filter->Pin(), filter->GetPin(1));
    for (int i = 0; i < 2; ++i) {
        auto* pin = static_cast<cMovieSourcePin*>(filter->GetPin(i));
        EXPECT_EQ(std::u16string(pin->Name()), u"Output");
        CMediaType type;
        ASSERT_EQ(pin->GetMediaType(0, &type), S_OK);
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
        EXPECT_EQ(info->bmiHeader.biWidth, i == 0 ? 16 : 8) << "pin " << i;
    }
    // A 17-wide rectangle is refused and removes neither earlier pin.
    EXPECT_EQ(filter->Setup(&inner, 0, 0, 0, 17, 8, 0, 9, 1), E_INVALIDARG);
    EXPECT_EQ(filter->GetPinCount(), 2);
}

class MovieSourceDelivery : public ::testing::TestWithParam<bool> {};

TEST_P(MovieSourceDelivery, DeliversTheRectangleUprightStampedFromZero)
{
    // A negative height makes the FakeMovie store its rows top-down. The output must look the same
    // either way.
    const bool topDown = GetParam();
    FakeMovie inner(16, topDown ? -8 : 8, 2, 10);
    WatchedMovie movie(inner);
    auto filter = ql::makeObject<cMovieSourceFilter>();
    // This Setup asks for stream 1, a 5 x 4 rectangle at (2, 3), frames 2..5 (four samples) and a
    // period of 400000.
    ASSERT_EQ(filter->Setup(&movie, 1, 2, 3, 5, 4, 2, 5, 400000), S_OK);
    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());

    const CMediaType type = bench.collector->type();
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB32);
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
    EXPECT_EQ(info->bmiHeader.biWidth, 5);
    EXPECT_EQ(info->bmiHeader.biHeight, 4);
    // 5 pixels times 4 rows times 4 bytes per RGB32 pixel gives 80.
    EXPECT_EQ(info->bmiHeader.biSizeImage, 80u);
    EXPECT_EQ(info->AvgTimePerFrame, 400000);
    // 640 is one frame's 80 bytes times 8, not a rate scaled by the period.
    EXPECT_EQ(info->dwBitRate, 640u);
    EXPECT_EQ(filter->Pin()->CheckMediaType(&type), S_OK);
    // Only the exact offered type is accepted, and a 6-wide one is refused.
    const CMediaType other = filtertest::videoType(MEDIASUBTYPE_RGB32, 6, 4, 32);
    EXPECT_EQ(filter->Pin()->CheckMediaType(&other), VFW_E_NO_ACCEPTABLE_TYPES);

    ASSERT_EQ(bench.run(), EC_COMPLETE);
    const auto got = bench.collector->samples();
    ASSERT_EQ(got.size(), 4u);
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        // Stream times and media times both count from 0 for each sample, although the range
        // starts at frame 2.
        EXPECT_EQ(got[k].start, REFERENCE_TIME(k) * 400000);
        EXPECT_EQ(got[k].end, REFERENCE_TIME(k + 1) * 400000);
        EXPECT_EQ(got[k].mediaStart, LONGLONG(k));
        EXPECT_EQ(got[k].mediaEnd, LONGLONG(k) + 1);
        EXPECT_EQ(got[k].discontinuity, k == 0);
        EXPECT_TRUE(got[k].sync);
        ASSERT_EQ(got[k].bytes.size(), 80u);
        int wrong = 0;
        // The output is bottom-up, so memory row 0 holds the rectangle's last picture row, 3 + 3 =
        // 6. Column j is picture column 2 + j, and sample k comes from frame 2 + k of stream 1.
        for (int r = 0; r < 4; ++r) // memory row r of the bottom-up output: picture row 6 - r
            for (int j = 0; j < 5; ++j)
                for (int ch = 0; ch < 4; ++ch)
                    wrong += got[k].bytes[size_t((r * 5 + j) * 4 + ch)] != FakeMovie::value(2 + j, 6 - r, 2 + int(k), 1, ch);
        EXPECT_EQ(wrong, 0);
    }
    // There is one seek per delivered frame, each made inside a buffer lock, and every lock is
    // released by the end.
    EXPECT_EQ(movie.seeks, 4);
    EXPECT_EQ(movie.seeksOutsideLock, 0);
    EXPECT_EQ(movie.depth, 0);
}

INSTANTIATE_TEST_SUITE_P(, MovieSourceDelivery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TopDownMovie" : "BottomUpMovie"; });

// Range 1..6 with frame 3 failing delivers frames 1 and 2, then aborts the graph with E_FAIL. The
// lock taken for the failed seek is still released, so depth returns to 0.
TEST(MovieSourceFailure, FailedSeekEndsTheStreamAndReleasesTheLock)
{
    FakeMovie inner(8, 4, 1, 10);
    WatchedMovie movie(inner);
    movie.failSeekAt = 3;
    auto filter = ql::makeObject<cMovieSourceFilter>();
    ASSERT_EQ(filter->Setup(&movie, 0, 0, 0, 8, 4, 1, 6, 333666), S_OK);
    Bench bench(filter.get(), nullptr);
    ASSERT_TRUE(bench.connected());
    HRESULT abort = S_OK;
    EXPECT_EQ(bench.run(&abort), EC_ERRORABORT);
    EXPECT_EQ(abort, E_FAIL);
    EXPECT_EQ(bench.collector->samples().size(), 2u);
    EXPECT_EQ(movie.depth, 0);
}

} // namespace
