/*
 * Checks the plain rules of avi_rules.h: which compressors the export offers and in what order,
 * how a stored choice is held inside the list, how a frame's duration is computed and rounded, and
 * how a drawn region becomes a crop rectangle inside the picture. No dialog or file is involved;
 * each rule gets values and its answer is compared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "movieplaycontrol/export/avi_rules.h"

using namespace ql::exportui;

namespace {

// Flattens the entries as "text=code;" so that order, texts and codes are compared in one string.
std::string texts(const std::vector<CompressorEntry>& list)
{
    std::string s;
    for (const auto& e : list)
        s += std::string(e.text) + "=" + std::to_string(e.code) + ";";
    return s;
}

} // namespace

TEST(AviRules, CompressorListKeepsItsOrderAndAddsOnlySupportedEncoders)
{
    // The three fixed entries, codes 4, 5 and 6, always lead; Huffyuv (1) and DV (2) follow only
    // when the predicate accepts their code.
    EXPECT_EQ(texts(compressorList([](int32_t) { return true; })),
              "RGB(24bit)=4;YUV(4:2:2)=5;モノクロ(8bit)=6;Huffyuv=1;DV=2;");
    EXPECT_EQ(texts(compressorList([](int32_t) { return false; })), "RGB(24bit)=4;YUV(4:2:2)=5;モノクロ(8bit)=6;");
    EXPECT_EQ(texts(compressorList([](int32_t code) { return code == 2; })),
              "RGB(24bit)=4;YUV(4:2:2)=5;モノクロ(8bit)=6;DV=2;")
        << "DV keeps its code when Huffyuv is missing";
}

TEST(AviRules, StoredCompressorBeyondTheListFallsBackToRgb)
{
    const struct {
        int32_t index;
        size_t entries;
        int32_t expected;
    } cases[] = {{0, 5, 0}, {4, 5, 4}, {4, 3, 0}, {5, 5, 0}, {-1, 5, 0}, {2, 3, 2}};
    // An index counts only when 0 <= index < entries, and otherwise the answer is 0: index 4 of 3
    // entries and index 5 of 5 both fall back to 0.
    for (const auto& c : cases)
        EXPECT_EQ(compressorIndexOrFirst(c.index, c.entries), c.expected) << c.index << " of " << c.entries;
}

TEST(AviRules, FrameDurationsRoundHalfToEvenAndRefuseDivisionsByZero)
{
    // Durations come in units of 1e-7 s: 0.6 s over 60 frames is 0.01 s, which is 100000 units.
    EXPECT_EQ(frameDuration(0.6, 60), 100000) << "100 pictures/s";
    EXPECT_EQ(frameDuration(1.0, 30), 333333);
    // 2.5 and 3.5 units: halves go to the even neighbour.
    EXPECT_EQ(frameDuration(2.5e-7, 1), 2);
    EXPECT_EQ(frameDuration(3.5e-7, 1), 4);
    EXPECT_EQ(frameDuration(1.0, 0), std::nullopt);
    EXPECT_EQ(frameDuration(0.0, 10), std::nullopt);
    // 1e9 s over one frame would be 1e16 units, far above what a 32-bit value holds.
    EXPECT_EQ(frameDuration(1e9, 1), std::nullopt) << "beyond a Long";

    // The speed divides the duration: 0.01 s at speed 2 is 0.005 s, which is 50000 units. Zero or
    // negative speeds give nullopt.
    EXPECT_EQ(playbackFrameDuration(0.6, 60, 2.0), 50000) << "twice the speed: 200 pictures/s";
    EXPECT_EQ(playbackFrameDuration(0.6, 60, 0.5), 200000);
    EXPECT_EQ(playbackFrameDuration(5e-7, 1, 2.0), 2) << "2.5 to even";
    EXPECT_EQ(playbackFrameDuration(0.6, 60, 0.0), std::nullopt);
    EXPECT_EQ(playbackFrameDuration(0.6, 0, 1.0), std::nullopt);
    EXPECT_EQ(playbackFrameDuration(0.6, 60, -1.0), std::nullopt);
}

TEST(AviRules, RegionsAreClippedToThePictureAndEmptyMeansWhole)
{
    using R = std::array<int32_t, 4>;
    const struct {
        double sx, sy, ex, ey;
        int32_t w, h;
        R expected;
        const char* what;
    } cases[] = {
        {8, 4, 40, 28, 64, 48, R{8, 4, 32, 24}, "inside"},
        {0, 0, 0, 0, 64, 48, R{0, 0, 64, 48}, "none drawn"},
        {5, 5, 5, 5, 64, 48, R{0, 0, 64, 48}, "collapsed"},
        {5, 5, 5, 20, 64, 48, R{0, 0, 64, 48}, "no width"},
        {8, 4, 40, 28, 32, 24, R{8, 4, 24, 20}, "drawn on a larger picture"},
        {-6, -2, 10, 10, 64, 48, R{0, 0, 10, 10}, "left of and above the picture"},
        {70, 50, 90, 60, 64, 48, R{0, 0, 64, 48}, "outside"},
        {8, 4, 40, 28, 64, -48, R{8, 4, 32, 24}, "top-down stream"},
        {40, 28, 8, 4, 64, 48, R{8, 4, 32, 24}, "drawn backwards"},
        {7.5, 4.4, 39.5, 28.6, 64, 48, R{8, 4, 32, 25}, "half-pixel edges"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cropRegion(c.sx, c.sy, c.ex, c.ey, c.w, c.h), c.expected) << c.what;
}
