// MV movies: every bitmap kind to 32 bits, picture names, frame numbering, damaged pictures and
// the buffer lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "movies/mv_movie.h"
#include "movies/stream_lock.h"
#include "platform/kernel/files.h"
#include "movies/tests/movie_test_util.h"
#include "testsupport/blocking_call.h"
#include "testsupport/mv_fixture.h"

namespace {

using qltest::MvPicture;
using qltest::MvPixels;
using qltest::MvSet;

// Lets unique_ptr end a movie's life through Release on its IqlMovie2 interface instead of delete.
struct MovieDeleter {
    void operator()(cMVMovie* m) const { static_cast<IqlMovie2*>(m)->Release(); }
};
using MoviePtr = std::unique_ptr<cMVMovie, MovieDeleter>;

// Returns null when Open fails; the movie created here is then released by the deleter as the
// local pointer goes out of scope.
MoviePtr openMovie(const std::string& mvPath)
{
    MoviePtr movie(new cMVMovie);
    if (!movie->Open(mvPath.c_str()))
        return nullptr;
    return movie;
}

// The current frame's pixels, width x 4 bytes per row in memory order.
std::vector<uint8_t> framePixels(IqlMovie2& movie)
{
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    // An empty vector on failure, so comparisons with expected pixels fail instead of reading
    // through a null pointer.
    if (!movie.GetDibPtr(0, &header, &bits))
        return {};
    // Top-down frames report a negative height, hence the absolute value; rows are counted with no
    // padding because a 32-bit row is always a multiple of four bytes.
    const size_t rows = size_t(std::abs(header->biHeight));
    return {bits, bits + rows * size_t(header->biWidth) * 4};
}

struct PictureCase {
    const char* name;
    MvPicture picture;
};

// The defaults describe an uncompressed RGB, bottom-up picture with a 40-byte header and
// coloursUsed 0, which in the bitmap format means the full table for the depth, for example 256
// entries at 8 bits.
MvPicture pic(uint16_t bits, MvPixels pixels = MvPixels::Rgb, uint32_t headerSize = 40, uint32_t coloursUsed = 0, bool topDown = false)
{
    MvPicture p;
    p.bitCount = bits;
    p.pixels = pixels;
    p.headerSize = headerSize;
    p.coloursUsed = coloursUsed;
    p.topDown = topDown;
    return p;
}

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Covers each depth from 1 to 32 bits, short colour tables of 10 of 16 and 37 of 256 entries, 16-
// and 32-bit masks, top-down rows, and the larger 108- and 124-byte headers of bitmap header
// versions four and five.
const PictureCase kPictures[] = {
    {"Bits1", pic(1)},
    {"Bits4", pic(4)},
    {"Bits4TenColours", pic(4, MvPixels::Rgb, 40, 10)},
    {"Bits8", pic(8)},
    {"Bits8FewColours", pic(8, MvPixels::Rgb, 40, 37)},
    {"Bits16Rgb555", pic(16)},
    {"Bits16Bitfields565", pic(16, MvPixels::Bitfields565)},
    {"Bits16Bitfields555", pic(16, MvPixels::Bitfields555)},
    {"Bits24", pic(24)},
    {"Bits24TopDown", pic(24, MvPixels::Rgb, 40, 0, true)},
    {"Bits32", pic(32)},
    {"Bits32BitfieldsBgra", pic(32, MvPixels::BitfieldsBgra)},
    {"Bits32BitfieldsRgba", pic(32, MvPixels::BitfieldsRgba)},
    {"V4HeaderBits8", pic(8, MvPixels::Rgb, 108)},
    {"V5HeaderBits4TopDown", pic(4, MvPixels::Rgb, 124, 0, true)},
    {"V5HeaderBits16Bitfields565", pic(16, MvPixels::Bitfields565, 124)},
    {"V4HeaderBits32BitfieldsRgba", pic(32, MvPixels::BitfieldsRgba, 108)},
};

class MvPictureTest : public ::testing::TestWithParam<PictureCase> {};

// Whatever the source kind, each frame must come out as a 40-byte header at 32 bits with the
// pixels directly after it, keeping the source width and the sign of its height.
TEST_P(MvPictureTest, EveryFrameConvertsToBgra)
{
    movietest::TempDir dir;
    MvSet set;
    set.frames = 3;
    set.picture = GetParam().picture;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("set"), set));
    // openMovie returns null on failure, so ASSERT_NE stops the test before any dereference.
    MoviePtr movie = openMovie(dir.file("set.mv"));
    ASSERT_NE(movie, nullptr);

    int64_t count = 0;
    ASSERT_TRUE(movie->GetFrameCount(&count));
    EXPECT_EQ(count, 3);
    // Frames are visited out of order, 2 then 0 then 1, so each seek has to load its own picture
    // rather than step on from the previous one.
    for (int n : {2, 0, 1}) {
        ASSERT_TRUE(movie->Seek(n)) << n;
        BITMAPINFOHEADER* header = nullptr;
        BYTE* bits = nullptr;
        ASSERT_TRUE(movie->GetDibPtr(0, &header, &bits));
        EXPECT_EQ(header->biSize, 40u);
        EXPECT_EQ(header->biBitCount, 32);
        EXPECT_EQ(header->biWidth, set.picture.width);
        EXPECT_EQ(header->biHeight, set.picture.topDown ? -set.picture.height : set.picture.height);
        // The pixels sit directly after the 40-byte header in the same block, with no colour table
        // between them.
        EXPECT_EQ(bits, reinterpret_cast<BYTE*>(header) + 40);
        EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, n)) << "frame " << n;
    }
    int width = 0, height = 0;
    EXPECT_TRUE(movie->GetWidth(0, &width));
    EXPECT_TRUE(movie->GetHeight(0, &height));
    EXPECT_EQ(width, set.picture.width);
    EXPECT_EQ(height, set.picture.topDown ? -set.picture.height : set.picture.height);
    EXPECT_EQ(movie->GetHeight(), height); // the version-1 face is stream 0
}

