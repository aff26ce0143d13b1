// Recordings faster than 1000 pictures per second through every writer: the extractor, the AVI
// exporter (copy and an encoder), the crop exporter and the save of a play range write frames
// 10..59 with the source's own rate in the output's header and every picture as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "avitools/tests/writers_testutil.h"
#include "common/qlvideo_reader.h"
#include "platform/media/mediatype.h"
#include "platform/text/encoding.h"
#include "testsupport/frame_number.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/qlvideo_fixture.h"

namespace {

using namespace exporttest;

// kFrames source frames are numbered 0..63, and the written range kFirst..kLast is inclusive, so
// kCount = 59 - 10 + 1 = 50 pictures per output.
constexpr int kWidth = 64, kHeight = 48, kFrames = 64, kFirst = 10, kLast = 59;
constexpr int kCount = kLast - kFirst + 1;

// The B, G, R bytes of two top-down B G R A pictures are equal (MJPEG: close, at 30 dB or more).
void expectPicture(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, bool lossy, int n)
{
    // The size check comes first so that the byte loop below never reads past either buffer.
    // ASSERT in a void helper returns from this helper only, not from the calling test.
    ASSERT_EQ(got.size(), want.size()) << "picture " << n;
    // The MJPEG path compares whole pictures by PSNR against a 30 dB floor, because exact bytes
    // cannot survive a lossy encode.
    if (lossy) {
        EXPECT_GE(qltest::psnrBgra(got.data(), want.data(), kWidth, kHeight, 0, kWidth), 30.0) << "picture " << n;
        return;
    }
    // Each step covers one B G R A pixel and compares only its first three bytes, so the alpha
    // byte may differ. The ASSERT stops at the first differing pixel, so a bad picture reports
    // once rather than once per pixel.
    for (size_t i = 0; i < got.size(); i += 4)
        ASSERT_TRUE(got[i] == want[i] && got[i + 1] == want[i + 1] && got[i + 2] == want[i + 2])
            << "picture " << n << " at byte " << i;
}

using Pictures = std::vector<std::vector<uint8_t>>;

// The tool's decode of every file's pictures, in one run; empty when the run fails.
std::vector<Pictures> decodeAll(const std::vector<std::string>& paths, const std::string& folder)
{
    // Each path yields one entry in the same order, which keeps got[i] paired with paths[i] for
    // the callers.
    std::vector<Pictures> all;
    // One top-down B G R A picture is 64 * 48 * 4 = 12288 bytes.
    const size_t size = size_t(kWidth) * kHeight * 4;
    for (const std::string& bytes : decodeEach(paths, folder, false)) {
        Pictures pictures;
        // The condition at + size <= bytes.size() drops a trailing partial picture instead of
        // reading past the decoded bytes.
        for (size_t at = 0; at + size <= bytes.size(); at += size)
            pictures.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
        all.push_back(std::move(pictures));
    }
    return all;
}

// AVI outputs of the writers (the tool's decode in got): 50 pictures each, rate / scale in
// their headers, and pictures 10..59 of reference (one per source frame).
void expectAvis(const std::vector<std::pair<Writer, std::string>>& outs, const std::vector<Pictures>& got, int rate,
                const Pictures& reference, bool lossySource, int scale = 1)
{
    // A failed decode run leaves got shorter than outs (empty per the helper above), and this
    // check stops before got[i] is indexed.
    ASSERT_EQ(got.size(), outs.size()) << "the tool could not decode the outputs";
    for (size_t i = 0; i < outs.size(); ++i) {
        const Writer writer = outs[i].first;
        SCOPED_TRACE(nameOf(writer));
        // aviVideoRate gives (scale, rate). For the 3001-over-3 case it must be (3, 3001), not the
        // rounded 1000 the writers were given.
        EXPECT_EQ(aviVideoRate(outs[i].second), std::make_pair(uint32_t(scale), uint32_t(rate)));
        // Every writer must emit exactly the 50 pictures of frames 10..59, with none dropped or
        // repeated at these rates.
        ASSERT_EQ(got[i].size(), size_t(kCount));
        // The crop exporter decodes and converts: an MJPEG source goes through another decoder there.
        const bool lossy = writer == Writer::ExporterMjpeg || (writer == Writer::Crop && lossySource);
        // Output picture k must match source frame kFirst + k, so output picture 0 is compared
        // with reference[10].
        for (int k = 0; k < kCount; ++k)
            expectPicture(got[i][size_t(k)], reference[size_t(kFirst + k)], lossy, kFirst + k);
    }
}

struct AviCase {
    const char* name;
    const char* codec;
    const char* pixFmt;
    int rate;
    // Defaults to 1, so most cases state only the rate, and the header rate is then rate/1.
    int scale = 1;
};
// gtest prints a failing parameter through PrintTo, so failures show the case name instead of raw
// bytes.
void PrintTo(const AviCase& c, std::ostream* os) { *os << c.name; }

class HighRateAvi : public ::testing::TestWithParam<AviCase> {
protected:
    void SetUp() override
    {
        // Both the fixture writer and the decode/probe helpers shell out to these tools.
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }
    qltest::TempFolder folder{"highrate_"};
};

TEST_P(HighRateAvi, EveryWriterKeepsTheRateAndThePictures)
{
    const AviCase& c = GetParam();
    qltest::FixtureSpec fixture;
    fixture.codec = c.codec;
    fixture.pixFmt = c.pixFmt;
    fixture.frames = kFrames;
    // The encode rate "25" is set apart from the header rate and scale. The check below proves the
    // header carries c.rate / c.scale all the same.
    fixture.rate = "25";
    fixture.headerRate = c.rate;
    fixture.headerScale = c.scale;
    // The ffmpeg quantiser option -q:v 3 keeps the MJPEG source close enough to its pictures for
    // the 30 dB check.
    if (std::string(c.codec) == "mjpeg")
        fixture.extraArgs = {"-q:v", "3"};
    const std::string source = folder.file("source.avi");
    const auto made = qltest::writeFixtureAvi(source, fixture);
    ASSERT_TRUE(made.ok()) << made.err;
    // Confirms the fixture really declares the high rate before any writer runs, so a later rate
    // mismatch points at a writer.
    ASSERT_EQ(aviVideoRate(source), std::make_pair(uint32_t(c.scale), uint32_t(c.rate)));

    std::vector<std::pair<Writer, std::string>> outs;
    std::vector<std::string> paths = {source};
    for (Writer w : kWriters) {
        SCOPED_TRACE(nameOf(w));
        // Naming each output by the writer's enum value keeps every output file distinct.
        outs.emplace_back(w, folder.file(std::string("out") + std::to_string(int(w)) + ".avi"));
        // c.rate / c.scale is integer division: 3001 / 3 gives 1000, while the other cases pass
        // their rate unchanged.
        ASSERT_TRUE(write(w, source, outs.back().second, c.rate / c.scale, kFirst, kLast, false));
        paths.push_back(outs.back().second);
    }
    // The source is decoded in the same run as the outputs, as paths[0], so the reference and the
    // outputs come from one decoder.
    std::vector<Pictures> got = decodeAll(paths, folder.path());
    ASSERT_EQ(got.size(), paths.size());
    // The source's pictures become the reference and are removed from got, leaving got[i] aligned
    // with outs[i].
    const Pictures reference = std::move(got.front());
    ASSERT_EQ(reference.size(), size_t(kFrames));
    got.erase(got.begin());
    expectAvis(outs, got, c.rate, reference, std::string(c.codec) == "mjpeg", c.scale);
}

// Rates run from just over 1000 up to 100000, each with BGR24, gray and MJPEG sources, plus one
// fractional rate (3001/3).
INSTANTIATE_TEST_SUITE_P(Rates, HighRateAvi,
                         ::testing::Values(AviCase{"Bgr24At1001", "rawvideo", "bgr24", 1001},
                                           AviCase{"GrayAt1001", "rawvideo", "gray", 1001},
                                           AviCase{"MjpegAt1001", "mjpeg", "yuvj422p", 1001},
                                           AviCase{"Bgr24At2000", "rawvideo", "bgr24", 2000},
                                           AviCase{"GrayAt2000", "rawvideo", "gray", 2000},
                                           AviCase{"MjpegAt2000", "mjpeg", "yuvj422p", 2000},
                                           AviCase{"Bgr24At5000", "rawvideo", "bgr24", 5000},
                                           AviCase{"GrayAt5000", "rawvideo", "gray", 5000},
                                           AviCase{"MjpegAt5000", "mjpeg", "yuvj422p", 5000},
                                           AviCase{"Bgr24At3001Over3", "rawvideo", "bgr24", 3001, 3},
                                           AviCase{"Bgr24At100000", "rawvideo", "bgr24", 100000},
                                           AviCase{"GrayAt100000", "rawvideo", "gray", 100000},
                                           AviCase{"MjpegAt100000", "mjpeg", "yuvj422p", 100000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A numbered picture as a bottom-up 24-bit DIB (the rows of numberedFrameBgr24 reversed), and the
// same as top-down B G R A.
std::vector<uint8_t> bottomUpBgr24(int n)
{
    const auto top = qltest::numberedFrameBgr24(kWidth, kHeight, n);
    std::vector<uint8_t> out(top.size());
    // One BGR24 row is 64 * 3 = 192 bytes. Output row y takes input row 47 - y.
    const size_t row = size_t(kWidth) * 3;
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(top.data() + size_t(kHeight - 1 - y) * row, row, out.data() + size_t(y) * row);
    return out;
}
std::vector<std::vector<uint8_t>> numberedBgra()
{
    std::vector<std::vector<uint8_t>> all;
    for (int n = 0; n < kFrames; ++n) {
        const auto top = qltest::numberedFrameBgr24(kWidth, kHeight, n);
        std::vector<uint8_t> bgra;
        // Alpha is set to 255 to build a full B G R A picture, though expectPicture ignores that
        // byte.
        for (size_t i = 0; i < top.size(); i += 3)
            bgra.insert(bgra.end(), {top[i], top[i + 1], top[i + 2], 255});
        all.push_back(std::move(bgra));
    }
    return all;
}

class HighRateSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }
    qltest::TempFolder folder{"highrate_"};
};

// An MV set at 5000 pictures per second: its AVIs declare 5000, its saved set keeps the rate.
TEST_F(HighRateSets, MvSetAt5000)
{
    qltest::MvSet set;
    set.frames = kFrames;
    set.picture.width = kWidth;
    set.picture.height = kHeight;
    const std::string base = folder.file("fast");
    ASSERT_TRUE(qltest::writeMvSet(base, set));
    // The .mv info text is written after writeMvSet, so the writers read this text, which carries
    // the 5000 rate.
    ASSERT_TRUE(qltest::writeTextFile(
        base + ".mv", qltest::mvVersion3Text(kWidth, kHeight, kFrames, "0.0128", false, 0, 30, "00:00:00:00", 5000)));
    std::vector<std::vector<uint8_t>> reference;
    for (int n = 0; n < kFrames; ++n) {
        // mvExpectedBgra is bottom-up. Rows of 64 * 4 = 256 bytes are flipped so the reference
        // matches the tool's top-down decode.
        const auto file = qltest::mvExpectedBgra(set.picture, n); // rows bottom-up, as stored
        std::vector<uint8_t> top(file.size());
        const size_t row = size_t(kWidth) * 4;
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(file.data() + size_t(kHeight - 1 - y) * row, row, top.data() + size_t(y) * row);
        reference.push_back(std::move(top));
    }
    std::vector<std::pair<Writer, std::string>> outs;
    for (Writer w : kWriters) {
        SCOPED_TRACE(nameOf(w));
        // Save writes an MV set rather than an AVI, so it is checked here and kept out of outs and
        // the AVI decode.
        if (w == Writer::Save) {
            const std::string out = folder.file("saved.mv");
            ASSERT_TRUE(write(w, base + ".mv", out, 5000, kFirst, kLast, false));
            const std::string info = qltest::readTextFile(out);
            // The info text uses CRLF line ends. The saved set must keep the source's 5000, not a
            // clamped rate.
            EXPECT_NE(info.find("VideoFrameRate=5000\r\n"), std::string::npos) << info;
            EXPECT_NE(info.find("NumberOfPictureFile=50\r\n"), std::string::npos) << info;
            for (int k = 0; k < kCount; ++k)
                EXPECT_EQ(qltest::mvPictureNumber(qltest::mvPictureName(folder.file("saved"), k)), kFirst + k);
            continue;
        }
        outs.emplace_back(w, folder.file(std::string("mv") + std::to_string(int(w)) + ".avi"));
        ASSERT_TRUE(write(w, base + ".mv", outs.back().second, 5000, kFirst, kLast, false));
    }
    std::vector<std::string> paths;
    for (const auto& o : outs)
        paths.push_back(o.second);
    // The source itself is not decoded here; the reference built above stands in for it.
    expectAvis(outs, decodeAll(paths, folder.path()), 5000, reference, false);
}

// A ".qlvideo" recording of 0.2 ms per frame.
TEST_F(HighRateSets, QlvideoAt5000)
{
    qltest::QlvFixture f;
    f.frameCount = kFrames;
    // With "0.2 ms per frame" above, 2000 means units of 100 ns: 2000 × 100 ns = 0.2 ms, which is
    // 5000 frames per second.
    f.frameDuration = 2000;
    // A single track of 64 * 48 * 3 = 9216 bytes per frame, 24 bits per pixel, RGB24 subtype.
    f.tracks = {qltest::QlvTrack{u"A", uint32_t(kWidth * kHeight * 3), kWidth, kHeight, 24,
                                 ql::guidToBytes(MEDIASUBTYPE_RGB24)}};
    f.trackContent = [](uint8_t* data, size_t bytes, int64_t n, uint32_t) {
        const auto picture = bottomUpBgr24(int(n));
        // The std::min copy never writes more than the track buffer holds, even if the picture
        // were larger.
        std::copy_n(picture.data(), std::min(bytes, picture.size()), data);
    };
    const std::string source = folder.file("fast.qlvideo");
    ASSERT_TRUE(f.writeTo(source));
    std::vector<std::pair<Writer, std::string>> outs;
    for (Writer w : kWriters) {
        SCOPED_TRACE(nameOf(w));
        if (w == Writer::Save) {
            const std::string out = folder.file("saved.qlvideo");
            ASSERT_TRUE(write(w, source, out, 5000, kFirst, kLast, false));
            cqlVideoFileReader1 reader(ql::utf8ToUtf16(out));
            ASSERT_TRUE(reader.Open());
            // The saved recording must keep the 0.2 ms duration and hold only the 50 frames of the
            // range.
            EXPECT_EQ(reader.Header().frameDuration, 2000);
            ASSERT_EQ(reader.Header().frameCount, kCount);
            for (int k = 0; k < kCount; ++k) {
                ASSERT_TRUE(reader.ReadFrame(k));
                const auto want = bottomUpBgr24(kFirst + k);
                // Frame k of the saved file must be byte-identical to the bottom-up picture of
                // source frame kFirst + k.
                ASSERT_EQ(std::memcmp(reader.FrameBuffers()[0].Data(), want.data(), want.size()), 0) << "frame " << k;
            }
            continue;
        }
        outs.emplace_back(w, folder.file(std::string("qlv") + std::to_string(int(w)) + ".avi"));
        ASSERT_TRUE(write(w, source, outs.back().second, 5000, kFirst, kLast, false));
    }
    std::vector<std::string> paths;
    for (const auto& o : outs)
        paths.push_back(o.second);
    // numberedBgra is the top-down form of the same numbered pictures the track was filled with.
    expectAvis(outs, decodeAll(paths, folder.path()), 5000, numberedBgra(), false);
}

} // namespace
