// The Sample Grabber: forced type, buffered copy of the cued frame after StopWhenReady, the
// buffer query protocol, callbacks, one-shot, acting as the renderer when nothing follows it, and
// reading ahead while a graph steps.
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/tests/media_testfilters.h"

using namespace mediatest;
using ql::ComPtr;

namespace {

struct GrabberGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<NumberSource> source;
    ComPtr<IBaseFilter> grabberFilter, nullRenderer;
    ComPtr<ISampleGrabber> grabber;
    ComPtr<IMediaControl> control;

    // source -> grabber (forced to subtype) [-> null renderer]
    GrabberGraph(int64_t frames, GUID forced, bool withRenderer)
    {
        EXPECT_EQ(CreateFilterGraph(graph.put()), S_OK);
        source = make<NumberSource>(frames);
        EXPECT_EQ(CreateMediaObject(CLSID_SampleGrabber, grabberFilter.put()), S_OK);
        grabber = as<ISampleGrabber>(grabberFilter);
        CMediaType want;
        want.majortype = MEDIATYPE_Video;
        want.subtype = forced;
        want.formattype = FORMAT_VideoInfo;
        grabber->SetMediaType(&want);
        grabber->SetBufferSamples(TRUE);
        graph->AddFilter(source.get(), u"Source");
        graph->AddFilter(grabberFilter.get(), u"SampleGrabber");
        if (withRenderer) {
            EXPECT_EQ(CreateMediaObject(CLSID_NullRenderer, nullRenderer.put()), S_OK);
            graph->AddFilter(nullRenderer.get(), u"Null Renderer");
        }
        control = as<IMediaControl>(graph);
    }
    ~GrabberGraph() { bounded([&] { control->Stop(); }, "Stop"); }

    HRESULT connect()
    {
        HRESULT hr = graph->Connect(pinOf(source.get(), 0).get(), pinOf(grabberFilter.get(), 0).get());
        if (SUCCEEDED(hr) && nullRenderer)
            hr = graph->Connect(pinOf(grabberFilter.get(), 1).get(), pinOf(nullRenderer.get(), 0).get());
        return hr;
    }

    int64_t keptFrame()
    {
        LONG size = 0;
        if (grabber->GetCurrentBuffer(&size, nullptr) != S_OK)
            return -1;
        std::vector<BYTE> bytes(static_cast<size_t>(size));
        if (grabber->GetCurrentBuffer(&size, bytes.data()) != S_OK)
            return -1;
        return frameIn(bytes.data(), size);
    }
};

} // namespace