INSTANTIATE_TEST_SUITE_P(Kinds, MvPictureTest, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the three layouts is written with 4 frames; frame numbers run 0 to 3, so Seek(3)
// succeeds and Seek(4) fails.
TEST(MvMovie, EveryLayoutVersionGivesItsFrameCount)
{
    for (int version : {1, 2, 3}) {
        movietest::TempDir dir;
        MvSet set;
        set.version = version;
        set.frames = 4;
        ASSERT_TRUE(qltest::writeMvSet(dir.file("v"), set));
        MoviePtr movie = openMovie(dir.file("v.mv"));
        ASSERT_NE(movie, nullptr) << version;
        EXPECT_EQ(movie->GetFrameCount(), 4) << version;
        EXPECT_TRUE(movie->Seek(3));
        EXPECT_FALSE(movie->Seek(4)) << "past the last file";
    }
}

// With set.digits at 7 the set's pictures carry seven-digit numbers, and frame 2 must still be
// found and converted.
TEST(MvMovie, SevenDigitNames)
{
    movietest::TempDir dir;
    MvSet set;
    set.digits = 7;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("seven"), set));
    MoviePtr movie = openMovie(dir.file("seven.mv"));
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(movie->Seek(2));
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 2));
}

// The .mv is rewritten to claim 200000 pictures, and pictures 123456 and 10000000 are written with
// seeds 7 and 8, so their pixels are told apart from the frame number.
TEST(MvMovie, FiveDigitNamesGrowPastFiveDigits)
{
    movietest::TempDir dir;
    MvSet set;
    set.frames = 1;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("big"), set));
    ASSERT_TRUE(qltest::writeTextFile(dir.file("big.mv"),
                                      "[Format Version]\r\nFormatVersion=3\r\n[Motion Information]\r\nNumberOfPictureFile=200000\r\n"));
    ASSERT_TRUE(qltest::writeTextFile(dir.file("big123456.bmp"), qltest::mvBitmapBytes(set.picture, 7)));
    ASSERT_TRUE(qltest::writeTextFile(dir.file("big10000000.bmp"), qltest::mvBitmapBytes(set.picture, 8)));
    MoviePtr movie = openMovie(dir.file("big.mv"));
    ASSERT_NE(movie, nullptr);
    // Frame 123456 is found under six digits, the five-digit pattern simply growing past five.
    ASSERT_TRUE(movie->Seek(123456));
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 7));
    EXPECT_FALSE(movie->Seek(10'000'000)) << "beyond seven digits, even though the file exists";
    EXPECT_FALSE(movie->Seek(-1));
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 7)) << "a failed seek keeps the frame";
}

