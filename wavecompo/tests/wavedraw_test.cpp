#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/gdi/devicecontext.h"
#include "testfiles.h"
#include "testsupport/wav_writer.h"
#include "wavecompo/wavecompo.h"

namespace {

using qltest::WavSpec;

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr COLORREF kColour = 0x408040;
constexpr QRgb kInk = 0xFF408040;

// Bounding rows of the pixels a drawing changed, and whether all of them have the pen colour.
struct Ink {
    int top = INT_MAX, bottom = INT_MIN, left = INT_MAX, right = INT_MIN;
    int count = 0;
    bool allInk = true;
};

Ink inkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == kWhite)
                continue;
            ++ink.count;
            ink.allInk = ink.allInk && p == kInk;
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
        }
    return ink;
}

class Draw : public wavetest::TempFolder {
protected:
    // One frame per millisecond, so that durations are frame counts.
    std::string writeSound(WavSpec desc, const std::vector<int32_t>& samples)
    {
        desc.sampleRate = 1000;
        const std::string path = pathOf("sound.wav");
        EXPECT_TRUE(qltest::writeWav(path, desc, samples));
        return path;
    }

    QImage blank(int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(kWhite);
        return image;
    }
};

TEST_F(Draw, PeakLiesHeightOver215FromTheMiddle)
{
    // Raw sample values that each reader turns into the given value.
    struct Case {
        uint16_t bits;
        int32_t raw;
        int32_t value;
    } cases[] = {
        {8, 100, 100},   {8, -100, -100},         {16, 1000, 1000},        {16, -1000, -1000},
        {24, 1000 << 8, 1000}, {24, -(1000 << 8), -1000}, {32, 1000 << 16, 1000}, {32, -(1000 << 16), -1000},
    };
    constexpr int kWidth = 200, kHeight = 215;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, raw " + std::to_string(c.raw));
        // Small wiggles everywhere, the peak in frame 100 which lands in column 100.
        std::vector<int32_t> samples(200);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i % 2 ? 1 : -1) * c.raw / 50;
        samples[100] = c.raw;
        const std::string path = writeSound(wavetest::wavSpec(1, 1, 1000, c.bits), samples);

        QImage image = blank(kWidth, kHeight);
        {
            ql::gdi::DeviceContext dc(image);
            const RECT rect{0, 0, kWidth, kHeight};
            ASSERT_EQ(DrawWaveformEx(path.c_str(), 0.0, 200.0, dc.handle(), &rect, kColour), 0);
        }
        const Ink ink = inkOf(image);
        EXPECT_TRUE(ink.allInk);
        const int mid = kHeight / 2;
        const int offset = int(c.value * (long long)kHeight / (long long)(std::abs(c.value) * 2.15));
        if (c.value > 0) {
            EXPECT_EQ(ink.top, mid - offset);
            EXPECT_EQ(image.pixel(100, mid - offset), kInk);
        } else {
            EXPECT_EQ(ink.bottom, mid - offset);
            EXPECT_EQ(image.pixel(100, mid - offset), kInk);
        }
        EXPECT_NEAR(std::abs(offset), kHeight / 2.15, 1.0);
        EXPECT_EQ(ink.left, 0);
        EXPECT_LT(ink.right, kWidth);
    }
}

TEST_F(Draw, OnePolylinePerChannel)
{
    // Left channel +200 throughout, right channel -400: two level lines, nothing between them
    // (a single polyline would join them), and the larger channel sets the scale for both.
    std::vector<int32_t> samples;
    for (int i = 0; i < 300; ++i) {
        samples.push_back(200);
        samples.push_back(-400);
    }
    const std::string path = writeSound(wavetest::wavSpec(1, 2, 1000, 16), samples);
    QImage image = blank(150, 100);
    {
        ql::gdi::DeviceContext dc(image);
        const RECT rect{0, 0, 150, 100};
        ASSERT_EQ(DrawWaveformEx(path.c_str(), 0.0, 300.0, dc.handle(), &rect, kColour), 0);
    }
    const int peak = int(400 * 2.15);
    const int upper = 50 - 200 * 100 / peak, lower = 50 - (-400 * 100 - peak + 1) / peak;
    const Ink ink = inkOf(image);
    EXPECT_TRUE(ink.allInk);
    EXPECT_EQ(ink.top, upper);
    EXPECT_EQ(ink.bottom, lower);
    EXPECT_GT(lower, upper);
    for (int x = 0; x < 149; ++x) {
        EXPECT_EQ(image.pixel(x, upper), kInk) << x;
        EXPECT_EQ(image.pixel(x, lower), kInk) << x;
    }
    for (int y = upper + 1; y < lower; ++y)
        for (int x = 0; x < 150; ++x)
            ASSERT_EQ(image.pixel(x, y), kWhite) << x << "," << y;
}