TEST(SampleGrabber, AcceptsOnlyTheForcedType)
{
    GrabberGraph refused(3, MEDIASUBTYPE_RGB24, true);
    EXPECT_TRUE(FAILED(refused.graph->ConnectDirect(pinOf(refused.source.get(), 0).get(),
                                                    pinOf(refused.grabberFilter.get(), 0).get(), nullptr)));

    GrabberGraph accepted(3, MEDIASUBTYPE_RGB32, true);
    ASSERT_EQ(accepted.connect(), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(accepted.grabber->GetConnectedMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    ASSERT_NE(videoInfo(mt), nullptr);
    EXPECT_EQ(videoInfo(mt)->bmiHeader.biWidth, kWidth);
    FreeMediaType(mt);
}

TEST(SampleGrabber, StopWhenReadyKeepsExactlyTheSoughtFrame)
{
    GrabberGraph g(40, MEDIASUBTYPE_RGB32, true);
    ASSERT_EQ(g.connect(), S_OK);
    LONG size = 0;
    EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE); // nothing kept yet
    auto seeking = as<IMediaSeeking>(g.graph);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    for (int64_t frame : {0, 17, 39, 17, 17, 3}) {
        LONGLONG at = frame;
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
        bounded([&] { EXPECT_EQ(g.control->StopWhenReady(), S_OK); }, "StopWhenReady");
        OAFilterState state = -1;
        EXPECT_EQ(g.control->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
        EXPECT_EQ(g.keptFrame(), frame);
    }
}

namespace {
// Where the pictures of the samples that reach the callback lie.
class BufferAddresses : public ql::ComObject<ISampleGrabberCB> {
public:
    HRESULT SampleCB(double, IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard guard(lock);
        seen.insert(data);
        return S_OK;
    }
    HRESULT BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    std::mutex lock;
    std::set<BYTE*> seen;
};
} // namespace

// A reader that copies the kept picture out and lets it go finds every cue in the same buffer:
// a picture is resident in one sample, not in each buffer of the allocator in turn.
TEST(SampleGrabber, BufferingOffGivesTheKeptSampleBack)
{
    GrabberGraph g(40, MEDIASUBTYPE_RGB32, true);
    auto addresses = ql::makeObject<BufferAddresses>();
    ASSERT_EQ(g.grabber->SetCallback(addresses.get(), 0), S_OK);
    ASSERT_EQ(g.connect(), S_OK);
    auto seeking = as<IMediaSeeking>(g.graph);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    for (int64_t frame : {0, 17, 39, 3}) {
        g.source->pins[0]->holdFrom = frame + 1; // one picture per cue
        LONGLONG at = frame;
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
        bounded([&] { EXPECT_EQ(g.control->StopWhenReady(), S_OK); }, "StopWhenReady");
        EXPECT_EQ(g.keptFrame(), frame);
        LONG size = 0;
        ASSERT_EQ(g.grabber->SetBufferSamples(FALSE), S_OK);
        EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG);
        ASSERT_EQ(g.grabber->SetBufferSamples(TRUE), S_OK);
        EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE) << "nothing kept any more";
    }
    EXPECT_EQ(addresses->seen.size(), 1u);
}

