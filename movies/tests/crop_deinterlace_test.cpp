// The crop and deinterlacing decorators over a movie in memory.
#include <gtest/gtest.h>

#include <type_traits>

#include "movies/crop_movie.h"
#include "movies/deinterlaced_movie.h"
#include "movies/qlmovies.h"
#include "testsupport/fake_movie.h"

using movietest::FakeMovie;
using movietest::pixelAt;

namespace {

struct CropFixture : ::testing::TestWithParam<int> {
    // Param: the source height with its sign (positive = bottom-up).
    FakeMovie* source = new FakeMovie(8, GetParam());
    // Declared after source, so it is built after the FakeMovie; the destructor body drops the
    // fixture's reference to the source before this member itself is destroyed.
    cVideoProcessingMovie2 crop;
    ~CropFixture() override { source->Release(); }

    // Checks that the crop shows source frame n from (x0, y0) on.
    void expectCrop(int x0, int y0, int w, int h, int64_t n)
    {
        // The lock holds stream 0 while its header and bits are read; the matching UnlockBuffer
        // comes last, and the tests check that the crop's locks on its source stay balanced.
        crop.LockBuffer(0);
        BITMAPINFOHEADER* header = nullptr;
        BYTE* bits = nullptr;
        ASSERT_TRUE(crop.GetDibPtr(0, &header, &bits));
        ASSERT_EQ(header->biWidth, w);
        // The parameter's sign flips the source's row order, but the crop's header height must be
        // positive in both runs.
        ASSERT_EQ(header->biHeight, h) << "the crop is always bottom-up";
        // Every pixel and all four channels are compared with the source value at the offset
        // position: with x0 = 2 and y0 = 1, crop pixel (0,0) must equal source pixel (2,1) of
        // frame n.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(pixelAt(header, bits, x, y)[c], FakeMovie::value(x0 + x, y0 + y, n, 0, c))
                        << x << "," << y;
        crop.UnlockBuffer(0);
    }
};

} // namespace

// The source is seeked first, so the crop must take the source's current frame rather than
// starting at frame 0.
TEST_P(CropFixture, ShowsTheRectangleOfTheCurrentFrame)
{
    ASSERT_TRUE(source->Seek(3));
    // With no crop area set yet, the crop covers the whole source: 8 by 6 from (0,0), showing
    // frame 3.
    ASSERT_TRUE(crop.Initialize(source, 0));
    expectCrop(0, 0, 8, 6, 3);
    // 2 + 6 = 8 and 1 + 5 = 6, so the rectangle touches both the right and the lower edge of the 8
    // by 6 source.
    ASSERT_TRUE(crop.SetCropArea(2, 1, 6, 5)) << "x + width equal to the source width fits";
    ASSERT_TRUE(crop.Seek(4));
    expectCrop(2, 1, 6, 5, 4);
    EXPECT_EQ(source->current, 4) << "seeking the crop moves its source";
    // Every lock the crop puts on its source must be matched by an unlock.
    EXPECT_EQ(source->locks, source->unlocks);

    // 3 + 6 = 9 columns against a width of 8.
    EXPECT_FALSE(crop.SetCropArea(3, 1, 6, 5)) << "one pixel too wide";
    // 2 + 5 = 7 rows against a height of 6.
    EXPECT_FALSE(crop.SetCropArea(0, 2, 2, 5)) << "one row too high";
    // A negative origin is refused even though 2 rows from -1 would end inside the source.
    EXPECT_FALSE(crop.SetCropArea(0, -1, 2, 2));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(crop.GetCropArea(&x, &y, &w, &h));
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({2, 1, 6, 5})) << "a refused rectangle changes nothing";

    // A zero width with a valid origin and height is accepted, and locking and unlocking that
    // empty picture must still work.
    EXPECT_TRUE(crop.SetCropArea(1, 1, 0, 3)) << "an empty picture is allowed";
    crop.LockBuffer(0);
    crop.UnlockBuffer(0);
}

// The rectangle from (4,2) spans 4 by 4 of the 8 by 6 source; after the source shrinks to 4 by 3,
// that area lies wholly outside, and each byte of the crop's picture must be zero.
TEST_P(CropFixture, SourceThatShrankGivesABlankPictureNotAnOverread)
{
    ASSERT_TRUE(source->Seek(1));
    ASSERT_TRUE(crop.Initialize(source, 0));
    ASSERT_TRUE(crop.SetCropArea(4, 2, 4, 4));
    // The sign is kept, so only the size changes and the row order stays the same.
    source->setSize(4, GetParam() > 0 ? 3 : -3);
    crop.LockBuffer(0);
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    ASSERT_TRUE(crop.GetDibPtr(0, &header, &bits));
    for (DWORD i = 0; i < header->biSizeImage; ++i)
        ASSERT_EQ(bits[i], 0);
    crop.UnlockBuffer(0);
}

