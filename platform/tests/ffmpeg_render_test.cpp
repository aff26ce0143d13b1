// AVI files written by the ffmpeg tool, rendered as the movie library renders them (async source
// -> AVI splitter -> whatever decoder and converter the graph builder inserts -> Sample Grabber
// forced to RGB32), seeked in frame format and compared with ffmpeg's own decode of that frame.
#include <gtest/gtest.h>

#include "testsupport/require_tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/tests/ffmpeg_testutil.h"

namespace {

using namespace qltest::media;

struct CodecCase {
    const char* label;
    qltest::FixtureSpec desc;
    int maxDiff;  // largest channel difference to ffmpeg's decode; 0 for lossless codecs
};

qltest::FixtureSpec desc(const char* codec, const char* pixFmt, const char* tag, int w, int h,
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
    {"RawBgr24", desc("rawvideo", "bgr24", "", 64, 48), 0},
    {"Mjpeg", desc("mjpeg", "yuvj422p", "", 64, 48, {"-q:v", "3"}), 2},
    {"Dv", desc("dvvideo", "yuv411p", "", 720, 480), 2},
    {"Huffyuv", desc("huffyuv", "rgb24", "", 64, 48), 0},
    {"Uyvy", desc("rawvideo", "uyvy422", "UYVY", 64, 48), 0},
    {"Pal8", desc("rawvideo", "pal8", "", 64, 48), 0},
    // 8-bit pictures convert through a table; odd widths leave a tail and padded rows.
    {"Pal8OddWidth", desc("rawvideo", "pal8", "", 61, 47), 0},
    {"Gray", desc("rawvideo", "gray", "", 64, 48), 0},
    {"GrayOddWidth", desc("rawvideo", "gray", "", 61, 47), 0},
};

class RenderTest : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override
    {
        QLTEST_REQUIRE_TOOL("ffmpeg");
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
    const auto tool = qltest::writeFixtureAvi(path, c.desc);
    ASSERT_TRUE(tool.ok()) << tool.err;

    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    // One picture stream; the PCM track does not connect to an RGB32 grabber.
    ASSERT_EQ(g.grabbers.size(), 1u);
    EXPECT_EQ(g.refusedPins, 1);
    EXPECT_EQ(g.frameCount(), c.desc.frames);
    const BITMAPINFOHEADER h = g.header(0);
    EXPECT_EQ(h.biWidth, c.desc.width);
    EXPECT_EQ(h.biHeight, c.desc.height) << "RGB32 is delivered bottom-up";
    EXPECT_EQ(h.biBitCount, 32);

    const int w = c.desc.width, ht = c.desc.height;
    const auto references = qltest::ffmpegDecodeFramesBgra(path, w, ht);
    ASSERT_TRUE(references.has_value());
    ASSERT_EQ(references->size(), size_t(c.desc.frames));
    for (int n : {0, c.desc.frames / 2, c.desc.frames - 1, 1}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(g.seek(n), S_OK);
        const auto ours = g.buffer(0);
        ASSERT_EQ(ours.size(), size_t(w) * ht * 4);
        EXPECT_EQ(qltest::readFrameNumber(ours.data(), w, ht, 4, w * 4, true), n);
        EXPECT_LE(maxDifference(ours, (*references)[size_t(n)], w, ht), c.maxDiff);
    }
}

// The information loader's way in: the source rendered straight into a grabber that wants DV
// (the AVI splitter is found by the graph builder), else one that wants RGB24 (a decoder too).
TEST(RenderDirect, SourceToGrabberFindsSplitterAndDecoder)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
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
        ASSERT_TRUE(qltest::writeFixtureAvi(path, desc(c.codec, c.pixFmt, "", c.width, c.height)).ok());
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

// Two picture streams into two grabbers, each ending in a renderer that holds its first sample
// while paused: one stream's renderer must not keep the other from cueing. Every wait is bounded
// so that a stall fails instead of hanging the run.
TEST(RenderTwoStreams, BothRenderersCueWhilePausedAndAfterSeeks)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    ScratchFolder scratch;
    const std::string path = scratch.file("two.avi");
    auto s = desc("rawvideo", "bgr24", "", 64, 48, {"-map", "0:v"});
    s.withPcm = false;
    s.frames = 9;
    ASSERT_TRUE(qltest::writeFixtureAvi(path, s).ok());

    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    ASSERT_EQ(g.grabbers.size(), 2u);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(g.graph.as(&control), S_OK);
    ASSERT_EQ(g.graph.as(&seeking), S_OK);
    constexpr LONG kBound = 10000;  // ms; only a stall comes near it
    const int w = s.width, h = s.height;
    auto frameIn = [&](size_t i) {
        const auto bytes = g.buffer(i);
        return bytes.size() == size_t(w) * h * 4
                   ? qltest::readFrameNumber(bytes.data(), w, h, 4, w * 4, true)
                   : -1;
    };

