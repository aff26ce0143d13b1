// The filter graph with the base classes: state changes, delivery, completion and error events,
// cueing, seeking in frames and media time, quality notices, membership.
#include "platform/tests/media_testfilters.h"

using namespace mediatest;
using ql::ComPtr;

namespace {

// Bundles the graph, three filters and three interfaces queried from that same graph. The
// constructor wires source pin 0 to transform pin 0, then transform pin 1 to the recorder, using
// Connect so the graph negotiates each link. It checks with EXPECT, so a setup failure is reported
// while the object is still fully built.
struct Chain {
    ComPtr<IGraphBuilder> graph;
    ComPtr<NumberSource> source;
    ComPtr<PassThrough> transform;
    ComPtr<Recorder> recorder;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IMediaSeeking> seeking;

    // source -> pass-through -> recorder
    explicit Chain(int64_t frames)
    {
        EXPECT_EQ(CreateFilterGraph(graph.put()), S_OK);
        source = make<NumberSource>(frames);
        transform = make<PassThrough>();
        recorder = make<Recorder>();
        EXPECT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(transform.get(), u"Transform"), S_OK);
        EXPECT_EQ(graph->AddFilter(recorder.get(), u"Recorder"), S_OK);
        EXPECT_EQ(graph->Connect(pinOf(source.get(), 0).get(), pinOf(transform.get(), 0).get()), S_OK);
        EXPECT_EQ(graph->Connect(pinOf(transform.get(), 1).get(), pinOf(recorder.get(), 0).get()), S_OK);
        control = as<IMediaControl>(graph);
        events = as<IMediaEvent>(graph);
        seeking = as<IMediaSeeking>(graph);
    }
    // Stops the graph only when control was obtained; the call goes through bounded with a label,
    // like every other Stop in these tests.
    ~Chain()
    {
        if (control)
            bounded([&] { control->Stop(); }, "Stop");
    }
    // The source's first output pin; tests steer the stream through its fields (hold, holdFrom,
    // failAt) and read the quality notices it received.
    NumberPin& pin() { return *source->pins[0]; }
};

// Keeps only the frame numbers, in arrival order, so a delivery can be compared with a vector
// built by range.
std::vector<int64_t> framesOf(const std::vector<Received>& got)
{
    std::vector<int64_t> frames;
    for (const auto& r : got)
        frames.push_back(r.frame);
    return frames;
}

