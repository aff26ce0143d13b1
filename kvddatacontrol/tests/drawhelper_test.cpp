// KvdDrawHelper: drawing state, pictures at the client's zoom and offset, tracer markers and
// loci, sticks, angles and the grid, on image DCs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "kvddatacontrol/tests/helpers_testutil.h"

namespace {

using namespace ql::kvd;
using kvdctltest::GreyCanvas;
using kvdctltest::ServerSet;

constexpr OLE_COLOR kRed = 0x0000FF; // COLORREF order
constexpr QRgb kRedPixel = 0xFFFF0000;

class DrawHelper : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(helper->putref_KvdData(set.data.get()), S_OK); }

    ServerSet set;
    ql::ComPtr<IKvdDrawHelper> helper = newKvdDrawHelper();
};

TEST(DrawHelperState, BeginDrawNeedsDataAndRefusesASecondDrawing)
{
    ServerSet set;
    ql::ComPtr<IKvdDrawHelper> helper = newKvdDrawHelper();
    GreyCanvas first(60, 60), second(60, 60);
    ql::ComPtr<IqlKvdData> got;
    EXPECT_EQ(helper->get_KvdData(got.put()), E_FAIL);
    EXPECT_EQ(helper->BeginDraw(first.id(), 0, 0, 0, 1.0), E_FAIL);

    ASSERT_EQ(helper->putref_KvdData(set.data.get()), S_OK);
    ASSERT_EQ(helper->get_KvdData(got.put()), S_OK);
    int32_t a = 0, b = 0;
    ASSERT_EQ(got->get_Handle(&a), S_OK);
    ASSERT_EQ(set.data->get_Handle(&b), S_OK);
    EXPECT_EQ(a, b);
    ASSERT_EQ(helper->BeginDraw(first.id(), 0, 0, 0, 1.0), S_OK);
    EXPECT_EQ(helper->BeginDraw(second.id(), 0, 0, 0, 1.0), E_FAIL);
    // The grid still goes to the first DC.
    ASSERT_EQ(helper->DrawGrid(), S_OK);
    EXPECT_TRUE(first.paintedBox().isValid());
    EXPECT_FALSE(second.paintedBox().isValid());

    ASSERT_EQ(helper->EndDraw(), S_OK);
    // Idle: the DC id is 0 and nothing is drawn.
    GreyCanvas idle(60, 60);
    ASSERT_EQ(helper->DrawGrid(), S_OK);
    ASSERT_EQ(helper->BeginDraw(second.id(), 0, 0, 0, 1.0), S_OK);
    ASSERT_EQ(helper->DrawGrid(), S_OK);
    EXPECT_TRUE(second.paintedBox().isValid());
    EXPECT_FALSE(idle.paintedBox().isValid());
}

// A 32-bit DIB whose pixel (column c, row r from the top) is (0x80 | r, 0x80, c): never grey,
// never black.
struct ColumnDib {
    ColumnDib(int width, int height, bool topDown)
    {
        std::memset(&info, 0, sizeof info);
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = topDown ? -height : height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // Exactly stride x height, so a read past the end is a heap overflow.
        bits.resize(size_t(width) * size_t(height));
        for (int r = 0; r < height; ++r) {
            const int line = topDown ? r : height - 1 - r;
            for (int c = 0; c < width; ++c)
                bits[size_t(line) * size_t(width) + size_t(c)] = colour(c, r);
        }
    }
    static QRgb colour(int column, int row) { return qRgb(0x80 | row, 0x80, column); }

    BITMAPINFO info;
    std::vector<uint32_t> bits;
};