TEST_F(Draw, SilenceIsTheMiddleLine)
{
    const std::string path = writeSound(WavSpec{}, std::vector<int32_t>(100, 0));
    QImage image = blank(60, 41);
    {
        ql::gdi::DeviceContext dc(image);
        const RECT rect{5, 1, 55, 41};
        ASSERT_EQ(DrawWaveformEx(path.c_str(), 0.0, 100.0, dc.handle(), &rect, kColour), 0);
    }
    const Ink ink = inkOf(image);
    EXPECT_EQ(ink.top, 21);
    EXPECT_EQ(ink.bottom, 21);
    EXPECT_EQ(ink.left, 5);
}

TEST_F(Draw, RangeSelectsFramesAndIsCutAtTheEnd)
{
    // A ramp of 100 frames; starting at frame 50 the first column shows frame 50's value, and a
    // duration far past the end draws only the frames that exist.
    std::vector<int32_t> ramp(100);
    for (int i = 0; i < 100; ++i)
        ramp[size_t(i)] = i * 10;
    const std::string path = writeSound(WavSpec{}, ramp);
    QImage image = blank(100, 200);
    {
        ql::gdi::DeviceContext dc(image);
        const RECT rect{0, 0, 100, 200};
        ASSERT_EQ(DrawWaveformEx(path.c_str(), 50.0, 1e6, dc.handle(), &rect, kColour), 0);
    }
    const int peak = int(990 * 2.15);
    EXPECT_EQ(image.pixel(0, 100 - 500 * 200 / peak), kInk);
    const Ink ink = inkOf(image);
    EXPECT_EQ(ink.bottom, 100 - 500 * 200 / peak) << "the first frame is the lowest";
    // 50 frames over 100 columns: the last frame lies in column 98, whose pixel is the end of
    // the polyline and so not drawn.
    EXPECT_EQ(ink.right, 97);
    EXPECT_GE(ink.top, 100 - 990 * 200 / peak);
}