// Both ends are included, so range(0, 4) is {0, 1, 2, 3, 4}; from > to gives an empty vector.
std::vector<int64_t> range(int64_t from, int64_t to)
{
    std::vector<int64_t> v;
    for (int64_t i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST(MediaGraph, RunDeliversEveryFrameInOrderAndCompletesOnce)
{
    Chain c(20);
    ASSERT_EQ(c.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    // Taken after completion, so every sample of the run is in it.
    const auto got = c.recorder->snapshot();
    EXPECT_EQ(framesOf(got), range(0, 19));
    for (size_t i = 0; i < got.size(); ++i) {
        // Time stamps count from the run's start, so the sample at index 2 starts at 2 *
        // kFrameTime; only the first sample carries the discontinuity flag.
        EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * kFrameTime);
        EXPECT_EQ(got[i].discontinuity, i == 0) << i;
    }
    const auto ev = drainEvents(c.events.get());
    // Exactly one EC_COMPLETE is queued for the one recorder, and the recorder saw exactly one end
    // of stream.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.first == EC_COMPLETE; }), 1);
    EXPECT_EQ(c.recorder->eos, 1);

    bounded([&] { c.control->Stop(); }, "Stop");
    // One start and one stop on the transform means the run streamed through it only once.
    EXPECT_EQ(c.transform->starts.load(), 1);
    EXPECT_EQ(c.transform->stops.load(), 1);
    // Completion belongs to a run.
    EXPECT_EQ(c.events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
}

TEST(MediaGraph, PauseCuesTheFirstFrameAndRunRendersFromIt)
{
    Chain c(50);
    // Holding the source keeps the first frame from reaching the recorder, so the pause cannot
    // finish yet.
    c.pin().hold = true;
    ASSERT_EQ(c.control->Pause(), S_OK);
    OAFilterState state = -1;
    // A zero timeout reports the unfinished transition as VFW_S_STATE_INTERMEDIATE, while the
    // state already reads Paused.
    EXPECT_EQ(c.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    // Releasing the hold lets frame 0 arrive and the pause complete within kWaitMs.
    c.pin().hold = false;
    EXPECT_EQ(c.control->GetState(kWaitMs, &state), S_OK);
    EXPECT_TRUE(c.recorder->snapshot().empty()); // cued, not rendered

    ASSERT_EQ(c.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(framesOf(c.recorder->snapshot()), range(0, 49));
}

TEST(MediaGraph, StopInTheMiddleOfAStreamReturnsAndRunsAgain)
{
    // A million frames keeps the stream from ending during the test, so each Stop lands
    // mid-stream.
    Chain c(1000000);
    for (int round = 0; round < 3; ++round) {
        // Emptied each round, so waitSamples waits for samples of this run only.
        c.recorder->clear();
        ASSERT_EQ(c.control->Run(), S_OK);
        ASSERT_TRUE(c.recorder->waitSamples(5));
        bounded([&] { EXPECT_EQ(c.control->Stop(), S_OK); }, "Stop while streaming");
    }
    // Pausing from a run and stopping while paused with a cued sample.
    ASSERT_EQ(c.control->Run(), S_OK);
    ASSERT_TRUE(c.recorder->waitSamples(3));
    ASSERT_EQ(c.control->Pause(), S_OK);
    OAFilterState state;
    EXPECT_EQ(c.control->GetState(kWaitMs, &state), S_OK);
    bounded([&] { EXPECT_EQ(c.control->Stop(), S_OK); }, "Stop while paused");
}

TEST(MediaGraph, FailingSourceAbortsWithItsHresult)
{
    Chain c(20);
    // Frames 0 to 4 are delivered, then the source fails with E_FAIL.
    c.pin().failAt = 5;
    ASSERT_EQ(c.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    bool found = false;
    // found follows the last EC_ERRORABORT in the queue and is true only if that event carries
    // E_FAIL.
    for (auto& [ev, param] : drainEvents(c.events.get()))
        if (ev == EC_ERRORABORT)
            found = param == E_FAIL;
    EXPECT_TRUE(found);
    // End of stream still reaches the recorder after the abort; waiting for it makes the snapshot
    // complete.
    ASSERT_TRUE(c.recorder->waitEos());
    EXPECT_EQ(framesOf(c.recorder->snapshot()), range(0, 4));
}

TEST(MediaGraph, StopWhenReadyEndsOnAnAbortRaisedWhilePausing)
{
    // Nothing will be cued: the source holds its frames and the transform has given up. An abort
    // that comes before the graph starts waiting must still end the wait.
    Chain c(20);
    c.pin().hold = true;
    c.transform->abortOnPause = true;
    // The result is not checked: the test is that the call returns and leaves the graph stopped.
    bounded([&] { c.control->StopWhenReady(); }, "StopWhenReady after an abort");
    OAFilterState state = -1;
    EXPECT_EQ(c.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST(MediaGraph, SkippedSamplesMarkTheGapAndReportAQualityChangeOnce)
{
    Chain c(12);
    // Frames 4, 5 and 9 are dropped in the transform, which leaves two gaps.
    c.transform->skip = {4, 5, 9};
    ASSERT_EQ(c.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(kWaitMs, &code), S_OK);
    const auto got = c.recorder->snapshot();
    EXPECT_EQ(framesOf(got), (std::vector<int64_t>{0, 1, 2, 3, 6, 7, 8, 10, 11}));
    for (const auto& r : got)
        EXPECT_EQ(r.discontinuity, r.frame == 0 || r.frame == 6 || r.frame == 10) << r.frame;
    const auto ev = drainEvents(c.events.get());
    // Two gaps, but only one EC_QUALITY_CHANGE is queued.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.first == EC_QUALITY_CHANGE; }), 1);
}

TEST(MediaGraph, QualityNoticesTravelUpstreamThroughTheTransform)
{
    Chain c(10);
    // The recorder sends one notice at frame 3 with lateness 1234; the source pin must receive
    // that same notice, passed on by the transform.
    c.recorder->noticeAt = 3;
    c.recorder->noticeLate = 1234;
    ASSERT_EQ(c.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(c.events->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(c.pin().notices.load(), 1);
    EXPECT_EQ(c.pin().lateness.load(), 1234);
}

TEST(MediaGraph, SeekWhileRunningFlushesAndRestartsTheTimeStamps)
{
    Chain c(1000);
    ASSERT_EQ(c.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    // Parks the stream so it is still running, not ended, when the seek comes in.
    c.pin().holdFrom = 5; // parks the stream well before its end
    ASSERT_EQ(c.control->Run(), S_OK);
    ASSERT_TRUE(c.recorder->waitSamples(3));
    LONGLONG target = 990;
    bounded([&] { EXPECT_EQ(c.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK); },
            "SetPositions while running");
    // Lifts the hold so the stream runs on from 990 to the end.
    c.pin().holdFrom = INT64_MAX;
    LONG code = 0;
    // Completion counts again after the seek: the graph still ends.
    ASSERT_EQ(c.events->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    const auto got = c.recorder->snapshot();
    // Only the samples from frame 990 on belong to the new segment: the first starts at time 0
    // again and is flagged as a discontinuity.
    auto at = std::find_if(got.begin(), got.end(), [](const Received& r) { return r.frame == 990; });
    ASSERT_NE(at, got.end());
    EXPECT_EQ(at->start, 0);
    EXPECT_TRUE(at->discontinuity);
    std::vector<int64_t> after;
    for (auto it = at; it != got.end(); ++it)
        after.push_back(it->frame);
    EXPECT_EQ(after, range(990, 999));
    EXPECT_GE(c.recorder->flushes, 1);
    // segments is read under the recorder's lock; its last entry is the new segment's start in
    // media time, 990 * kFrameTime.
    std::lock_guard guard(c.recorder->lock);
    EXPECT_EQ(c.recorder->segments.back(), 990 * kFrameTime);
}

TEST(MediaGraph, FramePositionsReachSourcesThatOnlyKnowMediaTime)
{
    // A video source that seeks in frames and a sound-like source that only knows media time:
    // the graph converts the frame position for the second.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    auto video = make<NumberSource>(40);
    // Created with an audio PCM pin type; the test treats it as a source that seeks only in media
    // time.
    auto sound = make<NumberSource>(40, std::vector<MediaPinType>{{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, false);
    auto r0 = make<Recorder>(), r1 = make<Recorder>();
    graph->AddFilter(video.get(), u"Video");
    graph->AddFilter(sound.get(), u"Sound");
    graph->AddFilter(r0.get(), u"R0");
    graph->AddFilter(r1.get(), u"R1");
    ASSERT_EQ(graph->Connect(pinOf(video.get(), 0).get(), pinOf(r0.get(), 0).get()), S_OK);
    ASSERT_EQ(graph->Connect(pinOf(sound.get(), 0).get(), pinOf(r1.get(), 0).get()), S_OK);
    auto seeking = as<IMediaSeeking>(graph);
    // Refused because neither source accepts byte positions.
    EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG); // nobody takes bytes
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 40);
    LONGLONG frames = 30;
    // Frame 30 reaches the media-time source as 30 * kFrameTime, which is why both recorders get
    // frames 30 to 39.
    ASSERT_EQ(seeking->SetPositions(&frames, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    LONGLONG mediaTime = 0;
    EXPECT_EQ(seeking->ConvertTimeFormat(&mediaTime, &TIME_FORMAT_MEDIA_TIME, 30, nullptr), S_OK);
    EXPECT_EQ(mediaTime, 30 * kFrameTime);
    auto control = as<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(as<IMediaEvent>(graph)->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(framesOf(r0->snapshot()), range(30, 39));
    EXPECT_EQ(framesOf(r1->snapshot()), range(30, 39));
    bounded([&] { control->Stop(); }, "Stop");
}

TEST(MediaGraph, CompletionWaitsForEveryRenderer)
{
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    // Three frames on one branch and 200 on the other: the early end of stream from R0 must not
    // complete the graph.
    auto shortSource = make<NumberSource>(3), longSource = make<NumberSource>(200);
    auto r0 = make<Recorder>(), r1 = make<Recorder>();
    graph->AddFilter(shortSource.get(), u"A");
    graph->AddFilter(longSource.get(), u"B");
    graph->AddFilter(r0.get(), u"R0");
    graph->AddFilter(r1.get(), u"R1");
    ASSERT_EQ(graph->Connect(pinOf(shortSource.get(), 0).get(), pinOf(r0.get(), 0).get()), S_OK);
    ASSERT_EQ(graph->Connect(pinOf(longSource.get(), 0).get(), pinOf(r1.get(), 0).get()), S_OK);
    auto control = as<IMediaControl>(graph);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(as<IMediaEvent>(graph)->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(r1->snapshot().size(), 200u);
    EXPECT_EQ(r1->eos, 1);
    bounded([&] { control->Stop(); }, "Stop");
}

TEST(MediaGraph, RunningPositionIsHowFarTheSlowestStreamGot)
{
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    auto a = make<NumberSource>(100), b = make<NumberSource>(100);
    auto r0 = make<Recorder>(), r1 = make<Recorder>();
    graph->AddFilter(a.get(), u"A");
    graph->AddFilter(b.get(), u"B");
    graph->AddFilter(r0.get(), u"R0");
    graph->AddFilter(r1.get(), u"R1");
    ASSERT_EQ(graph->Connect(pinOf(a.get(), 0).get(), pinOf(r0.get(), 0).get()), S_OK);
    ASSERT_EQ(graph->Connect(pinOf(b.get(), 0).get(), pinOf(r1.get(), 0).get()), S_OK);
    auto seeking = as<IMediaSeeking>(graph);
    auto control = as<IMediaControl>(graph);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    // Both streams start at frame 10, the position read back before the run.
    LONGLONG start = 10;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    const auto current = [&] {
        LONGLONG at = -1;
        EXPECT_EQ(seeking->GetCurrentPosition(&at), S_OK);
        return at;
    };
    // The sources stop before these frames until let go, so a position can only wait, not pass.
    const auto becomes = [&](LONGLONG expected) {
        // Polls once a millisecond for up to kWaitMs tries and returns the last reading, so a
        // value that never matches shows in the failure.
        for (int i = 0; i < kWaitMs && current() != expected; ++i)
            ql::sleepMs(1);
        return current();
    };
    EXPECT_EQ(current(), 10);
    // Stream A stops before frame 30 and B before 50, so A is the slower one, at frame 29.
    a->pins[0]->holdFrom = 30;
    b->pins[0]->holdFrom = 50;
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(becomes(29), 29) << "the last frame the slower stream rendered";
    LONGLONG both[2] = {-1, -1};
    ASSERT_EQ(seeking->GetPositions(&both[0], &both[1]), S_OK);
    EXPECT_EQ(both[0], 29);
    // No stop was set, so the stop position is the full duration of 100 frames.
    EXPECT_EQ(both[1], 100);
    // Once A ends, the position moves to 49, B's last frame: an ended stream no longer holds it
    // back.
    a->pins[0]->holdFrom = INT64_MAX;
    ASSERT_TRUE(r0->waitEos());
    EXPECT_EQ(becomes(49), 49) << "an ended stream waits for the other";
    b->pins[0]->holdFrom = INT64_MAX;
    LONG code = 0;
    ASSERT_EQ(as<IMediaEvent>(graph)->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(becomes(100), 100) << "all ended: the stop position";
    bounded([&] { control->Stop(); }, "Stop");
    // After Stop the position falls back to 10, the start the sources keep.
    EXPECT_EQ(current(), 10) << "stopped: the start the sources keep";
}

TEST(MediaGraph, EventQueueHandleAndTimeouts)
{
    Chain c(2);
    ql::Event* handle = nullptr;
    ASSERT_EQ(c.events->GetEventHandle(&handle), S_OK);
    // The handle is signalled only while an event is queued; with nothing queued, a 10 ms GetEvent
    // returns E_ABORT.
    EXPECT_FALSE(handle->isSet());
    LONG code;
    LONG_PTR p1, p2;
    EXPECT_EQ(c.events->GetEvent(&code, &p1, &p2, 10), E_ABORT);
    ASSERT_EQ(c.control->Run(), S_OK);
    // Two frames end quickly; the handle becomes signalled when EC_COMPLETE is queued.
    EXPECT_EQ(handle->wait(kWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(c.events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Taking the only event empties the queue and clears the handle.
    EXPECT_FALSE(handle->isSet());
}

TEST(MediaGraph, MembershipNamesAndDisconnection)
{
    Chain c(2);
    auto other = make<Recorder>();
    // The name is already taken, so the new recorder is added as "Recorder 1" with a success code
    // that reports the duplicate.
    EXPECT_EQ(c.graph->AddFilter(other.get(), u"Recorder"), VFW_S_DUPLICATE_NAME);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(c.graph->FindFilterByName(u"Recorder 1", found.put()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(other.get()));
    EXPECT_EQ(c.graph->FindFilterByName(u"Nobody", found.put()), VFW_E_NOT_FOUND);

    // A pin of a filter outside the graph cannot be connected through it.
    auto stranger = make<Recorder>();
    EXPECT_EQ(c.graph->ConnectDirect(pinOf(c.transform.get(), 1).get(), pinOf(stranger.get(), 0).get(), nullptr),
              VFW_E_NOT_IN_GRAPH);

    // While the graph is paused, adding and removing filters are both refused with
    // VFW_E_NOT_STOPPED.
    ASSERT_EQ(c.control->Pause(), S_OK);
    EXPECT_EQ(c.graph->AddFilter(stranger.get(), nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(c.graph->RemoveFilter(c.transform.get()), VFW_E_NOT_STOPPED);
    bounded([&] { c.control->Stop(); }, "Stop");

    // Removing a filter disconnects both sides of its pins.
    ASSERT_EQ(c.graph->RemoveFilter(c.transform.get()), S_OK);
    ComPtr<IPin> peer;
    EXPECT_EQ(pinOf(c.source.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pinOf(c.recorder.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    // A removed filter reports no graph.
    FILTER_INFO info{};
    c.transform->QueryFilterInfo(&info);
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST(MediaGraph, ReleasingARunningGraphStopsAndFreesItsFilters)
{
    // Both filters are created outside the graph's scope, so they can still be inspected after the
    // graph is released.
    auto source = make<NumberSource>(1000000);
    auto recorder = make<Recorder>();
    {
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
        graph->AddFilter(source.get(), nullptr);
        graph->AddFilter(recorder.get(), nullptr);
        ASSERT_EQ(graph->Connect(pinOf(source.get(), 0).get(), pinOf(recorder.get(), 0).get()), S_OK);
        ASSERT_EQ(as<IMediaControl>(graph)->Run(), S_OK);
        ASSERT_TRUE(recorder->waitSamples(2));
        // Drops the test's graph reference while the graph is streaming; afterwards the source
        // must be stopped and its pin disconnected.
        bounded([&] { graph.reset(); }, "releasing the graph");
    }
    EXPECT_TRUE(source->IsStopped());
    ComPtr<IPin> peer;
    EXPECT_EQ(pinOf(source.get(), 0)->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}