TEST_F(DrawHelper, BitmapSourceStartsAtTheClippedColumnAndRowZeroIsAtTheTop)
{
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        ColumnDib dib(40, 10, topDown);
        GreyCanvas canvas(20, 20);
        ASSERT_EQ(helper->BeginDraw(canvas.id(), 0, -25, 0, 2.0), S_OK);
        ASSERT_EQ(helper->DrawBitmap(&dib.info, dib.bits.data(), 0, 0, 20, 20), S_OK);
        ASSERT_EQ(helper->EndDraw(), S_OK);
        // The source starts at column 12, whose second device pixel is x 0.
        EXPECT_EQ(canvas.at(0, 0), ColumnDib::colour(12, 0));
        EXPECT_EQ(canvas.at(1, 0), ColumnDib::colour(13, 0));
        EXPECT_EQ(canvas.at(2, 0), ColumnDib::colour(13, 0));
        EXPECT_EQ(canvas.at(3, 0), ColumnDib::colour(14, 0));
        EXPECT_EQ(canvas.at(0, 1), ColumnDib::colour(12, 0));
        EXPECT_EQ(canvas.at(0, 2), ColumnDib::colour(12, 1));
        EXPECT_EQ(canvas.at(5, 19), ColumnDib::colour(15, 9));
    }
}

TEST_F(DrawHelper, BitmapClippedOnAllSidesReadsOnlyTheBitsAndEndsWithAWholeSourcePixel)
{
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        ColumnDib dib(40, 30, topDown);
        GreyCanvas canvas(100, 100);
        ASSERT_EQ(helper->BeginDraw(canvas.id(), 0, -25, -7, 3.0), S_OK);
        // The target (30 x 20) is narrower and lower than the picture at zoom 3.
        ASSERT_EQ(helper->DrawBitmap(&dib.info, dib.bits.data(), 0, 0, 30, 20), S_OK);
        ASSERT_EQ(helper->EndDraw(), S_OK);
        // Columns from 8 (device x -1) and rows from 2 (device y -1).
        EXPECT_EQ(canvas.at(0, 0), ColumnDib::colour(8, 2));
        EXPECT_EQ(canvas.at(2, 2), ColumnDib::colour(9, 3));
        EXPECT_EQ(canvas.at(29, 19), ColumnDib::colour(18, 8));
        // 11 columns and 8 rows, the first from -1: the last ones reach past the target.
        EXPECT_EQ(canvas.paintedBox(), QRect(0, 0, 32, 23));
        EXPECT_EQ(canvas.at(31, 22), ColumnDib::colour(18, 9));
    }
}

TEST_F(DrawHelper, BitmapPastTheRightAndBottomEdgesStopsAtThePicture)
{
    struct Case {
        int32_t offsetX, offsetY;
        double zoom;
        QRect painted;
    };
    // A 40 x 30 picture on a target larger than it; clipped at the left and top, the rest of
    // the picture is what remains after the skipped columns and rows.
    const Case cases[] = {{50, 60, 2.0, QRect(50, 60, 80, 60)}, {-25, -7, 3.0, QRect(0, 0, 95, 83)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offsetX << ", " << c.offsetY << " zoom " << c.zoom);
        for (bool topDown : {false, true}) {
            ColumnDib dib(40, 30, topDown);
            GreyCanvas canvas(200, 200);
            ASSERT_EQ(helper->BeginDraw(canvas.id(), 0, c.offsetX, c.offsetY, c.zoom), S_OK);
            ASSERT_EQ(helper->DrawBitmap(&dib.info, dib.bits.data(), 0, 0, 200, 200), S_OK);
            ASSERT_EQ(helper->EndDraw(), S_OK);
            EXPECT_EQ(canvas.paintedBox(), c.painted);
            const QPoint last = c.painted.bottomRight();
            EXPECT_EQ(canvas.at(last.x(), last.y()), ColumnDib::colour(39, 29));
        }
    }
}

TEST_F(DrawHelper, BitmapWithAZoomThatIsNotPositiveDrawsNothing)
{
    ColumnDib dib(10, 10, false);
    for (double zoom : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(zoom);
        GreyCanvas canvas(40, 40);
        ASSERT_EQ(helper->BeginDraw(canvas.id(), 0, -5, -5, zoom), S_OK);
        EXPECT_EQ(helper->DrawBitmap(&dib.info, dib.bits.data(), 0, 0, 40, 40), S_OK);
        ASSERT_EQ(helper->EndDraw(), S_OK);
        EXPECT_FALSE(canvas.paintedBox().isValid());
    }
}