// Each crop test runs once over a bottom-up source (6) and once over a top-down one (-6).
INSTANTIATE_TEST_SUITE_P(RowOrders, CropFixture, ::testing::Values(6, -6));

// Without a source, the crop reports no area, no streams and refuses a rectangle. For this source,
// stream index 2 is refused and index 1 accepted, and Initialize with null detaches the crop
// again.
TEST(CropDecorator, DetachedAndRefusedSources)
{
    cVideoProcessingMovie2 crop;
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_FALSE(crop.GetCropArea(&x, &y, &w, &h));
    EXPECT_EQ(crop.GetStreamCount(), 0);
    EXPECT_FALSE(crop.SetCropArea(0, 0, 1, 1));
    FakeMovie* source = new FakeMovie(4, 4, 2);
    EXPECT_FALSE(crop.Initialize(source, 2));
    EXPECT_TRUE(crop.Initialize(source, 1));
    EXPECT_EQ(crop.GetStreamCount(), 1);
    // Initialize with a null source succeeds and leaves the crop without a source, so the area is
    // gone again.
    EXPECT_TRUE(crop.Initialize(nullptr, 0));
    EXPECT_FALSE(crop.GetCropArea(&x, &y, &w, &h));
    source->Release();
}

// ---- Deinterlacing

namespace {

// The row value the builder must give for picture row r of inner frame k, built from the rows
// of parity p: a copied row, the average of its neighbours, or untouched (-1).
int expectedRow(int r, int rows, int parity)
{
    // Rows of the kept parity are copied, so the value is the row's own index.
    if (r % 2 == parity)
        return r;
    // The first or last row of the other parity lacks a neighbour above or below, so the builder
    // leaves it untouched.
    if (r - 1 < 0 || r + 1 >= rows)
        return -1;
    // The average of r - 1 and r + 1 is r itself; for example, r = 2 gives (1 + 3) / 2 = 2. A
    // correct interpolation and a copy therefore give the same value, and only the edge rows tell
    // them apart.
    return ((r - 1) + (r + 1)) / 2;
}

} // namespace

TEST(Deinterlace, FieldOrdersAndOddHeights)
{
    // Each case pairs an output frame with the inner frame and kept parity it must use. With flags
    // 1, frame 7 gives inner 3 with parity 1, and frame 6 gives inner 3 with parity 0. With flags
    // 2 the parity is swapped: frame 0 gives parity 1 and frame 1 gives parity 0. Heights of both
    // signs and of both odd and even size are covered.
    struct Case {
        int flags;
        int height;
        int64_t frame;
        int64_t inner;
        int parity;
    } cases[] = {
        {1, 5, 7, 3, 1}, {1, 5, 6, 3, 0}, {2, 5, 0, 0, 1}, {2, -5, 1, 0, 0}, {1, -6, 4, 2, 0}, {2, 6, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.flags << " height " << c.height << " frame " << c.frame);
        // A fresh inner movie for each case, 3 pixels wide; both of its streams are checked below.
        auto* inner = new FakeMovie(3, c.height, 2);
        IqlMovie2* movie = nullptr;
        ASSERT_EQ(QLMCreateDeinterlacedMovie2(inner, _QLM_DEINTERLACE_FLAGS(c.flags), &movie), S_OK);
        int64_t count = 0;
        ASSERT_TRUE(movie->GetFrameCount(&count));
        // The output frame count is 20 for every field order and height.
        EXPECT_EQ(count, 20);
        ASSERT_TRUE(movie->Seek(c.frame));
        // The inner movie must sit at half the output frame number, rounded down.
        EXPECT_EQ(inner->current, c.inner);
        for (int stream = 0; stream < 2; ++stream) {
            BITMAPINFOHEADER* header = nullptr;
            BYTE* bits = nullptr;
            movie->LockBuffer(stream);
            ASSERT_TRUE(movie->GetDibPtr(stream, &header, &bits));
            // The header keeps the inner movie's height, sign included, so the row order is not
            // changed.
            EXPECT_EQ(header->biHeight, c.height);
            const int rows = std::abs(c.height);
            for (int r = 0; r < rows; ++r) {
                const int want = expectedRow(r, rows, c.parity);
                // Column 2 is sampled; its channels must hold the column, the row value, the inner
                // frame and the stream.
                const BYTE* p = pixelAt(header, bits, 2, r);
                if (want < 0)
                    EXPECT_EQ(p[1], 0) << "row " << r << " has no two neighbours and stays unwritten";
                else
                    EXPECT_EQ(std::vector<int>({p[0], p[1], p[2], p[3]}), std::vector<int>({2, want, int(c.inner), stream}))
                        << "row " << r;
            }
            movie->UnlockBuffer(stream);
        }
        movie->Release();
    }
}

