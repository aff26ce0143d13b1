// The Andor TIFF reader and its information loader, on files written by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "movies/andor_tiff.h"
#include "movies/info_exports.h"
#include "movies/info_loader.h"
#include "movies/tests/movie_test_util.h"
#include "testsupport/tiff_writer.h"

namespace {

using qltest::TiffSpec;
using qltest::tiffBytes;
using qltest::tiffSample;
using qltest::writeTiff;

// Reads one page into a buffer of width*height 16-bit samples pre-filled with 0xFFFF, passing
// twice the sample count as the byte length. A failing ReadFrame is recorded by EXPECT_TRUE, but
// the buffer is still returned, so a later comparison shows which samples kept the fill value.
std::vector<uint16_t> readPage(cAndorTIFFMovie& movie, unsigned page, const TiffSpec& desc)
{
    std::vector<uint16_t> samples(size_t(desc.width) * desc.height, 0xFFFF);
    EXPECT_TRUE(movie.ReadFrame(page, reinterpret_cast<uint8_t*>(samples.data()), samples.size() * 2));
    return samples;
}

// Walks rows, then columns, matching index y*width+x against tiffSample for the same page.
// ASSERT_EQ leaves this helper at the first mismatch, and the message names the page and the
// position.
void expectPage(const std::vector<uint16_t>& samples, unsigned page, const TiffSpec& desc)
{
    for (uint32_t y = 0; y < desc.height; ++y)
        for (uint32_t x = 0; x < desc.width; ++x)
            ASSERT_EQ(samples[y * desc.width + x], tiffSample(page, x, y)) << "page " << page << " x " << x << " y " << y;
}

// One file layout for the parametrised test: byte order, strips per page, and whether the writer
// uses short field types. The name becomes the test's suffix.
struct Layout {
    const char* name;
    bool bigEndian;
    uint32_t strips;
    bool shortTypes;
};

class AndorTiffLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(AndorTiffLayouts, PagesReadInChainOrderWithSamplesInMachineOrder)
{
    movietest::TempDir dir;
    TiffSpec desc;
    // Only these three fields and the size vary with the layout; every other TiffSpec field keeps
    // its default, including the description that carries the rate.
    desc.bigEndian = GetParam().bigEndian;
    desc.stripsPerPage = GetParam().strips;
    desc.shortTypes = GetParam().shortTypes;
    desc.width = 5;
    desc.height = 4;
    desc.pages = 3;
    const std::string path = dir.file("rec.tif");
    ASSERT_TRUE(writeTiff(path, tiffBytes(desc)));