TEST_F(DrawHelper, BitmapRefusesMissingOrUnusableHeaders)
{
    ColumnDib dib(10, 10, false);
    GreyCanvas canvas(40, 40);
    ASSERT_EQ(helper->BeginDraw(canvas.id(), 0, 0, 0, 1.0), S_OK);
    EXPECT_EQ(helper->DrawBitmap(nullptr, dib.bits.data(), 0, 0, 40, 40), E_POINTER);
    EXPECT_EQ(helper->DrawBitmap(&dib.info, nullptr, 0, 0, 40, 40), E_POINTER);
    dib.info.bmiHeader.biBitCount = 13;
    EXPECT_EQ(helper->DrawBitmap(&dib.info, dib.bits.data(), 0, 0, 40, 40), E_INVALIDARG);
    EXPECT_FALSE(canvas.paintedBox().isValid());
}

TEST_F(DrawHelper, BitmapByNameTakesPointerSizedAddresses)
{
    ColumnDib dib(10, 10, true);
    GreyCanvas canvas(40, 40);
    ql::AutomationClient client(helper.get());
    ASSERT_EQ(client.call("BeginDraw", {canvas.id(), int32_t(0), int32_t(0), int32_t(0), 1.0}), S_OK);
    const auto address = [](const void* p) { return int64_t(reinterpret_cast<intptr_t>(p)); };
    ASSERT_EQ(client.call("DrawBitmap", {address(&dib.info), address(dib.bits.data()), int32_t(0), int32_t(0),
                                         int32_t(40), int32_t(40)}),
              S_OK);
    EXPECT_EQ(canvas.at(3, 4), ColumnDib::colour(3, 4));
}