    // Paused, then seeks while paused: both renderers cue; the grabbers keep the cued picture
    // once Stop lets it through.
    OAFilterState state = 0;
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->GetState(kBound, &state), S_OK) << "a renderer never cued";
    for (LONGLONG n : {4, 8, 2}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(seeking->SetPositions(&n, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
        ASSERT_EQ(control->GetState(kBound, &state), S_OK) << "a renderer never cued";
    }
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(frameIn(0), 2);
    EXPECT_EQ(frameIn(1), 2);

    // The movie's way: seek stopped, then StopWhenReady; and a run to the end after it.
    for (int n : {6, 0, 8}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(g.seek(n), S_OK);
        EXPECT_EQ(frameIn(0), n);
        EXPECT_EQ(frameIn(1), n);
    }
    LONGLONG first = 0;
    ASSERT_EQ(seeking->SetPositions(&first, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    LONG code = 0;
    LONG_PTR param = 0;
    EXPECT_EQ(runToCompletion(g.graph.get(), &code, &param, kBound), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(frameIn(0), s.frames - 1);
    EXPECT_EQ(frameIn(1), s.frames - 1);
}

// Records the frame (media time) of every sample the grabber shows its callback.
class StepCallback : public ql::ComObject<ISampleGrabberCB> {
public:
    HRESULT SampleCB(double, IMediaSample* sample) override
    {
        LONGLONG start = -1, stop = -1;
        sample->GetMediaTime(&start, &stop);
        std::lock_guard guard(lock);
        frames.push_back(start);
        return S_OK;
    }
    HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
    LONGLONG last()
    {
        std::lock_guard guard(lock);
        return frames.empty() ? -1 : frames.back();
    }
    std::mutex lock;
    std::vector<LONGLONG> frames;
};

// Stepping frame by frame (a cue, then seeks to the next frame), whichever filter reads ahead:
// the converter for small raw pictures (it converts on the stepping thread), the decoder for
// MJPEG (it queues decoded pictures), the grabber for larger raw pictures. Each step shows the
// next frame, no callback runs ahead of the frame shown, a seek elsewhere after the queues
// filled shows that frame, and releasing the graph with full queues returns.
TEST(RenderStep, StepsShowEachFrameWhicheverFilterReadsAhead)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    ScratchFolder scratch;
    const struct {
        const char* label;
        qltest::FixtureSpec movie;
    } cases[] = {{"gray 64x48", desc("rawvideo", "gray", "", 64, 48)},
                 {"MJPEG 64x48", desc("mjpeg", "yuvj422p", "", 64, 48, {"-q:v", "3"})},
                 {"BGR24 320x240", desc("rawvideo", "bgr24", "", 320, 240)}};
    auto bounded = [](const std::function<void()>& work, const char* what) {
        auto done = std::async(std::launch::async, work);
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "%s did not return: deadlock\n", what);
            std::_Exit(1);
        }
        done.get();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qltest::FixtureSpec movie = c.movie;
        movie.frames = 48;
        movie.withPcm = false;
        const std::string path = scratch.file(std::string(c.label) + ".avi");
        ASSERT_TRUE(qltest::writeFixtureAvi(path, movie).ok());
        auto g = std::make_unique<GrabGraph>();
        ASSERT_EQ(g->open(path), S_OK);
        ASSERT_EQ(g->grabbers.size(), 1u);
        auto callback = ql::makeObject<StepCallback>();
        ASSERT_EQ(g->grabbers[0]->SetCallback(callback.get(), 0), S_OK);
        const int w = movie.width, h = movie.height;
        auto cue = [&](int n) {
            SCOPED_TRACE(n);
            bounded([&] { ASSERT_EQ(g->seek(n), S_OK); }, "seek");
            const auto bytes = g->buffer(0);
            ASSERT_EQ(bytes.size(), size_t(w) * h * 4);
            EXPECT_EQ(qltest::readFrameNumber(bytes.data(), w, h, 4, w * 4, true), n);
            EXPECT_EQ(callback->last(), n) << "a callback ran ahead of the frame shown";
        };
        for (int n = 0; n < 24; ++n)
            cue(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the queues fill
        for (int n : {8, 9, 10, 30, 31})
            cue(n);
        for (int n = 32; n < movie.frames; ++n)
            cue(n);
        cue(5);
        cue(6);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bounded([&] { g.reset(); }, "release with full queues");
    }
}

// A top-down RGB24 track into a grabber that wants RGB32 (the converter goes between): with the
// subtype alone the converter's own layout is taken; with a complete top-down RGB32 type that
// type is what connects. Either way the picture reads right in the row order its header gives.
TEST(RenderTopDown, GrabberGetsTheRowOrderItAskedFor)
{
    constexpr int w = 64, h = 48, frames = 3;
    for (bool forceTopDown : {false, true}) {
        SCOPED_TRACE(forceTopDown ? "complete top-down type" : "subtype only");
        ComPtr<IGraphBuilder> graph;
        ComPtr<ICaptureGraphBuilder2> builder;
        ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
        ASSERT_EQ(ql::media::CreateCaptureGraphBuilder(builder.put()), S_OK);
        builder->SetFiltergraph(graph.get());
        auto source = ComPtr<NumberedSource>::adopt(
            new NumberedSource(frames, w, h, 333667, 333667, 24, true));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
        ComPtr<ISampleGrabber> grabber;
        ASSERT_EQ(grabberFilter.as(&grabber), S_OK);
        ql::media::CMediaType wanted(&MEDIATYPE_Video);
        wanted.SetSubtype(&MEDIASUBTYPE_RGB32);
        wanted.SetFormatType(&FORMAT_VideoInfo);
        if (forceTopDown) {
            VIDEOINFOHEADER vih{};
            vih.AvgTimePerFrame = 333667;
            vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            vih.bmiHeader.biWidth = w;
            vih.bmiHeader.biHeight = -h;
            vih.bmiHeader.biPlanes = 1;
            vih.bmiHeader.biBitCount = 32;
            vih.bmiHeader.biSizeImage = w * h * 4;
            wanted.SetSampleSize(w * h * 4);
            ASSERT_TRUE(wanted.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih));
        }
        grabber->SetMediaType(&wanted);
        grabber->SetBufferSamples(TRUE);
        ASSERT_EQ(graph->AddFilter(grabberFilter.get(), u"Sample Grabber"), S_OK);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source->pin(), nullptr, grabberFilter.get()), S_OK);
        auto null = create<IBaseFilter>(CLSID_NullRenderer);
        ASSERT_EQ(graph->AddFilter(null.get(), u"Null Renderer"), S_OK);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, grabberFilter.get(), nullptr, null.get()), S_OK);

        AM_MEDIA_TYPE connected{};
        ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
        const VIDEOINFOHEADER* vih = ql::media::videoInfo(connected);
        ASSERT_NE(vih, nullptr);
        const LONG height = vih->bmiHeader.biHeight;
        FreeMediaType(connected);
        EXPECT_EQ(std::abs(height), h);
        if (forceTopDown) {
            EXPECT_EQ(height, -h);
        }

        LONG code = 0;
        LONG_PTR param = 0;
        ASSERT_EQ(runToCompletion(graph.get(), &code, &param, 10000), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        LONG size = w * h * 4;
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        ASSERT_EQ(grabber->GetCurrentBuffer(&size, bytes.data()), S_OK);
        ASSERT_EQ(size, w * h * 4);
        EXPECT_EQ(qltest::readFrameNumber(bytes.data(), w, h, 4, w * 4, height > 0), frames - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RenderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Recordings of other programs: the splitter names the largest picture of the file as the size
// of its compressed type, and pictures of any width come out as the tool decodes them, their
// edge columns included.
class OutsideRenderTest : public ::testing::TestWithParam<qltest::OutsideAvi> {
protected:
    void SetUp() override { QLTEST_REQUIRE_TOOL("ffmpeg"); }
    ScratchFolder scratch;
};

TEST_P(OutsideRenderTest, TypeNamesTheLargestPictureAndSeeksDecodeToTheEdges)
{
    QLTEST_REQUIRE_TOOL("ffprobe");
    const qltest::FixtureSpec& fixture = GetParam().fixture;
    const std::string path = scratch.file("outside.avi");
    const auto tool = qltest::writeFixtureAvi(path, fixture);
    ASSERT_TRUE(tool.ok()) << tool.err;
    const auto sizes = qltest::runTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=size", "-of", "csv=p=0", path});
    ASSERT_TRUE(sizes.ok());
    std::istringstream lines(sizes.out);
    DWORD largest = 0;
    for (std::string line; std::getline(lines, line);)
        largest = std::max<DWORD>(largest, DWORD(std::stoul(line)));

    GrabGraph g;
    ASSERT_EQ(g.open(path), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(pinsOf(g.splitter.get(), PINDIR_OUTPUT)[0]->ConnectionMediaType(&mt), S_OK);
    const VIDEOINFOHEADER* vih = ql::media::videoInfo(mt);
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, largest);
    FreeMediaType(mt);

    const int w = fixture.width, h = fixture.height;
    const auto references = qltest::ffmpegDecodeFramesBgra(path, w, h);
    ASSERT_TRUE(references.has_value());
    for (int n = 0; n < fixture.frames; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(g.seek(n), S_OK);
        const auto bottomUp = g.buffer(0);
        ASSERT_EQ(bottomUp.size(), size_t(w) * h * 4);
        std::vector<uint8_t> ours(bottomUp.size());
        for (int y = 0; y < h; ++y)
            std::copy_n(&bottomUp[size_t(h - 1 - y) * w * 4], size_t(w) * 4, &ours[size_t(y) * w * 4]);
        EXPECT_GE(qltest::psnrBgraWithEdges(ours.data(), (*references)[size_t(n)].data(), w, h), 30.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, OutsideRenderTest, ::testing::ValuesIn(qltest::outsideAvis()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
