/*
 * Checks GetBMPSize against bitmaps built by the test BMP writer and against hand-made or damaged
 * bytes. Each case writes a file into the fixture's folder, calls the export, and compares its
 * answer and both outputs. A refused file must answer 0 and leave the outputs as they were, while
 * a readable one answers 1 with the header's width and height, sign included.
 */
#include <gtest/gtest.h>

#include "testfiles.h"
#include "testsupport/bmp_writer.h"
#include "wavecompo/wavecompo.h"

namespace {

using qltest::BmpImage;

class BmpSize : public wavetest::TempFolder {};

// A w x h image of zero pixels; 8-bit images also get a two-entry palette.
BmpImage image(int32_t w, int32_t h, bool topDown, uint16_t bits)
{
    BmpImage b{w, h, topDown, bits, std::vector<uint32_t>(size_t(w) * size_t(h), 0), {}};
    if (bits == 8)
        b.palette = {0x000000, 0xFFFFFF};
    return b;
}

TEST_F(BmpSize, ReadsTheHeaderSizes)
{
    // A top-down image reports its height as negative, as the header stores it: 7 x 5 top-down
    // answers -5.
    struct Case {
        BmpImage bmp;
        int32_t width, height;
    } cases[] = {
        {image(7, 5, false, 24), 7, 5},
        {image(7, 5, true, 24), 7, -5},
        {image(640, 480, false, 8), 640, 480},
        {image(3, 2, true, 32), 3, -2},
    };
    for (const Case& c : cases) {
        // One name is reused and rewritten for each case, so every call reads only that case's
        // file.
        const std::string path = pathOf("00000.BMP");
        ASSERT_TRUE(qltest::writeBmp(path, c.bmp));
        int32_t w = 0, h = 0;
        EXPECT_EQ(GetBMPSize(path.c_str(), &w, &h), 1);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

TEST_F(BmpSize, OldCoreHeaderHasSixteenBitSizes)
{
    // BITMAPFILEHEADER, then a 12-byte header: size, width, height (16 bits), planes, bits.
    std::string bytes("BM\x20\0\0\0\0\0\0\0\x1a\0\0\0" "\x0c\0\0\0" "\x21\x01" "\xc8\0" "\x01\0" "\x18\0", 26);
    const std::string path = pathOf("core.bmp");
    // Six zero bytes follow the 26 header bytes, making a 32-byte file, shorter than the 54 bytes
    // the reader asks for.
    writeAll(path, bytes + std::string(6, '\0'));
    int32_t w = 0, h = 0;
    EXPECT_EQ(GetBMPSize(path.c_str(), &w, &h), 1);
    EXPECT_EQ(w, 289);
    EXPECT_EQ(h, 200);
}

TEST_F(BmpSize, AnswersZeroAndKeepsOutputs)
{
    // A whole 7 x 5, 24-bit file whose prefixes and altered copies make the refused cases.
    const std::string full = qltest::bmpFileBytes(image(7, 5, false, 24));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"only the signature", "BM"},
        {"cut before the height", full.substr(0, 25)},
        {"not a bitmap", "MB" + full.substr(2)},
        {"a PNG", "\x89PNG\r\n\x1a\n" + std::string(60, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = pathOf("x.bmp");
        writeAll(path, c.bytes);
        // The outputs start at values no successful call here would write, so any change shows.
        int32_t w = 123, h = 456;
        EXPECT_EQ(GetBMPSize(path.c_str(), &w, &h), 0);
        EXPECT_EQ(w, 123);
        EXPECT_EQ(h, 456);
    }
    const std::string path = pathOf("ok.bmp");
    // 26 bytes end right after the height field: 14 file-header bytes, then header size, width and
    // height at 4 bytes each.
    writeAll(path, full.substr(0, 26));
    int32_t w = 1, h = 1;
    EXPECT_EQ(GetBMPSize(path.c_str(), &w, &h), 1) << "26 bytes hold both fields";
    EXPECT_EQ(GetBMPSize(path.c_str(), nullptr, &h), 0);
    EXPECT_EQ(GetBMPSize(path.c_str(), &w, nullptr), 0);
    EXPECT_EQ(GetBMPSize(nullptr, &w, &h), 0);
    // The utility library's start-up call: a name that is no file.
    w = h = 1;
    EXPECT_EQ(GetBMPSize("1", &w, &h), 0);
    // A folder at the path must also answer 0 and leave the width as set.
    EXPECT_EQ(GetBMPSize(m_folder.c_str(), &w, &h), 0) << "a folder";
    EXPECT_EQ(w, 1);
}

} // namespace