TEST_F(DrawHelper, TracerMarkerSizeAndMapping)
{
    struct Case {
        int32_t emphasis;
        QRect box;
    };
    // Zoom 2, offset (5, 7): (10.6, 3.2) lands at (26, 13).
    const Case cases[] = {{0, QRect(QPoint(21, 8), QPoint(30, 17))}, {2, QRect(QPoint(20, 7), QPoint(31, 18))}};
    auto tracer = set.tracer(kRed, {{3, 10.6, 3.2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emphasis);
        GreyCanvas canvas(80, 80);
        ASSERT_EQ(helper->BeginDraw(canvas.id(), 3, 5, 7, 2.0), S_OK);
        ASSERT_EQ(helper->DrawTracer(tracer.get(), c.emphasis, 0), S_OK);
        ASSERT_EQ(helper->EndDraw(), S_OK);
        EXPECT_EQ(canvas.paintedBox(), c.box);
        EXPECT_EQ(canvas.at(26, 13), kRedPixel);
        EXPECT_EQ(canvas.at(c.box.left(), 13), 0xFF000000u); // the black outline
    }
}

TEST_F(DrawHelper, TracerLocusRangeGapsAndWidth)
{
    // Along y 50 every 10 pixels from x 10; frame 2 has no position.
    auto tracer = set.tracer(kRed, {{0, 10, 50}, {1, 20, 50}, {3, 40, 50}, {4, 50, 50}, {5, 60, 50}});
    struct Case {
        int32_t locusCount;
        int32_t emphasis;
        std::vector<int> lineAt;   // x where the locus passes
        std::vector<int> noLineAt; // x where it must not
        int width;
    };
    const Case cases[] = {
        {0, 0, {}, {15, 45}, 1},
        {100, 0, {12, 15, 45, 52}, {25, 35}, 1},
        {2, 0, {45, 52}, {15, 35}, 1},
        {100, 2, {15, 45}, {25, 35}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.locusCount << " emphasis " << c.emphasis);
        GreyCanvas canvas(100, 100);
        ASSERT_EQ(helper->BeginDraw(canvas.id(), 5, 0, 0, 1.0), S_OK);
        ASSERT_EQ(helper->DrawTracer(tracer.get(), c.emphasis, c.locusCount), S_OK);
        ASSERT_EQ(helper->EndDraw(), S_OK);
        // The marker at frame 5 (60, 50) is always there.
        EXPECT_EQ(canvas.at(60, 50), kRedPixel);
        for (int x : c.lineAt) {
            int thickness = 0;
            for (int y = 40; y < 60; ++y)
                thickness += canvas.at(x, y) == kRedPixel;
            EXPECT_EQ(thickness, c.width) << "x " << x;
        }
        for (int x : c.noLineAt)
            for (int y = 40; y < 60; ++y)
                EXPECT_FALSE(canvas.painted(x, y)) << x << ", " << y;
    }
}

TEST_F(DrawHelper, MarkersFarOutsideTheTargetOrAtHugeZoomsDrawNothing)
{
    auto far = set.tracer(kRed, {{0, 1e6, 1e6}, {1, 2e6, -3e6}});
    for (double zoom : {1.0, 1e300, -1e300}) {
        SCOPED_TRACE(zoom);
        GreyCanvas canvas(40, 40);
        ASSERT_EQ(helper->BeginDraw(canvas.id(), 1, 0, 0, zoom), S_OK);
        EXPECT_EQ(helper->DrawTracer(far.get(), 2, 5), S_OK);
        ASSERT_EQ(helper->EndDraw(), S_OK);
        EXPECT_FALSE(canvas.paintedBox().isValid());
    }
    // A NaN zoom maps every point to the origin instead of an undefined conversion.
    GreyCanvas canvas(40, 40);
    ASSERT_EQ(helper->BeginDraw(canvas.id(), 1, 0, 0, std::numeric_limits<double>::quiet_NaN()), S_OK);
    EXPECT_EQ(helper->DrawTracer(far.get(), 0, 5), S_OK);
    EXPECT_EQ(canvas.paintedBox(), QRect(QPoint(0, 0), QPoint(4, 4)));
}

TEST_F(DrawHelper, TracerWithoutModelObjectFailsAndNothingIsRefusedWithEPointer)
{
    GreyCanvas canvas(40, 40);
    ASSERT_EQ(helper->BeginDraw(canvas.id(), 0, 0, 0, 1.0), S_OK);
    EXPECT_EQ(helper->DrawTracer(newKvdTracer().get(), 0, 5), E_FAIL);
    EXPECT_EQ(helper->DrawTracer(nullptr, 0, 5), E_POINTER);
    EXPECT_EQ(helper->DrawStick(nullptr, 5), E_POINTER);
    EXPECT_EQ(helper->DrawAngle(nullptr, 5), E_POINTER);
    EXPECT_EQ(helper->DrawStick(newKvdStick().get(), 5), E_FAIL);
    EXPECT_FALSE(canvas.paintedBox().isValid());
    // The DC state was left as it was: a later tracer still draws with its own pen only.
    auto tracer = set.tracer(kRed, {{0, 20, 20}});
    ASSERT_EQ(helper->DrawTracer(tracer.get(), 0, 0), S_OK);
    EXPECT_EQ(canvas.paintedBox(), QRect(QPoint(15, 15), QPoint(24, 24)));
}

TEST_F(DrawHelper, StickDrawsOneLinePerFrameWithBothEnds)
{
    // Horizontal sticks at y 10, 20, ... ; the second end has no position at frame 2.
    auto t1 = set.tracer(kRed, {{0, 10, 10}, {1, 10, 20}, {2, 10, 30}, {3, 10, 40}, {4, 10, 50}});
    auto t2 = set.tracer(kRed, {{0, 80, 10}, {1, 80, 20}, {3, 80, 40}, {4, 80, 50}});
    ql::ComPtr<IqlKvdStick> stick;
    ASSERT_EQ(set.data->CreateStick(stick.put()), S_OK);
    ASSERT_EQ(stick->put_Color(0x00FF00), S_OK);
    ASSERT_EQ(stick->putref_Tracer1(t1.get()), S_OK);
    ASSERT_EQ(stick->putref_Tracer2(t2.get()), S_OK);

    GreyCanvas canvas(100, 100);
    ASSERT_EQ(helper->BeginDraw(canvas.id(), 4, 0, 0, 1.0), S_OK);
    ASSERT_EQ(helper->DrawStick(stick.get(), 3), S_OK);
    for (int y : {20, 40, 50})
        EXPECT_EQ(canvas.at(40, y), 0xFF00FF00u) << y;
    for (int y : {10, 30}) // before the first frame, and the frame without the second end
        EXPECT_FALSE(canvas.painted(40, y)) << y;

    // One end missing: nothing is drawn.
    GreyCanvas missing(100, 100);
    ASSERT_EQ(helper->EndDraw(), S_OK);
    ASSERT_EQ(stick->putref_Tracer2(nullptr), S_OK);
    ASSERT_EQ(helper->BeginDraw(missing.id(), 4, 0, 0, 1.0), S_OK);
    EXPECT_EQ(helper->DrawStick(stick.get(), 10), S_OK);
    EXPECT_FALSE(missing.paintedBox().isValid());
}

TEST_F(DrawHelper, AngleDrawsTwoConnectedLinesPerFrame)
{
    // Arm ends at (10, y) and (50, y + 30), vertex at (50, y), for y 10 and 20.
    auto vertex = set.tracer(kRed, {{0, 50, 10}, {1, 50, 20}});
    auto arm1 = set.tracer(kRed, {{0, 10, 10}, {1, 10, 20}});
    auto arm2 = set.tracer(kRed, {{0, 50, 40}, {1, 50, 50}});
    ql::ComPtr<IqlKvdAngle> angle;
    ASSERT_EQ(set.data->CreateAngle(angle.put()), S_OK);
    ASSERT_EQ(angle->put_Color(0x00FF00), S_OK);
    ASSERT_EQ(angle->putref_Tracer0(vertex.get()), S_OK);
    ASSERT_EQ(angle->putref_Tracer1(arm1.get()), S_OK);
    ASSERT_EQ(angle->putref_Tracer2(arm2.get()), S_OK);

    GreyCanvas canvas(100, 100);
    ASSERT_EQ(helper->BeginDraw(canvas.id(), 1, 0, 0, 1.0), S_OK);
    ASSERT_EQ(helper->DrawAngle(angle.get(), 1), S_OK);
    EXPECT_EQ(canvas.paintedBox(), QRect(QPoint(10, 10), QPoint(50, 49)));
    for (QPoint p : {QPoint(30, 10), QPoint(30, 20), QPoint(50, 35), QPoint(50, 45)})
        EXPECT_EQ(canvas.at(p.x(), p.y()), 0xFF00FF00u) << p.x() << ", " << p.y();
    EXPECT_FALSE(canvas.painted(30, 15));

    GreyCanvas missing(100, 100);
    ASSERT_EQ(helper->EndDraw(), S_OK);
    ASSERT_EQ(angle->putref_Tracer0(nullptr), S_OK);
    ASSERT_EQ(helper->BeginDraw(missing.id(), 1, 0, 0, 1.0), S_OK);
    EXPECT_EQ(helper->DrawAngle(angle.get(), 1), S_OK);
    EXPECT_FALSE(missing.paintedBox().isValid());
}

// Runs call on a thread of its own; a call still running after a generous limit would never come
// back, so the test program ends there with a failure instead of hanging.
void expectReturns(const char* what, std::function<void()> call)
{
    std::packaged_task<void()> task(std::move(call));
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "%s has not returned after 30 s; ending the test program\n", what);
        std::_Exit(1);
    }
    thread.join();
}