TEST(Deinterlace, AFramePairSeeksTheInnerMovieOnce)
{
    // With field order 1, output frames 6 and 7 both come from inner frame 3.
    auto* inner = new FakeMovie(2, 4);
    IqlMovie2* movie = nullptr;
    ASSERT_EQ(QLMCreateDeinterlacedMovie2(inner, _QLM_DEINTERLACE_FLAGS(1), &movie), S_OK);
    ASSERT_TRUE(movie->Seek(6));
    ASSERT_TRUE(movie->Seek(7));
    ASSERT_TRUE(movie->Seek(7));
    // Frames 6, 7 and 7 again cost a single inner seek.
    EXPECT_EQ(inner->seeks, 1);
    EXPECT_FALSE(movie->Seek(40)) << "beyond the inner movie";
    ASSERT_TRUE(movie->Seek(8));
    // The refused Seek(40) still reached the inner movie, and Seek(8) goes to inner frame 4: 1 + 1
    // + 1 = 3 seeks.
    EXPECT_EQ(inner->seeks, 3);
    // Locks taken on the inner movie while building frames must all be released.
    EXPECT_EQ(inner->locks, inner->unlocks);
    movie->Release();
}

TEST(Deinterlace, FollowsASourceThatGrows)
{
    auto* inner = new FakeMovie(2, 2);
    IqlMovie2* movie = nullptr;
    ASSERT_EQ(QLMCreateDeinterlacedMovie2(inner, _QLM_DEINTERLACE_FLAGS(1), &movie), S_OK);
    // The inner movie grows from 2 by 2 to 6 by 5 after the decorator exists, and before the first
    // seek.
    inner->setSize(6, 5);
    ASSERT_TRUE(movie->Seek(0));
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    ASSERT_TRUE(movie->GetDibPtr(0, &header, &bits));
    EXPECT_EQ(header->biWidth, 6);
    // Pixel (5,4) lies outside the old 2 by 2 size. With field order 1, frame 0 keeps parity 0, so
    // row 4 is copied: channel 0 is the column (5) and channel 1 is the row (4).
    EXPECT_EQ(pixelAt(header, bits, 5, 4)[0], 5);
    EXPECT_EQ(pixelAt(header, bits, 5, 4)[1], 4);
    movie->Release();
}

// The field order crosses the factory as its own 32-bit type.
static_assert(std::is_same_v<decltype(&QLMCreateDeinterlacedMovie2),
                             HRESULT (*)(IqlMovie2*, _QLM_DEINTERLACE_FLAGS, IqlMovie2**)>);
// The enum's storage must be exactly int32_t, matching the factory signature asserted above.
static_assert(std::is_same_v<std::underlying_type_t<_QLM_DEINTERLACE_FLAGS>, int32_t>);

TEST(Deinterlace, RefusalsLeaveTheMovieWithTheCaller)
{
    bool released = false;
    auto* inner = new FakeMovie(2, 2);
    inner->released = &released;
    // The out pointer starts non-null, so the test sees the refusal reset it to nullptr.
    IqlMovie2* movie = reinterpret_cast<IqlMovie2*>(1);
    // Flags value 0 is refused as an invalid argument.
    EXPECT_EQ(QLMCreateDeinterlacedMovie2(inner, _QLM_DEINTERLACE_FLAGS(0), &movie), E_INVALIDARG);
    EXPECT_EQ(movie, nullptr);
    EXPECT_EQ(QLMCreateDeinterlacedMovie2(nullptr, _QLM_DEINTERLACE_FLAGS(1), &movie), E_POINTER);
    EXPECT_EQ(QLMCreateDeinterlacedMovie2(inner, _QLM_DEINTERLACE_FLAGS(1), nullptr), E_POINTER);
    // None of the refused calls released the inner movie, so the caller still owns its reference.
    EXPECT_FALSE(released);

    ASSERT_EQ(QLMCreateDeinterlacedMovie2(inner, _QLM_DEINTERLACE_FLAGS(1), &movie), S_OK);
    // Detach hands back the inner movie, so releasing the decorator afterwards leaves it alive.
    EXPECT_EQ(dynamic_cast<iMovieAdapter2*>(movie)->Detach(), inner);
    movie->Release();
    EXPECT_FALSE(released) << "a detached movie is the caller's again";
    // A successful factory call takes over the caller's reference, so releasing this decorator
    // releases the inner movie too.
    ASSERT_EQ(QLMCreateDeinterlacedMovie2(inner, _QLM_DEINTERLACE_FLAGS(1), &movie), S_OK);
    movie->Release();
    EXPECT_TRUE(released);
}
