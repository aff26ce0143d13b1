// The DV splitter behind a source of interleaved DV frames: the pictures reach an RGB32 grabber
// through the video decoder, the sound a PCM grabber, both as ffmpeg decodes the same frames.
#include <gtest/gtest.h>

#include "testsupport/require_tool.h"

#include <cstring>
#include <fstream>

#include "platform/tests/ffmpeg_testutil.h"
#include "testsupport/file_bytes.h"
#include "testsupport/scripted_source.h"

namespace {

using namespace qltest::media;

constexpr int kFrameBytes = 120000;  // one 525/60 DV frame

// Pushes the frames of a raw DV file as MEDIATYPE_Interleaved / dvsd samples.
ComPtr<qltest::ScriptedSource> interleavedSource(const std::string& frames)
{
    // A DVINFO of zeros: 525/60 pictures, 48 kHz sound.
    const BYTE dvinfo[32] = {};
    ql::media::CMediaType type(&MEDIATYPE_Interleaved);
    type.SetSubtype(&MEDIASUBTYPE_dvsd);
    type.SetFormatType(&FORMAT_DvInfo);
    type.SetSampleSize(kFrameBytes);
    type.SetFormat(dvinfo, sizeof dvinfo);
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; at + kFrameBytes <= frames.size(); at += kFrameBytes)
        pictures.emplace_back(frames.begin() + std::ptrdiff_t(at), frames.begin() + std::ptrdiff_t(at + kFrameBytes));
    return ql::makeObject<qltest::ScriptedSource>(type, qltest::timedSamples(std::move(pictures), 333667));
}

TEST(DvSplitterTest, SplitsPicturesAndSound)
{
    QLTEST_REQUIRE_TOOL("ffmpeg");
    ScratchFolder scratch;
    const int frames = 6;
    const std::string raw = scratch.file("frames.bgr"), dv = scratch.file("frames.dv");
    {
        std::ofstream out(raw, std::ios::binary);
        for (int n = 0; n < frames; ++n) {
            auto f = qltest::numberedFrameBgr24(720, 480, n);
            out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        }
    }
    ASSERT_TRUE(qltest::runTool({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                 "-s", "720x480", "-framerate", "30000/1001", "-i", raw, "-f",
                                 "lavfi", "-i", "sine=frequency=500:sample_rate=48000", "-shortest",
                                 "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-ac", "2", "-f", "dv", dv})
                    .ok());
    const std::string bytes = qltest::fileBytes(dv);
    ASSERT_EQ(bytes.size(), size_t(kFrameBytes) * frames);
    const auto sound = qltest::runTool({"ffmpeg", "-v", "error", "-i", dv, "-map", "0:a", "-f", "s16le", "-"});
    ASSERT_TRUE(sound.ok());

    // The grabbers hold the recorders until the graph goes: they are declared first.
    Recorder pictures, samples;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(ql::media::CreateFilterGraph(graph.put()), S_OK);
    ASSERT_EQ(ql::media::CreateCaptureGraphBuilder(builder.put()), S_OK);
    builder->SetFiltergraph(graph.get());
    auto source = interleavedSource(bytes);
    ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
    auto splitter = create<IBaseFilter>(CLSID_DVSplitter);
    ASSERT_EQ(graph->AddFilter(splitter.get(), u"DV Splitter"), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source->OutputPin(), nullptr, splitter.get()), S_OK);
    auto outputs = pinsOf(splitter.get(), PINDIR_OUTPUT);
    ASSERT_EQ(outputs.size(), 2u);

    pictures.width = 720;
    pictures.height = 480;
    struct Target {
        IPin* pin;
        GUID major, subtype;
        Recorder* recorder;
    };
    for (const Target& t : {Target{outputs[0].get(), MEDIATYPE_Video, MEDIASUBTYPE_RGB32, &pictures},
                            Target{outputs[1].get(), MEDIATYPE_Audio, MEDIASUBTYPE_PCM, &samples}}) {
        auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
        ComPtr<ISampleGrabber> grabber;
        grabberFilter.as(&grabber);
        AM_MEDIA_TYPE mt{};
        mt.majortype = t.major;
        mt.subtype = t.subtype;
        grabber->SetMediaType(&mt);
        grabber->SetCallback(t.recorder, 0);
        graph->AddFilter(grabberFilter.get(), nullptr);
        auto null = create<IBaseFilter>(CLSID_NullRenderer);
        graph->AddFilter(null.get(), nullptr);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, t.pin, grabberFilter.get(), null.get()), S_OK);
    }

    // Paused, the picture renderer holds its first frame: the sound must still get its own.
    // Bounded, so that a stall fails instead of hanging the run.
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.as(&control), S_OK);
    OAFilterState state = 0;
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(control->GetState(10000, &state), S_OK) << "a renderer never cued";
    ASSERT_EQ(control->Stop(), S_OK);
    for (Recorder* r : {&pictures, &samples}) {
        std::lock_guard lock(r->m);
        EXPECT_FALSE(r->starts.empty());
        r->frames.clear();
        r->starts.clear();
        r->bytes.clear();
    }

    LONG code = 0;
    LONG_PTR param = 0;
    ASSERT_EQ(runToCompletion(graph.get(), &code, &param), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(pictures.frames, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(samples.bytes.size(), sound.out.size());
    EXPECT_TRUE(samples.bytes == sound.out);
}

}  // namespace