TEST_F(DrawHelper, DrawingAtTheLastFrameNumberReturns)
{
    auto vertex = set.tracer(kRed, {{0, 50, 10}, {1, 50, 20}});
    auto arm1 = set.tracer(kRed, {{0, 10, 10}, {1, 10, 20}});
    auto arm2 = set.tracer(kRed, {{0, 50, 40}, {1, 50, 50}});
    ql::ComPtr<IqlKvdStick> stick;
    ql::ComPtr<IqlKvdAngle> angle;
    ASSERT_EQ(set.data->CreateStick(stick.put()), S_OK);
    ASSERT_EQ(set.data->CreateAngle(angle.put()), S_OK);
    ASSERT_EQ(stick->putref_Tracer1(arm1.get()), S_OK);
    ASSERT_EQ(stick->putref_Tracer2(vertex.get()), S_OK);
    ASSERT_EQ(angle->putref_Tracer0(vertex.get()), S_OK);
    ASSERT_EQ(angle->putref_Tracer1(arm1.get()), S_OK);
    ASSERT_EQ(angle->putref_Tracer2(arm2.get()), S_OK);
    const struct {
        const char* member;
        IDispatch* object;
        bool withEmphasis;
    } members[] = {{"DrawStick", stick.get(), false},
                   {"DrawAngle", angle.get(), false},
                   {"DrawTracer", vertex.get(), true}};
    ql::AutomationClient client(helper.get());
    // Locus count 0 starts at the last frame itself, -1 and 2^31 - 1 at frame 0.
    for (int32_t locusCount : {0, -1, INT32_MAX}) {
        for (const auto& m : members) {
            SCOPED_TRACE(testing::Message() << m.member << " locus count " << locusCount);
            GreyCanvas canvas(100, 100);
            ASSERT_EQ(client.call("BeginDraw", {canvas.id(), INT32_MAX, int32_t(0), int32_t(0), 1.0}), S_OK);
            HRESULT hr = E_UNEXPECTED;
            ql::Variant object(m.object);
            expectReturns(m.member, [&] {
                hr = m.withEmphasis ? client.call(m.member, {object, int32_t(0), locusCount})
                                    : client.call(m.member, {object, locusCount});
            });
            EXPECT_EQ(hr, S_OK);
            ASSERT_EQ(client.call("EndDraw"), S_OK);
            // The frames with positions are drawn when the locus reaches back to them.
            EXPECT_EQ(canvas.paintedBox().isValid(), locusCount != 0);
        }
    }
}