TEST_F(Draw, RefusesWhatItCannotDraw)
{
    const auto samples = qltest::frameSamples(100, 1, 16);
    const std::string good = qltest::wavBytes(wavetest::wavSpec(1, 1, 1000, 16), samples);
    std::string zeroAlign = good, pastEnd = good;
    zeroAlign[32] = zeroAlign[33] = 0;
    pastEnd[41] = char(0x7F);
    struct Case {
        const char* what;
        std::string bytes;
        double start;
        RECT rect;
    } cases[] = {
        {"float", qltest::wavBytes(wavetest::wavSpec(3, 1, 1000, 32), samples), 0, {0, 0, 50, 50}},
        {"extensible", qltest::wavBytes(wavetest::wavSpec(0xFFFE, 1, 1000, 16), samples), 0, {0, 0, 50, 50}},
        {"block align 0", zeroAlign, 0, {0, 0, 50, 50}},
        {"data past the end", pastEnd, 0, {0, 0, 50, 50}},
        {"start at the last frame + 1", good, 100, {0, 0, 50, 50}},
        {"negative start", good, -5000, {0, 0, 50, 50}},
        {"right left of left", good, 0, {50, 0, 10, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = pathOf("sound.wav");
        writeAll(path, c.bytes);
        QImage image = blank(60, 60);
        {
            ql::gdi::DeviceContext dc(image);
            EXPECT_EQ(DrawWaveformEx(path.c_str(), c.start, 100.0, dc.handle(), &c.rect, kColour), -1);
        }
        EXPECT_EQ(inkOf(image).count, 0);
    }
    const std::string path = pathOf("sound.wav");
    writeAll(path, good);
    QImage image = blank(60, 60);
    ql::gdi::DeviceContext dc(image);
    const RECT rect{0, 0, 50, 50};
    EXPECT_EQ(DrawWaveformEx(nullptr, 0, 100, dc.handle(), &rect, kColour), -1);
    EXPECT_EQ(DrawWaveformEx(path.c_str(), 0, 100, dc.handle(), nullptr, kColour), -1);
    EXPECT_EQ(DrawWaveformEx(path.c_str(), 0, 100, nullptr, &rect, kColour), -1);
    ql::gdi::DeviceContext* stale = reinterpret_cast<ql::gdi::DeviceContext*>(&image);
    EXPECT_EQ(DrawWaveformEx(path.c_str(), 0, 100, stale, &rect, kColour), -1);
    // The control library binds the library with a call of zeros.
    EXPECT_EQ(DrawWaveform(nullptr, 0, 0, nullptr, nullptr, 0), -1);
    EXPECT_EQ(DrawWaveformEx(path.c_str(), 99, 0, dc.handle(), &rect, kColour), 0) << "last frame";
}

TEST_F(Draw, WindowVersionUsesTheTargetSizeAndRestoresTheDc)
{
    std::vector<int32_t> samples(400);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int32_t(i % 37) * 50 - 900;
    const std::string path = writeSound(WavSpec{}, samples);
    QImage viaWindow = blank(120, 80), viaRect = blank(120, 80);
    {
        ql::gdi::DeviceContext dc(viaRect);
        const RECT rect{0, 0, 120, 80};
        ASSERT_EQ(DrawWaveformEx(path.c_str(), 10.0, 300.0, dc.handle(), &rect, kColour), 0);
    }
    {
        ql::gdi::DeviceContext dc(viaWindow);
        const HPEN red = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
        SelectObject(dc.handle(), red);
        ASSERT_EQ(DrawWaveform(path.c_str(), 10.0, 300.0, nullptr, dc.handle(), kColour), 0);
        EXPECT_EQ(SelectObject(dc.handle(), red), red) << "our pen is still selected";
        EXPECT_EQ(SaveDC(dc.handle()), 1) << "no saved state is left behind";
        DeleteObject(red);
    }
    EXPECT_EQ(viaWindow, viaRect);
    EXPECT_GT(inkOf(viaRect).count, 100);
}

TEST_F(Draw, FileShortenedWhileDrawingEndsTheDrawing)
{
    // A cut that rewrites the file in place: while one thread draws the whole sound again and
    // again, another cuts the file down to its header and a few frames and lets it grow back.
    // Reading past the new end must end a drawing, never fault.
    const uint32_t frames = 1 << 20;
    std::vector<int32_t> samples(size_t(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int32_t(i % 200) * 100 - 10000;
    WavSpec desc;
    desc.channels = 2;
    const std::string path = writeSound(desc, samples);
    const uintmax_t full = std::filesystem::file_size(path);

    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        for (uintmax_t keep = 44 + 400; !stop; keep = keep * 7 % full + 44) {
            std::error_code ignored;
            std::filesystem::resize_file(path, keep, ignored);
            std::this_thread::yield();
            std::filesystem::resize_file(path, full, ignored);
            // Whole most of the time, so that drawings get past the header and meet the cut
            // while they read samples.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int i = 0; i < 60; ++i) {
        QImage image = blank(300, 100);
        ql::gdi::DeviceContext dc(image);
        const RECT rect{0, 0, 300, 100};
        const int32_t result = DrawWaveformEx(path.c_str(), 0.0, 1e9, dc.handle(), &rect, kColour);
        EXPECT_TRUE(result == 0 || result == -1) << result;
    }
    stop = true;
    cutter.join();

    // The file whole again: it draws as before.
    QImage image = blank(300, 100);
    {
        ql::gdi::DeviceContext dc(image);
        const RECT rect{0, 0, 300, 100};
        ASSERT_EQ(DrawWaveformEx(path.c_str(), 0.0, 1e9, dc.handle(), &rect, kColour), 0);
    }
    EXPECT_GT(inkOf(image).count, 300);
}

} // namespace
