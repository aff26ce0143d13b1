// AVI files written by the ffmpeg tool, rendered as the movie library renders them (async source
// -> AVI splitter -> whatever decoder and converter the graph builder inserts -> Sample Grabber
// forced to RGB32), seeked in frame format and compared with ffmpeg's own decode of that frame.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tests/ffmpeg_testutil.h"

namespace {

using namespace qltest::media;

struct CodecCase {
    const char* label;
    qltest::FixtureSpec spec;
    int maxDiff;  // largest channel difference to ffmpeg's decode; 0 for lossless codecs
};

qltest::FixtureSpec spec(const char* codec, const char* pixFmt, const char* tag, int w, int h,
                         std::vector<std::string> extra = {})
{
    qltest::FixtureSpec s;
    s.codec = codec;
    s.pixFmt = pixFmt;
    s.codecTag = tag;
    s.width = w;
    s.height = h;
    s.frames = 12;
    s.withPcm = true;
    s.extraArgs = std::move(extra);
    return s;
}

const CodecCase kCases[] = {
    {"RawBgr24", spec("rawvideo", "bgr24", "", 64, 48), 0},
    {"Mjpeg", spec("mjpeg", "yuvj422p", "", 64, 48, {"-q:v", "3"}), 2},
    {"Dv", spec("dvvideo", "yuv411p", "", 720, 480), 2},
    {"Huffyuv", spec("huffyuv", "rgb24", "", 64, 48), 0},
    {"Uyvy", spec("rawvideo", "uyvy422", "UYVY", 64, 48), 0},
    {"Pal8", spec("rawvideo", "pal8", "", 64, 48), 0},
};

class RenderTest : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override
    {
        if (!qltest::toolAvailable("ffmpeg"))
            GTEST_SKIP() << "the ffmpeg tool is not installed";
    }
    ScratchFolder scratch;
};

// Largest difference over B, G, R between our bottom-up RGB32 picture and ffmpeg's top-down BGRA.
int maxDifference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& reference, int w,
                  int h)
{
    int worst = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = ours.data() + static_cast<size_t>(h - 1 - y) * w * 4;
        const uint8_t* b = reference.data() + static_cast<size_t>(y) * w * 4;
        for (int x = 0; x < w * 4; ++x) {
            if (x % 4 == 3)
                continue;
            worst = std::max(worst, std::abs(int(a[x]) - int(b[x])));
        }
    }
    return worst;
}

TEST_P(RenderTest, SeekedFramesEqualFfmpegsDecode)
{
    const CodecCase& c = GetParam();
    const std::string path = scratch.file(std::string(c.label) + ".avi");
    const auto tool = qltest::writeFixtureAvi(path, c.spec);
    ASSERT_TRUE(tool.ok()) << tool.err;

    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    // One picture stream; the PCM track does not connect to an RGB32 grabber.
    ASSERT_EQ(g.grabbers.size(), 1u);
    EXPECT_EQ(g.refusedPins, 1);
    EXPECT_EQ(g.frameCount(), c.spec.frames);
    const BITMAPINFOHEADER h = g.header(0);
    EXPECT_EQ(h.biWidth, c.spec.width);
    EXPECT_EQ(h.biHeight, c.spec.height) << "RGB32 is delivered bottom-up";
    EXPECT_EQ(h.biBitCount, 32);

    const int w = c.spec.width, ht = c.spec.height;
    for (int n : {0, c.spec.frames / 2, c.spec.frames - 1, 1}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(g.seek(n), S_OK);
        const auto ours = g.buffer(0);
        ASSERT_EQ(ours.size(), size_t(w) * ht * 4);
        EXPECT_EQ(qltest::readFrameNumber(ours.data(), w, ht, 4, w * 4, true), n);
        const auto reference = qltest::ffmpegDecodeFrameBgra(path, n, w, ht);
        ASSERT_TRUE(reference.has_value());
        EXPECT_LE(maxDifference(ours, *reference, w, ht), c.maxDiff);
    }
}

// The information loader's way in: the source rendered straight into a grabber that wants DV
// (the AVI splitter is found by the graph builder), else one that wants RGB24 (a decoder too).
TEST(RenderDirect, SourceToGrabberFindsSplitterAndDecoder)
{
    if (!qltest::toolAvailable("ffmpeg"))
        GTEST_SKIP() << "the ffmpeg tool is not installed";
    ScratchFolder scratch;
    struct Case {
        const char* file;
        const char* codec;
        const char* pixFmt;
        int width, height;
        bool dv;
    };
    for (const Case& c : {Case{"dv.avi", "dvvideo", "yuv411p", 720, 480, true},
                          Case{"mjpeg.avi", "mjpeg", "yuvj422p", 64, 48, false}}) {
        SCOPED_TRACE(c.file);
        const std::string path = scratch.file(c.file);
        ASSERT_TRUE(qltest::writeFixtureAvi(path, spec(c.codec, c.pixFmt, "", c.width, c.height)).ok());
        ComPtr<IGraphBuilder> graph;
        ComPtr<ICaptureGraphBuilder2> builder;
        ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
        ASSERT_EQ(ql::media::CreateCaptureGraphBuilder(builder.put()), S_OK);
        builder->SetFiltergraph(graph.get());
        ComPtr<IBaseFilter> source;
        ASSERT_EQ(graph->AddSourceFilter(u16(path).c_str(), u16(path).c_str(), source.put()), S_OK);
        auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
        ComPtr<ISampleGrabber> grabber;
        grabberFilter.as(&grabber);
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_dvsd;
        mt.formattype = FORMAT_VideoInfo;
        grabber->SetMediaType(&mt);
        grabber->SetBufferSamples(TRUE);
        graph->AddFilter(grabberFilter.get(), u"Sample Grabber");
        HRESULT hr = builder->RenderStream(nullptr, nullptr, source.get(), nullptr, grabberFilter.get());
        EXPECT_EQ(SUCCEEDED(hr), c.dv);
        if (FAILED(hr)) {
            mt.subtype = MEDIASUBTYPE_RGB24;
            grabber->SetMediaType(&mt);
            ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source.get(), nullptr, grabberFilter.get()), S_OK);
        }
        AM_MEDIA_TYPE connected{};
        ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
        const VIDEOINFOHEADER* vih = ql::media::videoInfo(connected);
        ASSERT_NE(vih, nullptr);
        EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
        EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
        FreeMediaType(connected);
        auto null = create<IBaseFilter>(CLSID_NullRenderer);
        graph->AddFilter(null.get(), u"Null Renderer");
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, grabberFilter.get(), nullptr, null.get()), S_OK);

        ComPtr<IMediaSeeking> seeking;
        graph.as(&seeking);
        LONGLONG duration = 0;
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, 12 * 10000000LL * 1001 / 30000);
        ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, 12);

        // One picture cued: a whole DV frame, or the decoded RGB24 picture.
        ComPtr<IMediaControl> control;
        graph.as(&control);
        ASSERT_EQ(control->StopWhenReady(), S_OK);
        LONG size = 0;
        ASSERT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
        EXPECT_EQ(size, c.dv ? 120000 : c.width * c.height * 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RenderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