    cAndorTIFFMovie movie;
    ASSERT_TRUE(movie.File().Open(path.c_str()));
    // The byte order is checked after File().Open and before the movie's Open, so the header alone
    // must settle it.
    EXPECT_EQ(movie.File().IsBigEndian(), desc.bigEndian);
    ASSERT_TRUE(movie.Open());
    EXPECT_EQ(movie.GetPageCount(), 3u);
    // No description is set here, so the exact 25.0 comes from TiffSpec's default description.
    EXPECT_DOUBLE_EQ(movie.GetFrameRate(), 25.0);
    EXPECT_EQ(movie.GetImageWidth(), 5);
    EXPECT_EQ(movie.GetImageHeight(), 4);
    // Pages are read as 2, 0, 1 rather than in file order, so each page must be found by walking
    // the IFD chain rather than by position after the previous read.
    for (unsigned page : {2u, 0u, 1u})
        expectPage(readPage(movie, page, desc), page, desc);
}

// The empty prefix and the lambda name the cases after Layout::name. Both multi-strip layouts also
// use short types, so each byte order meets split strips at least once.
INSTANTIATE_TEST_SUITE_P(, AndorTiffLayouts,
                         ::testing::Values(Layout{"LittleOneStrip", false, 1, false}, Layout{"BigOneStrip", true, 1, false},
                                           Layout{"LittleStrips", false, 3, true}, Layout{"BigStrips", true, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both files use the default spec, and only the byte order differs. Equal IFD offset lists show
// the layouts match byte for byte apart from order, so the decoded pages must be equal too.
TEST(AndorTiff, BigEndianTwinReadsTheSamePages)
{
    movietest::TempDir dir;
    TiffSpec little, big;
    big.bigEndian = true;
    std::vector<uint32_t> littleIFDs, bigIFDs;
    ASSERT_TRUE(writeTiff(dir.file("l.tif"), tiffBytes(little, &littleIFDs)));
    ASSERT_TRUE(writeTiff(dir.file("b.tif"), tiffBytes(big, &bigIFDs)));
    EXPECT_EQ(littleIFDs, bigIFDs);
    cAndorTIFFMovie l, b;
    ASSERT_TRUE(l.File().Open(dir.file("l.tif").c_str()) && l.Open());
    ASSERT_TRUE(b.File().Open(dir.file("b.tif").c_str()) && b.Open());
    for (unsigned page = 0; page < 3; ++page)
        EXPECT_EQ(readPage(l, page, little), readPage(b, page, big));
}

TEST(AndorTiff, FrameRateFromDescription)
{
    struct Case {
        const char* text;
        double rate;
    };
    // Average counts only inside the [Frame Rate] section: the earlier Average=12 and the one
    // under [Exposure] are ignored. Leading spaces and exponent form parse (2.5e1 gives 25). A
    // missing, non-numeric or empty value gives -1.
    const Case cases[] = {
        {"[Frame Rate]\nAverage=29.97\n", 29.97},
        {"Average=12\n[Frame Rate]\nMin=1\nAverage=  2.5e1\n", 25.0},
        {"Average=12\n[Frame Rate]\n", -1},
        {"[Exposure]\nAverage=12\n", -1},
        {"[Frame Rate]\nAverage=fast\n", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AndorFrameRateFromDescription(c.text), c.rate) << c.text;
}

TEST(AndorTiff, MovieRefusesMissingOrZeroFrameRate)
{
    movietest::TempDir dir;
    // Empty, zero, negative and sectionless descriptions all make Open fail, and the info loader
    // refuses the same files. The one path r.tif is rewritten on each pass.
    for (const char* description : {"", "[Frame Rate]\nAverage=0\n", "[Frame Rate]\nAverage=-3\n", "no rate"}) {
        TiffSpec desc;
        desc.description = description;
        const std::string path = dir.file("r.tif");
        ASSERT_TRUE(writeTiff(path, tiffBytes(desc)));
        cAndorTIFFMovie movie;
        ASSERT_TRUE(movie.File().Open(path.c_str()));
        EXPECT_FALSE(movie.Open()) << description;
        EXPECT_EQ(MakeInfoLoader(path.c_str())->Load(), false) << description;
    }
}

TEST(AndorTiff, DescriptionWithoutValuesGivesNoRate)
{
    movietest::TempDir dir;
    const TiffSpec desc;
    std::vector<uint32_t> ifds;
    std::string bytes = tiffBytes(desc, &ifds);
    // Entry 270 of the first page, its count set to 0.
    bool found = false;
    // The entry count is read as a single byte from the first IFD, enough for these small
    // directories. Each 12-byte entry follows the 2-byte count. In little-endian order tag 270 is
    // low byte 270-256 then high byte 1.
    for (uint32_t e = 0; e < uint8_t(bytes[ifds[0]]); ++e) {
        const uint32_t at = ifds[0] + 2 + 12 * e;
        if (uint8_t(bytes[at]) == 270 - 256 && uint8_t(bytes[at + 1]) == 1) {
            // The count field sits 4 bytes into the entry. Writing 0 leaves the description tag
            // present but with no characters.
            qltest::putTiff32(bytes, at + 4, 0, false);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    const std::string path = dir.file("empty.tif");
    ASSERT_TRUE(writeTiff(path, bytes));
    cAndorTIFFMovie movie;
    ASSERT_TRUE(movie.File().Open(path.c_str()));
    // Open fails for the missing rate, yet the width is still reported. The size is therefore
    // taken from the tags before the rate is checked, and the rate stays at -1.
    EXPECT_FALSE(movie.Open());
    EXPECT_EQ(movie.GetFrameRate(), -1);
    EXPECT_EQ(movie.GetImageWidth(), int32_t(desc.width));
}

TEST(AndorTiff, HeadersThatAreNoTiffDoNotOpen)
{
    movietest::TempDir dir;
    std::string good = tiffBytes(TiffSpec{});
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string wrongMagic = good;
    // Byte 2 is the low byte of the little-endian magic number. Setting it to 43 replaces the 42
    // that TIFF requires.
    wrongMagic[2] = 43;
    std::string mixed = good;
    // The order marker becomes "IM", which names neither byte order.
    mixed[1] = 'M';
    std::string bigWrongMagic = tiffBytes(TiffSpec{.bigEndian = true});
    bigWrongMagic[2] = 1; // 0x012A read big-endian
    // A 7-byte file is shorter than the 8-byte header. For every case, Open fails, the file stays
    // closed, the first IFD offset reads -1 and no pages are counted.
    const Case cases[] = {
        {"short", good.substr(0, 7)}, {"magic", wrongMagic}, {"order", mixed}, {"bigmagic", bigWrongMagic}, {"empty", ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("h.tif");
        ASSERT_TRUE(writeTiff(path, c.bytes));
        cTIFF file;
        EXPECT_FALSE(file.Open(path.c_str())) << c.name;
        EXPECT_FALSE(file.IsOpen()) << c.name;
        EXPECT_EQ(file.Header().GetFirstIFDOffset(), -1) << c.name;
        EXPECT_EQ(file.CountPages(), 0u) << c.name;
    }
    cTIFF missing;
    EXPECT_FALSE(missing.Open(dir.file("none.tif").c_str()));
}

TEST(AndorTiff, DamagedChainsEndTheCount)
{
    movietest::TempDir dir;
    for (bool big : {false, true}) {
        TiffSpec desc;
        desc.bigEndian = big;
        desc.pages = 3;
        std::vector<uint32_t> ifds;
        const std::string bytes = tiffBytes(desc, &ifds);
        // The next-IFD field follows the 2-byte entry count and the 12-byte entries of its page.
        const uint32_t entriesOf = 9; // page 0 has the description tag, the others one fewer
        auto nextField = [&](unsigned page) { return ifds[page] + 2 + 12 * (page == 0 ? entriesOf : entriesOf - 1); };

        // The third page's next-IFD field cut off by the end of the file.
        std::string cut = bytes.substr(0, nextField(2) + 2);
        ASSERT_TRUE(writeTiff(dir.file("cut.tif"), cut));
        cTIFF file;
        ASSERT_TRUE(file.Open(dir.file("cut.tif").c_str()));
        // Only 2 of the third page's 4 next-field bytes remain. The count stops at 2, so a page
        // whose link cannot be read is not counted.
        EXPECT_EQ(file.CountPages(), 2u);

        // The last page leads back to the first: counting and selecting end.
        std::string loop = bytes;
        // Page 2 now links back to page 0. Counting still gives 3, so an offset already seen ends
        // the chain instead of looping.
        qltest::putTiff32(loop, nextField(2), ifds[0], big);
        ASSERT_TRUE(writeTiff(dir.file("loop.tif"), loop));
        cAndorTIFFMovie movie;
        ASSERT_TRUE(movie.File().Open(dir.file("loop.tif").c_str()) && movie.Open());
        EXPECT_EQ(movie.GetPageCount(), 3u);
        std::vector<uint16_t> keep(size_t(desc.width) * desc.height, 0xABCD);
        // Page 3 and page 1000 lie beyond the counted chain. Both reads fail, and the 0xABCD fill
        // shows that nothing was written.
        EXPECT_FALSE(movie.ReadFrame(3, reinterpret_cast<uint8_t*>(keep.data()), keep.size() * 2));
        EXPECT_FALSE(movie.ReadFrame(1000, reinterpret_cast<uint8_t*>(keep.data()), keep.size() * 2));
        EXPECT_EQ(keep, std::vector<uint16_t>(keep.size(), 0xABCD));
    }
}

TEST(AndorTiff, StripsOutsideTheFileLeaveTheDestinationAlone)
{
    movietest::TempDir dir;
    TiffSpec desc;
    desc.pages = 1;
    desc.description = "[Frame Rate]\nAverage=25\n";
    const std::string bytes = tiffBytes(desc);
    // Strip offsets in one-strip pages stand in the entry itself: find entry 273 and move it.
    std::vector<uint32_t> ifds;
    // The IFD offsets come from a second call with the same spec, which relies on tiffBytes giving
    // the same layout each time.
    tiffBytes(desc, &ifds);
    std::string far = bytes;
    std::string hugeCount = bytes;
    // All 9 entries of the single page are scanned, with tags read in little-endian order. The
    // strip offset is moved to 4 bytes before the end, so the strip runs past the file.
    // Separately, the byte count is set to 0x40000000.
    for (uint32_t e = 0; e < 9; ++e) {
        const uint32_t at = ifds[0] + 2 + 12 * e;
        const uint16_t tag = uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
        if (tag == 273)
            qltest::putTiff32(far, at + 8, uint32_t(bytes.size()) - 4, false);
        if (tag == 279)
            qltest::putTiff32(hugeCount, at + 4, 0x40000000, false);
    }
    for (const std::string* damaged : {&far, &hugeCount}) {
        const std::string path = dir.file("s.tif");
        ASSERT_TRUE(writeTiff(path, *damaged));
        cAndorTIFFMovie movie;
        ASSERT_TRUE(movie.File().Open(path.c_str()) && movie.Open());
        std::vector<uint16_t> keep(size_t(desc.width) * desc.height, 0x5555);
        // Each damaged strip must fail before any copy, since the 0x5555 fill must survive intact.
        EXPECT_FALSE(movie.ReadFrame(0, reinterpret_cast<uint8_t*>(keep.data()), keep.size() * 2));
        EXPECT_EQ(keep, std::vector<uint16_t>(keep.size(), 0x5555));
    }
}

TEST(AndorTiff, ReadingStopsAtTheDestinationsEnd)
{
    movietest::TempDir dir;
    TiffSpec desc;
    ASSERT_TRUE(writeTiff(dir.file("d.tif"), tiffBytes(desc)));
    cAndorTIFFMovie movie;
    ASSERT_TRUE(movie.File().Open(dir.file("d.tif").c_str()) && movie.Open());
    std::vector<uint16_t> buffer(desc.width + 1, 0x7777);
    // The destination is one row, width*2 bytes, inside a buffer one sample larger. The read still
    // succeeds, copies just the first row of page 1, and leaves the sample past it at 0x7777.
    ASSERT_TRUE(movie.ReadFrame(1, reinterpret_cast<uint8_t*>(buffer.data()), desc.width * 2));
    for (uint32_t x = 0; x < desc.width; ++x)
        EXPECT_EQ(buffer[x], tiffSample(1, x, 0));
    EXPECT_EQ(buffer[desc.width], 0x7777);
    // A page whose tags give no picture size leaves its reader without a buffer.
    EXPECT_TRUE(movie.ReadFrame(1, nullptr, 0));
}

TEST(AndorTiffInfo, HundredPagesAtTwentyFive)
{
    movietest::TempDir dir;
    for (bool big : {false, true}) {
        TiffSpec desc;
        desc.bigEndian = big;
        desc.pages = 100;
        desc.width = 8;
        desc.height = 2;
        // The description uses CRLF lines, and its Min and Max keys must not displace Average.
        desc.description = "Andor\r\n[Frame Rate]\r\nMin=24\r\nAverage=25\r\nMax=26\r\n";
        // The upper-case .TIF extension must still lead MakeInfoLoader to a loader that handles
        // this file.
        const std::string path = dir.file("rec.TIF");
        ASSERT_TRUE(writeTiff(path, tiffBytes(desc)));
        const std::unique_ptr<cInfoLoader> loader = MakeInfoLoader(path.c_str());
        ASSERT_NE(loader, nullptr);
        ASSERT_TRUE(loader->Load());
        // 100 pages at 25 per second last 4 s. 40,000,000 therefore means 10,000,000 units per
        // second.
        EXPECT_EQ(loader->m_duration, 40'000'000);
        EXPECT_EQ(loader->m_frameCount, 100);
        EXPECT_EQ(loader->m_width, 8);
        EXPECT_EQ(loader->m_height, 2);
        EXPECT_STREQ(loader->m_timeCode, "00:00:00:00");
    }
}

} // namespace
