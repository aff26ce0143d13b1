// The encoders of the export graph (compressor ids 1..6) on a 64 x 48 source: the codec each
// writes, pictures that decode equal to the source or to imageconv's conversion of it, upright,
// and the padding that DV needs below 720 x 480. Also the exporters' size estimate.
#include <gtest/gtest.h>

#include <cstring>

#include "avitools/export_graph.h"
#include "avitools/stream_extractor.h"
#include "avitools/tests/export_testutil.h"
#include "imageconv/rgb_converters.h"
#include "platform/text/encoding.h"

namespace {

using namespace exporttest;

// Sixty-four by forty-eight is below DV's 720 x 480, so compressor 2 has to pad. There are six
// pictures, each numbered so that readFrameNumber can tell which source picture a decoded one is.
constexpr int kW = 64, kH = 48, kFrames = 6;

// Every test here needs the ffmpeg and ffprobe tools, and writes all its files into folder.
class ExportEncodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
        QLTEST_REQUIRE_TOOL("ffprobe");
    }

    // A failed write is only an EXPECT failure. The path is still returned, so later steps fail on
    // the missing file rather than here.
    std::string rawAvi(const std::string& name, int width, int height, int frames, bool pcm = false)
    {
        qltest::FixtureSpec fixture;
        fixture.codec = "rawvideo";
        fixture.pixFmt = "bgr24";
        fixture.width = width;
        fixture.height = height;
        fixture.frames = frames;
        fixture.withPcm = pcm;
        const std::string path = folder.file(name);
        const auto r = qltest::writeFixtureAvi(path, fixture);
        EXPECT_TRUE(r.ok()) << r.err;
        return path;
    }

    qltest::TempFolder folder{"export_encode_"};
};

// The stream's packets as they are stored, one after the other.
std::string rawPackets(const std::string& path)
{
    // Stream copy into the rawvideo muxer writes the stored packets back to back without decoding.
    // The bytes can then be compared directly with converter output.
    return qltest::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v:0", "-c", "copy", "-f",
                            "rawvideo", "pipe:1"})
        .out;
}

// imageconv's conversion of numbered frame n (top-down B G R) with rows taken in the given order.
template <class Converter>
std::string converted(int n, int outBytesPerPixel, bool reverseRows)
{
    // The numbered frame is top-down. With reverseRows, row y takes source row kH-1-y (y=0 reads
    // row 47), which gives bottom-up order.
    const auto bgr = qltest::numberedFrameBgr24(kW, kH, n);
    std::vector<uint8_t> in(bgr.size());
    for (int y = 0; y < kH; ++y) {
        const int from = reverseRows ? kH - 1 - y : y;
        std::memcpy(&in[size_t(y) * kW * 3], &bgr[size_t(from) * kW * 3], size_t(kW) * 3);
    }
    // Sized for the converter's output: 64*48*2 = 6144 bytes per UYVY picture, or 3072 for Y8.
    std::string out(size_t(kW) * kH * size_t(outBytesPerPixel), '\0');
    Converter converter(kW, kH);
    converter.Convert(in.data(), out.data());
    return out;
}

TEST_F(ExportEncodeTest, EachCompressorWritesItsCodecUpright)
{
    struct Case {
        int id;
        const char* codec;
        const char* pixFmt; // "" when not checked
        int width, height;  // of the output
        bool sameAsSource;  // decodes pixel-equal to the source
    };
    // Only huffyuv (lossless) and bgr24 raw decode pixel-equal to the source. DV comes out at 720
    // x 480, with the source padded into it.
    const Case cases[] = {
        {1, "huffyuv", "", kW, kH, true},
        {2, "dvvideo", "", 720, 480, false},
        {3, "mjpeg", "", kW, kH, false},
        {4, "rawvideo", "bgr24", kW, kH, true},
        {5, "rawvideo", "uyvy422", kW, kH, false},
        {6, "rawvideo", "pal8", kW, kH, false},
    };
    const std::string source = rawAvi("src.avi", kW, kH, kFrames);
    // The source decoded to BGRA, the reference for the two lossless cases.
    const auto reference = qltest::ffmpegDecodeFramesBgra(source, kW, kH);
    ASSERT_TRUE(reference.has_value());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec + std::string(" ") + c.pixFmt);
        const std::string out = folder.file("out" + std::to_string(c.id) + ".avi");
        // {1, c.id} enables video stream 0 with compressor c.id. The extract helper answers
        // WaitForCompletion's result, and 1 means the export finished.
        ASSERT_EQ(extract(source, out, 0, kFrames - 1, {{1, c.id}}), 1);
        const std::string probe = qltest::ffprobeStream(out, "v:0");
        EXPECT_EQ(qltest::probeValue(probe, "codec_name"), c.codec);
        if (*c.pixFmt) {
            EXPECT_EQ(qltest::probeValue(probe, "pix_fmt"), c.pixFmt);
        }
        EXPECT_EQ(qltest::probeValue(probe, "width"), std::to_string(c.width));
        EXPECT_EQ(qltest::probeValue(probe, "height"), std::to_string(c.height));
        const auto frames = qltest::ffmpegDecodeFramesBgra(out, c.width, c.height);
        ASSERT_TRUE(frames.has_value());
        ASSERT_EQ(frames->size(), size_t(kFrames));
        // The source sits in the middle of a padded picture.
        const size_t at = (size_t((c.height - kH) / 2) * size_t(c.width) + size_t((c.width - kW) / 2)) * 4;
        for (int k = 0; k < kFrames; ++k) {
            // The row stride is the output's width in BGRA bytes. The number is read unflipped, so
            // an upside-down picture fails to read as k.
            EXPECT_EQ(qltest::readFrameNumber((*frames)[size_t(k)].data() + at, kW, kH, 4, c.width * 4, false), k)
                << "picture " << k;
            if (c.sameAsSource) {
                // Whole-buffer comparison, which includes alpha.
                EXPECT_TRUE((*frames)[size_t(k)] == (*reference)[size_t(k)]) << "picture " << k;
            }
        }
        if (c.id == 5) {
            // UYVY rows run top-down: the source's bottom-up rows come out upright.
            std::string expected;
            for (int k = 0; k < kFrames; ++k)
                expected += converted<cImageFormatConverter_RGB24toUYVY>(k, 2, false);
            // The packets must be exactly the six UYVY conversions, taken in order.
            EXPECT_TRUE(rawPackets(out) == expected);
        }
        if (c.id == 6) {
            // 8-bit rows keep the source's bottom-up order, shown through a grey palette.
            std::string expected;
            for (int k = 0; k < kFrames; ++k)
                expected += converted<cImageFormatConverter_RGB24toY8>(k, 1, true);
            EXPECT_TRUE(rawPackets(out) == expected);
            for (int k = 0; k < kFrames; ++k) {
                const std::string grey = converted<cImageFormatConverter_RGB24toY8>(k, 1, false);
                const auto& bgra = (*frames)[size_t(k)];
                bool same = true;
                // Only B, G and R are checked against each grey value; alpha is skipped.
                for (size_t i = 0; i < grey.size() && same; ++i)
                    same = bgra[i * 4] == uint8_t(grey[i]) && bgra[i * 4 + 1] == uint8_t(grey[i]) &&
                           bgra[i * 4 + 2] == uint8_t(grey[i]);
                EXPECT_TRUE(same) << "picture " << k;
            }
        }
    }
}