// With startNumber 100, frames are still numbered 0 to 2 from the caller's side, and frame 3
// fails.
TEST(MvMovie, VersionOneSetCountsFromItsStartNumber)
{
    movietest::TempDir dir;
    MvSet set;
    set.version = 1;
    set.frames = 3;
    set.startNumber = 100;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("v1"), set));
    MoviePtr movie = openMovie(dir.file("v1.mv"));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetFrameCount(), 3);
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(movie->Seek(n));
        EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, n)) << n;
    }
    EXPECT_FALSE(movie->Seek(3));
}

// The set is written as "SHOT" with ".BMP" pictures, and its .mv is then renamed to "shot.MV", so
// the pictures can only be found by matching names without regard to case.
TEST(MvMovie, NamesAreFoundIgnoringCase)
{
    movietest::TempDir dir;
    MvSet set;
    set.extension = ".BMP";
    ASSERT_TRUE(qltest::writeMvSet(dir.file("SHOT"), set));
    // Only the .mv changes spelling; the pictures keep their capitalised names.
    std::filesystem::rename(dir.file("SHOT.mv"), dir.file("shot.MV"));
    MoviePtr movie = openMovie(dir.file("shot.MV"));
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(movie->Seek(2));
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 2));
}

// "shot.mv" and "SHOT.mv" in one folder: a picture missing from one set is never taken from the
// other, and a set without pictures of its own does not open.
TEST(MvMovie, ACaseTwinsPicturesAreNeverTaken)
{
    // The twin is 31 pixels wide, so any picture taken from it would not match the set's expected
    // pixels.
    movietest::TempDir dir;
    MvSet set;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("shot"), set));
    MvSet twin = set;
    twin.picture.width = 31;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("SHOT"), twin));
    // Only the set's frame 1 is removed; the twin's frame 1 still exists under the capitalised
    // name.
    std::filesystem::remove(dir.file("shot00001.bmp"));
    MoviePtr movie = openMovie(dir.file("shot.mv"));
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(movie->Seek(2));
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 2));
    EXPECT_FALSE(movie->Seek(1)) << "SHOT00001.bmp is the twin's";
    // The first movie is released before frame 0 is removed and the set is opened again.
    movie.reset();
    std::filesystem::remove(dir.file("shot00000.bmp"));
    EXPECT_EQ(openMovie(dir.file("shot.mv")), nullptr);
}

// Pictures in capitals beside "shot.mv", where the only other spelling names an AVI: an AVI owns
// no pictures, so they are the set's.
TEST(MvMovie, AMovieOfAnotherKindTakesNoPictures)
{
    movietest::TempDir dir;
    MvSet set;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("SHOT"), set));
    std::filesystem::rename(dir.file("SHOT.mv"), dir.file("shot.mv"));
    // The AVI shares the pictures' capitalised spelling but holds arbitrary text; the test expects
    // it to leave those pictures to shot.mv.
    ASSERT_TRUE(qltest::writeTextFile(dir.file("SHOT.AVI"), "an unrelated movie"));
    MoviePtr movie = openMovie(dir.file("shot.mv"));
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(movie->Seek(1));
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 1));
}

// Open must fail for info text with no pictures, for pictures beside a .mv without a frame count,
// for a .mv that does not exist, for a null path and for a 300-character name.
TEST(MvMovie, OpenFailsWithoutPicturesOrFrames)
{
    movietest::TempDir dir;
    MvSet set;
    ASSERT_TRUE(qltest::writeTextFile(dir.file("empty.mv"), qltest::mvInfoText(set)));
    EXPECT_EQ(openMovie(dir.file("empty.mv")), nullptr) << "no pictures";
    ASSERT_TRUE(qltest::writeMvSet(dir.file("none"), set));
    ASSERT_TRUE(qltest::writeTextFile(dir.file("none.mv"), "[Format Version]\r\nFormatVersion=3\r\n"));
    EXPECT_EQ(openMovie(dir.file("none.mv")), nullptr) << "no frame count";
    EXPECT_EQ(openMovie(dir.file("missing.mv")), nullptr);
    // Built directly because a null path cannot go through openMovie, which takes a std::string.
    MoviePtr movie(new cMVMovie);
    EXPECT_FALSE(movie->Open(nullptr));
    EXPECT_FALSE(movie->Open((dir.path() + "/" + std::string(300, 'a') + ".mv").c_str()));
}