TEST_F(DrawHelper, GridIsTheSameDottedLinesAtAnyZoom)
{
    QImage first;
    for (double zoom : {0.5, 3.0}) {
        SCOPED_TRACE(zoom);
        GreyCanvas canvas(1300, 1300);
        // The gaps between the dots show the background, here left untouched.
        SetBkMode(canvas.dc(), TRANSPARENT);
        ASSERT_EQ(helper->BeginDraw(canvas.id(), 0, 17, 23, zoom), S_OK);
        ASSERT_EQ(helper->DrawGrid(), S_OK);
        ASSERT_EQ(helper->EndDraw(), S_OK);
        const QImage& image = canvas.image();
        if (first.isNull())
            first = image.copy();
        else
            EXPECT_TRUE(image == first);

        std::vector<int> columns, rows;
        for (int v = 0; v < 1300; ++v) {
            bool column = false, row = false;
            for (int k = 1; k < 50; ++k) {
                column = column || image.pixel(v, k) == 0xFFFFFFFF;
                row = row || image.pixel(k, v) == 0xFFFFFFFF;
            }
            if (column)
                columns.push_back(v);
            if (row)
                rows.push_back(v);
        }
        std::vector<int> expected;
        for (int v = 0; v <= 1150; v += 50)
            expected.push_back(v);
        EXPECT_EQ(columns, expected);
        EXPECT_EQ(rows, expected);
        // Dotted, and 1200 long: the last pixel drawn is at most 1199.
        int white = 0, last = -1;
        for (int y = 0; y < 1300; ++y)
            if (image.pixel(100, y) == 0xFFFFFFFF && y % 50 != 0) {
                ++white;
                last = y;
            }
        EXPECT_GT(white, 0);
        EXPECT_LT(white, 1200 - 24);
        EXPECT_GE(last, 1190);
        EXPECT_LT(last, 1200);
    }
}

} // namespace