// A 720-wide source needs no Padding Filter and a 640-wide one gets it. Either way the written
// stream is 720 wide.
TEST_F(ExportEncodeTest, DvPadsEveryPictureButThoseOfDvSize)
{
    for (const auto& [width, padded] : {std::pair{720, false}, std::pair{640, true}}) {
        SCOPED_TRACE(width);
        const std::string source = rawAvi("dv" + std::to_string(width) + ".avi", width, 480, 2);
        const std::u16string path = ql::utf8ToUtf16(source);
        // Create fills raw, which the ComPtr then holds. reset() ends the extractor before ffprobe
        // reads its file.
        cAVIStreamExtractor* raw = nullptr;
        ASSERT_EQ(cAVIStreamExtractor::Create(path.c_str(), &raw), S_OK);
        auto extractor = ql::ComPtr<cAVIStreamExtractor>::adopt(raw);
        const std::u16string out = ql::utf8ToUtf16(folder.file("dv.avi"));
        // Range 0..1 covers both pictures of the fixture.
        ASSERT_EQ(extractor->SetOutputFileName(out.c_str(), 0, 1), S_OK);
        ASSERT_EQ(extractor->SetVideoStreamOptions(0, 1, cExportGraph::kDv, 100), S_OK);
        ASSERT_EQ(extractor->Run(), S_OK);
        EXPECT_EQ(extractor->WaitForCompletion(), S_OK);
        ql::ComPtr<IBaseFilter> padding;
        // The filter is looked up by name in the graph after the run; it is found only when
        // padding was inserted.
        EXPECT_EQ(SUCCEEDED(extractor->Graph().Graph()->FindFilterByName(u"Padding Filter", padding.put())), padded);
        EXPECT_EQ(extractor->Stop(), S_OK);
        extractor.reset();
        EXPECT_EQ(qltest::probeValue(qltest::ffprobeStream(folder.file("dv.avi"), "v:0"), "width"), "720");
    }
}

TEST_F(ExportEncodeTest, EstimateCountsThePayloadOfUncompressedStreams)
{
    const std::string source = rawAvi("vga.avi", 640, 480, 2, true);
    cExportGraph graph(true);
    ASSERT_EQ(graph.Create(), S_OK);
    ASSERT_EQ(graph.OpenSource(source), S_OK);
    ASSERT_EQ(graph.VideoStreamCount(), 1u);
    ASSERT_EQ(graph.AudioStreamCount(), 1u);
    // The range is 100 pictures although the source holds 2, so the estimate goes by the range.
    // For UYVY that is 640*480*2*100 = 61440000, for RGB24 92160000 and for RGB8 30720000.
    graph.SetRange(0, 99);
    struct Case {
        uint32_t compressor;
        int audio;
        int64_t size;
    };
    // Enabling the PCM stream leaves the UYVY estimate unchanged. Copy and MJPEG answer -1.
    for (const Case& c : {Case{cExportGraph::kUyvy, 0, 61440000}, Case{cExportGraph::kUyvy, 1, 61440000},
                          Case{cExportGraph::kRgb24, 0, 92160000}, Case{cExportGraph::kRgb8, 0, 30720000},
                          Case{cExportGraph::kCopy, 0, -1}, Case{cExportGraph::kMjpeg, 1, -1}}) {
        SCOPED_TRACE(c.compressor);
        ASSERT_EQ(graph.SetVideoOptions(0, {1, c.compressor, 100}), S_OK);
        ASSERT_EQ(graph.SetAudioOptions(0, {c.audio, 0, 0}), S_OK);
        EXPECT_EQ(graph.EstimateSize(), c.size);
    }
    // A disabled stream costs nothing.
    ASSERT_EQ(graph.SetVideoOptions(0, {0, cExportGraph::kCopy, 100}), S_OK);
    // With the only video stream disabled and the audio stream disabled by the last case, the
    // estimate is 0.
    EXPECT_EQ(graph.EstimateSize(), 0);
}

}  // namespace