// Frame 1 is replaced by a 31 x 17 top-down picture; seeking to it resizes the output to width 31
// and height -17, and seeking back to 0 restores the set's size.
TEST(MvMovie, FramesOfDifferentSizesResizeTheOutput)
{
    movietest::TempDir dir;
    MvSet set;
    set.frames = 2;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("sizes"), set));
    MvPicture larger = set.picture;
    larger.width = 31;
    larger.height = 17;
    larger.topDown = true;
    ASSERT_TRUE(qltest::writeTextFile(dir.file("sizes00001.bmp"), qltest::mvBitmapBytes(larger, 1)));
    MoviePtr movie = openMovie(dir.file("sizes.mv"));
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(movie->Seek(1));
    EXPECT_EQ(movie->GetWidth(), 31);
    EXPECT_EQ(movie->GetHeight(), -17);
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(larger, 1));
    ASSERT_TRUE(movie->Seek(0));
    EXPECT_EQ(movie->GetWidth(), set.picture.width);
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 0));
}

// Damage done to a valid 8-bit picture (or the bytes replaced); each must make the seek fail
// and keep the frame that was there.
struct DamageCase {
    const char* name;
    uint16_t bitCount;
    void (*damage)(std::string& bytes);
};

// Store a value at a byte offset in host byte order; bitmap fields are little-endian, so the
// values land as intended only on a little-endian host.
void put32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(std::string& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Offsets follow the standard bitmap layout: 2 file size, 10 pixel offset, 14 header size, 18
// width, 22 height, 28 bits per pixel, 30 compression (1 RLE8, 2 RLE4, 3 bitfields), 46 colours
// used, and 54 the end of both headers, where masks or the colour table begin. So 53 is below the
// 54 header bytes, 54 + 11 is one byte short of three 4-byte masks, and 54 + 4 x 256 - 1 cuts the
// last byte of a 256-entry table.
const DamageCase kDamage[] = {
    {"EmptyFile", 8, [](std::string& b) { b.clear(); }},
    {"ShortFile", 8, [](std::string& b) { b.resize(20); }},
    {"CutInTheRows", 8, [](std::string& b) { b.resize(b.size() - 5); }},
    {"HeightBeyondTheData", 8, [](std::string& b) { put32(b, 22, 5000); }},
    {"NegativeHeightBeyondTheData", 24, [](std::string& b) { put32(b, 22, uint32_t(-5000)); }},
    {"SmallDeclaredSize", 8, [](std::string& b) { put32(b, 2, 53); }},
    {"NotABitmap", 8, [](std::string& b) { b[0] = 'X'; }},
    {"HugeColourCount", 8, [](std::string& b) { put32(b, 46, 0x40000000); }},
    {"ColourCountBeyondDepth", 4, [](std::string& b) { put32(b, 46, 17); }},
    {"Rle8", 8, [](std::string& b) { put32(b, 30, 1); }},
    {"Rle4", 4, [](std::string& b) { put32(b, 30, 2); }},
    {"BitfieldsAt24Bits", 24, [](std::string& b) { put32(b, 30, 3); }},
    {"TwoBitsPerPixel", 8, [](std::string& b) { put16(b, 28, 2); }},
    {"CoreHeader", 8, [](std::string& b) { put32(b, 14, 12); }},
    {"HeaderLargerThanFile", 8, [](std::string& b) { put32(b, 14, 0x7FFFFFFF); }},
    {"ZeroWidth", 24, [](std::string& b) { put32(b, 18, 0); }},
    {"NegativeWidth", 24, [](std::string& b) { put32(b, 18, uint32_t(-9)); }},
    {"ZeroHeight", 24, [](std::string& b) { put32(b, 22, 0); }},
    {"PixelsOutsideTheFile", 24, [](std::string& b) { put32(b, 10, 0x7FFFFFFF); }},
    {"PixelsInsideTheHeader", 24, [](std::string& b) { put32(b, 10, 20); }},
    {"ZeroMasks", 16, [](std::string& b) { put32(b, 30, 3); put32(b, 54, 0); }},
    {"MasksPastTheEnd", 16, [](std::string& b) { put32(b, 30, 3); b.resize(54 + 11); }},
    {"ColourTablePastTheEnd", 8, [](std::string& b) { b.resize(54 + 4 * 256 - 1); }},
    {"WidthTooLargeForMemory", 24, [](std::string& b) { put32(b, 18, 0x7FFFFFFF); put32(b, 22, 1); }},
};

class MvDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Only frame 1 is damaged, so the movie still opens and frame 0 is the frame a failed seek must
// keep.
TEST_P(MvDamageTest, SeekFailsCleanly)
{
    const DamageCase& c = GetParam();
    movietest::TempDir dir;
    MvSet set;
    set.frames = 2;
    set.picture.bitCount = c.bitCount;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("d"), set));
    std::string bytes = qltest::mvBitmapBytes(set.picture, 1);
    c.damage(bytes);
    ASSERT_TRUE(qltest::writeTextFile(dir.file("d00001.bmp"), bytes));

    MoviePtr movie = openMovie(dir.file("d.mv"));
    ASSERT_NE(movie, nullptr);
    {
        movietest::DebugRecorder recorder;
        EXPECT_FALSE(movie->Seek(1));
        ASSERT_EQ(recorder.lines().size(), 1u) << "reported once, with the file";
        // The report names the picture file followed by ": ", whatever reason comes after it.
        EXPECT_NE(recorder.lines()[0].find("d00001.bmp: "), std::string::npos) << recorder.lines()[0];
    }
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 0));
    EXPECT_TRUE(movie->Seek(0)) << "the movie still works";
}