TEST(SampleGrabber, KeepsTheLastSampleWithOneOrManyUpstreamBuffers)
{
    // With one buffer upstream the grabber must copy: keeping the sample would stall the stream.
    for (LONG buffers : {1, 3}) {
        GrabberGraph g(6, MEDIASUBTYPE_RGB32, true);
        g.source->pins[0]->exactBuffers = buffers;
        ASSERT_EQ(g.connect(), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(as<IMediaEvent>(g.graph)->WaitForCompletion(kWaitMs, &code), S_OK) << buffers;
        EXPECT_EQ(g.keptFrame(), 5) << buffers;
        g.control->Stop();
        auto seeking = as<IMediaSeeking>(g.graph);
        ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        for (int64_t frame : {2, 4, 1}) {
            LONGLONG at = frame;
            ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
            bounded([&] { EXPECT_EQ(g.control->StopWhenReady(), S_OK); }, "StopWhenReady");
            EXPECT_EQ(g.keptFrame(), frame) << buffers;
        }
        // Reconnecting gives a kept sample back first: its allocator is resized.
        g.control->Stop();
        EXPECT_EQ(g.graph->Disconnect(pinOf(g.grabberFilter.get(), 0).get()), S_OK);
        EXPECT_EQ(g.graph->Disconnect(pinOf(g.source.get(), 0).get()), S_OK);
        EXPECT_EQ(g.graph->ConnectDirect(pinOf(g.source.get(), 0).get(), pinOf(g.grabberFilter.get(), 0).get(), nullptr), S_OK);
    }
}

TEST(SampleGrabber, BufferQueryProtocol)
{
    GrabberGraph g(5, MEDIASUBTYPE_RGB32, false);
    ASSERT_EQ(g.connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    LONG code = 0;
    // With nothing after it, the grabber is the renderer the graph waits for.
    ASSERT_EQ(as<IMediaEvent>(g.graph)->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    LONG size = 0;
    EXPECT_EQ(g.grabber->GetCurrentBuffer(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, frameBytes());
    std::vector<BYTE> small(size_t(size - 1));
    LONG smallSize = size - 1;
    EXPECT_EQ(g.grabber->GetCurrentBuffer(&smallSize, small.data()), E_OUTOFMEMORY);
    EXPECT_EQ(g.keptFrame(), 4);
    g.grabber->SetBufferSamples(FALSE);
    EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG);
}

namespace {
class CountingCallback : public ql::ComObject<ISampleGrabberCB> {
public:
    HRESULT SampleCB(double time, IMediaSample* sample) override
    {
        std::lock_guard guard(lock);
        frames.push_back(frameOf(sample));
        times.push_back(time);
        return S_OK;
    }
    HRESULT BufferCB(double, BYTE* buffer, LONG length) override
    {
        std::lock_guard guard(lock);
        frames.push_back(frameIn(buffer, length));
        return S_OK;
    }
    std::mutex lock;
    std::vector<int64_t> frames;
    std::vector<double> times;
};
} // namespace

TEST(SampleGrabber, CallbacksSeeEverySampleInOrder)
{
    for (LONG which : {0, 1}) {
        GrabberGraph g(6, MEDIASUBTYPE_RGB32, true);
        auto callback = ql::makeObject<CountingCallback>();
        EXPECT_EQ(g.grabber->SetCallback(callback.get(), 2), E_INVALIDARG);
        ASSERT_EQ(g.grabber->SetCallback(callback.get(), which), S_OK);
        ASSERT_EQ(g.connect(), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(as<IMediaEvent>(g.graph)->WaitForCompletion(kWaitMs, &code), S_OK);
        std::lock_guard guard(callback->lock);
        EXPECT_EQ(callback->frames, (std::vector<int64_t>{0, 1, 2, 3, 4, 5})) << which;
        if (which == 0) {
            EXPECT_DOUBLE_EQ(callback->times[2], 2 * double(kFrameTime) / UNITS);
        }
    }
}

TEST(SampleGrabber, OneShotTakesOneSampleAndEndsTheStream)
{
    GrabberGraph g(50, MEDIASUBTYPE_RGB32, false);
    g.grabber->SetOneShot(TRUE);
    auto callback = ql::makeObject<CountingCallback>();
    g.grabber->SetCallback(callback.get(), 0);
    ASSERT_EQ(g.connect(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(as<IMediaEvent>(g.graph)->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    bounded([&] { g.control->Stop(); }, "Stop");
    std::lock_guard guard(callback->lock);
    EXPECT_EQ(callback->frames, std::vector<int64_t>{0});
    EXPECT_EQ(g.keptFrame(), 0);
}

// Stepping frame by frame (a cue, then seeks to the next frame): with buffers to spare upstream
// the grabber reads ahead and passes one sample per step on the caller's thread, with two it
// cannot. Either way a step shows exactly the next frame, no callback runs ahead of the frame
// shown, a seek elsewhere after the queue filled shows that frame, and releasing the graph with
// a full queue returns.
TEST(SampleGrabber, StepsShowEachFrameWhetherOrNotItReadsAhead)
{
    constexpr int64_t kFrames = 60;
    for (LONG buffers : {0, 2}) {
        SCOPED_TRACE(buffers);
        auto g = std::make_unique<GrabberGraph>(kFrames, MEDIASUBTYPE_RGB32, true);
        if (buffers)
            g->source->pins[0]->exactBuffers = buffers;
        auto callback = ql::makeObject<CountingCallback>();
        ASSERT_EQ(g->grabber->SetCallback(callback.get(), 0), S_OK);
        ASSERT_EQ(g->connect(), S_OK);
        auto seeking = as<IMediaSeeking>(g->graph);
        ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        auto cue = [&](int64_t frame) {
            LONGLONG at = frame;
            ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
            bounded([&] { EXPECT_EQ(g->control->StopWhenReady(), S_OK); }, "StopWhenReady");
            EXPECT_EQ(g->keptFrame(), frame);
            std::lock_guard guard(callback->lock);
            ASSERT_FALSE(callback->frames.empty());
            EXPECT_EQ(callback->frames.back(), frame) << "a callback ran ahead of the frame shown";
        };
        for (int64_t n = 0; n < 30; ++n)
            cue(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the sender fills the queue
        for (int64_t n : {10, 11, 12, 40, 41})
            cue(n);
        for (int64_t n = 42; n < kFrames; ++n)
            cue(n);
        cue(7);
        cue(8);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bounded([&] { g.reset(); }, "release with a full queue");
    }
}