INSTANTIATE_TEST_SUITE_P(Bitmaps, MvDamageTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MvMovie, DamagedBitmapsNeverCrash)
{
    // Every prefix of a small picture, and every byte of its header flipped.
    movietest::TempDir dir;
    MvSet set;
    set.frames = 2;
    set.picture.bitCount = 8;
    // A 3 x 2 picture at 8 bits keeps the file small, so the loop over every prefix stays short.
    set.picture.width = 3;
    set.picture.height = 2;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("f"), set));
    MoviePtr movie = openMovie(dir.file("f.mv"));
    ASSERT_NE(movie, nullptr);
    const std::string good = qltest::mvBitmapBytes(set.picture, 1);
    // Every strict prefix, from zero bytes up to one byte short of the whole file, must make the
    // seek fail.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        ASSERT_TRUE(qltest::writeTextFile(dir.file("f00001.bmp"), good.substr(0, cut)));
        EXPECT_FALSE(movie->Seek(1)) << cut;
    }
    // Flipping one of the 54 header bytes may still leave a readable picture; when the seek
    // succeeds, the frame buffer must match the reported width and height at 4 bytes a pixel.
    for (size_t at = 0; at < 54; ++at) {
        std::string bytes = good;
        bytes[at] = char(~uint8_t(bytes[at]));
        ASSERT_TRUE(qltest::writeTextFile(dir.file("f00001.bmp"), bytes));
        if (movie->Seek(1)) {
            EXPECT_EQ(framePixels(*movie).size(), size_t(movie->GetWidth()) * size_t(std::abs(movie->GetHeight())) * 4);
        }
    }
}

// A 16-bit frame is saved and then read back as frame 0 of a one-picture set, showing that the
// output is itself a frame the reader accepts with the same pixels and height.
TEST(MvMovie, SaveAsDibWritesTheFrame)
{
    movietest::TempDir dir;
    MvSet set;
    set.picture.bitCount = 16;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("s"), set));
    MoviePtr movie = openMovie(dir.file("s.mv"));
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(movie->Seek(1));
    const std::string out = dir.file("saved.bmp");
    ASSERT_TRUE(movie->SaveAsDIB(0, out.c_str()));

    // The saved picture is itself a readable frame: load it as the picture of another set.
    ASSERT_TRUE(qltest::writeTextFile(dir.file("again.mv"),
                                      "[Format Version]\r\nFormatVersion=3\r\n[Motion Information]\r\nNumberOfPictureFile=1\r\n"));
    std::filesystem::copy_file(out, dir.file("again00000.bmp"));
    MoviePtr again = openMovie(dir.file("again.mv"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(framePixels(*again), framePixels(*movie));
    EXPECT_EQ(again->GetHeight(), movie->GetHeight());

    std::string bytes;
    ASSERT_EQ(ql::readWholeFile(out, 1 << 20, bytes), S_OK);
    BITMAPFILEHEADER file;
    // memcpy avoids reading the packed 14-byte file header through a misaligned pointer into the
    // string's data.
    std::memcpy(&file, bytes.data(), sizeof file);
    // Copies: the packed header's fields are not aligned for a reference.
    EXPECT_EQ(WORD{file.bfType}, 0x4D42);
    // 0x4D42 is the standard bitmap signature; an offset of 54 is 14 + 40 header bytes with no
    // colour table, and the stated size must equal the file's length.
    EXPECT_EQ(DWORD{file.bfOffBits}, 54u);
    EXPECT_EQ(size_t{file.bfSize}, bytes.size());

    EXPECT_FALSE(movie->SaveAsDIB(0, dir.file("no/such/folder.bmp").c_str())) << "a failed write is no success";
    // Stream 1 and a null path are refused just as the unwritable folder is.
    EXPECT_FALSE(movie->SaveAsDIB(1, out.c_str()));
    EXPECT_FALSE(movie->SaveAsDIB(0, nullptr));
}

// The movie exposes one stream; any other index, including -1 and 16, and any null output pointer
// is refused.
TEST(MvMovie, RefusesOtherStreamsAndNullPointers)
{
    movietest::TempDir dir;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("r"), MvSet{}));
    MoviePtr movie = openMovie(dir.file("r.mv"));
    ASSERT_NE(movie, nullptr);
    IqlMovie2& m = *movie;
    int value = 0;
    BITMAPINFOHEADER* header = nullptr;
    BYTE* bits = nullptr;
    EXPECT_EQ(m.GetStreamCount(), 1);
    EXPECT_FALSE(m.GetFrameCount(nullptr));
    for (int stream : {-1, 1, 16}) {
        EXPECT_FALSE(m.GetWidth(stream, &value));
        EXPECT_FALSE(m.GetHeight(stream, &value));
        EXPECT_FALSE(m.GetDibPtr(stream, &header, &bits));
        m.LockBuffer(stream);  // does nothing
        m.UnlockBuffer(stream);
    }
    EXPECT_FALSE(m.GetWidth(0, nullptr));
    EXPECT_FALSE(m.GetDibPtr(0, nullptr, &bits));
    EXPECT_FALSE(m.GetDibPtr(0, &header, nullptr));
}

// Lock is counted per thread: after two Locks and one Unlock the owner still holds it, another
// thread's Unlock returns false without releasing it, and that thread's Lock waits until the
// owner's second Unlock.
TEST(StreamLock, IsRecursiveAndIgnoresUnlocksOfOthers)
{
    cStreamLock lock;
    lock.Lock();
    lock.Lock();
    EXPECT_TRUE(lock.HeldByMe());
    EXPECT_TRUE(lock.Unlock());
    std::atomic<bool> acquired{false};
    // Starts true, so only a false result from the other thread's Unlock passes the check after
    // join.
    bool foreignUnlock = true;
    qltest::BlockingCall other([&] {
        foreignUnlock = lock.Unlock();
        lock.Lock();
        acquired = true;
        lock.Unlock();
    });
    EXPECT_TRUE(other.blocked()) << "still held once";
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(lock.Unlock());
    other.join();
    EXPECT_FALSE(foreignUnlock);
    EXPECT_TRUE(acquired);
    EXPECT_FALSE(lock.Unlock()) << "not held";
}

// A buffer lock taken by the reader makes a seek on another thread wait, so the frame the reader
// sees does not change until UnlockBuffer.
TEST(MvMovie, SeekWaitsForAReaderHoldingTheBuffer)
{
    movietest::TempDir dir;
    MvSet set;
    ASSERT_TRUE(qltest::writeMvSet(dir.file("l"), set));
    MoviePtr movie = openMovie(dir.file("l.mv"));
    ASSERT_NE(movie, nullptr);
    // Stream 0's buffer is held on the test thread, which the test expects can still read the
    // current frame while holding it.
    movie->LockBuffer(0);
    qltest::BlockingCall seeker([&] { movie->Seek(2); });
    EXPECT_TRUE(seeker.blocked()) << "the seek waits for the reader";
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 0)) << "the reader's frame stays";
    movie->UnlockBuffer(0);
    seeker.join();
    EXPECT_EQ(framePixels(*movie), qltest::mvExpectedBgra(set.picture, 2));
}

} // namespace
