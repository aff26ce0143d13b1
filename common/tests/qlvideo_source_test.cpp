// The ".qlvideo" source filter on a three-track recording whose ring has wrapped: media types,
// pause, run, seeks while running, time formats, quality skips, failed reads, cueing for grabbers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "common/qlvideo_source.h"
#include "platform/media/graph.h"
#include "platform/text/encoding.h"
#include "testsupport/qlvideo_fixture.h"
#include "testsupport/tempfolder.h"

using namespace ql::media;
using ql::ComPtr;
using qltest::QlvFixture;
using qltest::QlvTrack;

namespace {

// Builds a thirty-frame, three-track recording in a temporary folder before each test and drives
// the source filter over it, either directly, inside a graph of per-track recorders, or behind
// sample grabbers. Each recorder decodes the frame number stamped into a sample's bytes and keeps
// it with the sample's time stamps under its own mutex. The test thread waits on that mutex and
// condition variable, and streaming threads fill them. Calls that could hang run through bounded,
// so a deadlock ends the process instead of stalling the suite. TearDown stops any graph a test
// left running.
constexpr int kWaitMs = 5000;
constexpr int64_t kFrames = 30;
// In 100 ns reference-time units, so one frame lasts 10 ms and the stream runs at 100 frames per
// second.
constexpr int64_t kDuration = 100000; // 10 ms per frame
const GUID kQlb8 = fourccSubtype(MAKEFOURCC('Q', 'L', 'B', '8'));

std::array<uint8_t, 16> bytesOf(const GUID& g) { return ql::guidToBytes(g); }

// Three tracks (8-bit grey, top-down 24-bit, Bayer) and a ring of 8 that wrapped (frame 0 in
// slot 5) before 22 frames after the trigger.
QlvFixture recording()
{
    // Frames 0 to 7 are the pre-trigger ring, held in slots 5, 6, 7, 0, 1, 2, 3, 4 in that order,
    // so frame 0 is not at the start of the data.
    QlvFixture f;
    f.frameCount = kFrames;
    f.frameDuration = kDuration;
    f.preTriggerFrames = 8;
    f.ringSize = 8;
    f.ringStart = 5;
    // Each track lists name, image bytes, width, height, bit depth and subtype: grey is 8 by 4 at
    // 8 bits, so 32 bytes; colour is 8 by 3 at 24 bits, so 72 bytes, and its negative height means
    // top-down; the third track is 10 by 4 at 8 bits, so 40 bytes, and has no name.
    f.tracks = {
        QlvTrack{u"Grey", 32, 8, 4, 8, bytesOf(MEDIASUBTYPE_RGB8)},
        QlvTrack{u"Colour", 72, 8, -3, 24, bytesOf(MEDIASUBTYPE_RGB24)},
        QlvTrack{u"", 40, 10, 4, 8, bytesOf(kQlb8)},
    };
    return f;
}

// Runs the work on its own thread and waits at most kWaitMs. On timeout the process exits at once,
// because destroying the future from std::async would block on the hung thread forever.
void bounded(const std::function<void()>& work, const char* what)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::fprintf(stderr, "%s did not return: deadlock\n", what);
        // _Exit skips destructors and atexit handlers, which could themselves wait on the stuck
        // graph.
        std::_Exit(1);
    }
    done.get();
}

// One delivered sample as a recorder saw it. start is the sample's reference time, mediaStart its
// media time and discontinuity its discontinuity flag.
struct Got {
    int64_t frame; // decoded from the track's bytes
    REFERENCE_TIME start;
    LONGLONG mediaStart;
    bool discontinuity;
};

// Records what arrives (on arrival, so a cued sample counts) for one track. May hold samples
// at a gate, and may send a quality notice upstream when a chosen frame arrives.
class TrackRecorder : public CBaseRenderer {
public:
    // The track index picks which track's stamp decodeFrame reads from the sample bytes. It must
    // match the source pin this recorder is connected to.
    explicit TrackRecorder(uint32_t track) : CBaseRenderer(GUID_NULL, u"Recorder", nullptr, nullptr), m_track(track) {}

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    // Logs the sample before handing it to the base renderer, whose Receive can block in the
    // paused state. A sample delivered while pausing is therefore recorded even though it is never
    // rendered.
    HRESULT Receive(IMediaSample* s) override
    {
        BYTE* data = nullptr;
        s->GetPointer(&data);
        REFERENCE_TIME a = 0, b = 0;
        s->GetTime(&a, &b);
        LONGLONG m1 = -1, m2 = -1;
        s->GetMediaTime(&m1, &m2);
        const int64_t frame = qltest::decodeFrame(data, size_t(s->GetActualDataLength()), m_track);
        {
            std::unique_lock guard(lock);
            got.push_back({frame, a, m1, s->IsDiscontinuity() == S_OK});
            cv.notify_all();
            // Holds only the gated frame. The wait ends when open() clears gated, when BeginFlush
            // sets flushing, or after kWaitMs. Without the flushing check, a seek would deadlock
            // waiting for this streaming thread to let go.
            if (frame == gateAt)
                cv.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return !gated || flushing; });
        }
        if (frame == noticeAt) {
            // Cleared before sending so the notice goes out once, even if the same frame number
            // arrives again later.
            noticeAt = -1;
            Quality q{Famine, 500, noticeLate, a};
            // PassNotify forwards the quality message to the connected output pin, so the source
            // receives it on this streaming thread while it is delivering.
            static_cast<CBaseInputPin*>(GetPin(0))->PassNotify(q);
        }
        return CBaseRenderer::Receive(s);
    }
    HRESULT EndOfStream() override
    {
        {
            std::lock_guard guard(lock);
            ++eos;
            cv.notify_all();
        }
        return CBaseRenderer::EndOfStream();
    }
    HRESULT BeginFlush() override
    {
        {
            std::lock_guard guard(lock);
            ++flushes;
            flushing = true;
            // Marks where post-seek samples begin in got. Samples already in flight may still be
            // appended after this index.
            afterFlush = got.size();
            cv.notify_all();
        }
        return CBaseRenderer::BeginFlush();
    }
    HRESULT EndFlush() override
    {
        {
            std::lock_guard guard(lock);
            flushing = false;
        }
        return CBaseRenderer::EndFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) override
    {
        std::lock_guard guard(lock);
        segments.push_back(start);
        return S_OK;
    }
    // Returns false if fewer than the given number of samples arrived within kWaitMs.
    bool waitFor(size_t samples)
    {
        std::unique_lock guard(lock);
        return cv.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return got.size() >= samples; });
    }
    void open()
    {
        std::lock_guard guard(lock);
        gated = false;
        cv.notify_all();
    }

    std::mutex lock;
    std::condition_variable cv;
    std::vector<Got> got;
    std::vector<REFERENCE_TIME> segments;
    // Index into got at the most recent BeginFlush.
    size_t afterFlush = 0;
    int eos = 0;
    int flushes = 0;
    bool flushing = false;
    bool gated = true;
    // Frame number whose delivery is held until open() or a flush. -1 holds nothing, since no
    // decoded frame is negative.
    int64_t gateAt = -1;
    // Atomic because the test thread sets it while a streaming thread may already be reading it.
    std::atomic<int64_t> noticeAt{-1};
    REFERENCE_TIME noticeLate = 0;

private:
    uint32_t m_track;
};

// Returns the n-th pin, or an empty pointer when n is past the last pin. adopt keeps the reference
// that Next already added, so no extra AddRef is made.
ComPtr<IPin> pinOf(IBaseFilter* f, int n)
{
    ComPtr<IEnumPins> e;
    f->EnumPins(e.put());
    e->Skip(ULONG(n));
    IPin* p = nullptr;
    ULONG got = 0;
    if (e->Next(1, &p, &got) != S_OK)
        return {};
    return ComPtr<IPin>::adopt(p);
}

template <class I, class T>
ComPtr<I> as(const ComPtr<T>& p)
{
    ComPtr<I> out;
    p.as(&out);
    return out;
}

class QlVideoSourceTest : public ::testing::Test {
protected:
    // Writes a fresh recording for every test, because one test truncates the file.
    void SetUp() override { ASSERT_TRUE(recording().writeTo(m_path)); }
    void TearDown() override
    {
        // Bounded so a test that left a streaming thread stuck cannot hang teardown.
        if (control)
            bounded([&] { control->Stop(); }, "Stop");
    }

    ComPtr<cqlVideoSourceFilter> load()
    {
        // Starts as a failure code, so a constructor that never writes hr fails the check.
        HRESULT hr = E_FAIL;
        auto filter = ComPtr<cqlVideoSourceFilter>::adopt(new cqlVideoSourceFilter(path().c_str(), &hr));
        EXPECT_EQ(hr, S_OK);
        return filter;
    }

    // source -> one recorder per track
    void buildGraph()
    {
        ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
        source = load();
        ASSERT_EQ(graph->AddFilter(source.get(), path().c_str()), S_OK);
        for (uint32_t t = 0; t < 3; ++t) {
            recorders.push_back(ql::makeObject<TrackRecorder>(t));
            // Filter names R0, R1 and R2, one per track.
            const char16_t name[] = {u'R', char16_t(u'0' + t), 0};
            ASSERT_EQ(graph->AddFilter(recorders.back().get(), name), S_OK);
            // Recorder t is connected to source pin t, which is what makes its track index right
            // for decoding.
            ASSERT_EQ(graph->Connect(pinOf(source.get(), int(t)).get(), pinOf(recorders.back().get(), 0).get()), S_OK);
        }
        control = as<IMediaControl>(graph);
        events = as<IMediaEvent>(graph);
        seeking = as<IMediaSeeking>(graph);
    }

    ComPtr<IMediaSeeking> pinSeeking(int n) { return as<IMediaSeeking>(pinOf(source.get(), n)); }

    std::u16string path() const { return ql::utf8ToUtf16(m_path); }

    qltest::TempFolder m_temp{"qlvsource"};
    std::string m_path = m_temp.file("movie.qlvideo");
    ComPtr<IGraphBuilder> graph;
    ComPtr<cqlVideoSourceFilter> source;
    std::vector<ComPtr<TrackRecorder>> recorders;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ComPtr<IMediaSeeking> seeking;
};

// Frame numbers from index from onwards, used to compare arrivals after a flush.
std::vector<int64_t> framesOf(const std::vector<Got>& got, size_t from = 0)
{
    std::vector<int64_t> v;
    for (size_t i = from; i < got.size(); ++i)
        v.push_back(got[i].frame);
    return v;
}

// Inclusive at both ends: range(10, 29) has 20 entries.
std::vector<int64_t> range(int64_t from, int64_t to)
{
    std::vector<int64_t> v;
    for (int64_t i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST_F(QlVideoSourceTest, PinsAndMediaTypesFollowTheTracks)
{
    auto f = load();
    ASSERT_EQ(f->GetPinCount(), 3);
    // The unnamed third track gets a generated pin name that carries its index.
    const char16_t* names[] = {u"Grey", u"Colour", u"Video Track 02"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::u16string(f->GetPin(i)->Name()), names[i]);
    EXPECT_EQ(f->GetPin(3), nullptr);
    EXPECT_EQ(f->GetPin(-1), nullptr);

    struct Row {
        int pin;
        GUID subtype;
        ULONG formatBytes;
        LONG width, height;
        WORD bits;
        DWORD compression;
        DWORD imageBytes;
    };
    // The grey format block is larger than the 88-byte header-only blocks because it carries a
    // palette. The third track declares its own FOURCC as biCompression, and the two RGB tracks
    // use BI_RGB.
    const Row rows[] = {
        {0, MEDIASUBTYPE_RGB8, 1128, 8, 4, 8, BI_RGB, 32},
        {1, MEDIASUBTYPE_RGB24, 88, 8, -3, 24, BI_RGB, 72},
        {2, kQlb8, 88, 10, 4, 8, MAKEFOURCC('Q', 'L', 'B', '8'), 40},
    };
    for (const Row& r : rows) {
        CMediaType mt;
        ASSERT_EQ(f->GetPin(r.pin)->GetMediaType(0, &mt), S_OK);
        EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
        EXPECT_EQ(mt.subtype, r.subtype);
        EXPECT_TRUE(mt.IsFixedSize());
        EXPECT_EQ(mt.lSampleSize, 1u);
        ASSERT_EQ(mt.cbFormat, r.formatBytes) << r.pin;
        const VIDEOINFOHEADER* vih = videoInfo(mt);
        ASSERT_NE(vih, nullptr);
        EXPECT_EQ(vih->AvgTimePerFrame, kDuration);
        // The bit rate is frames per second times image bits: for grey, 100 × 32 × 8 = 25600.
        EXPECT_EQ(vih->dwBitRate, DWORD(100 * r.imageBytes * 8));
        EXPECT_EQ(vih->bmiHeader.biSize, 40u);
        EXPECT_EQ(vih->bmiHeader.biWidth, r.width);
        EXPECT_EQ(vih->bmiHeader.biHeight, r.height);
        EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
        EXPECT_EQ(vih->bmiHeader.biBitCount, r.bits);
        EXPECT_EQ(vih->bmiHeader.biCompression, r.compression);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, r.imageBytes);
        EXPECT_EQ(f->GetPin(r.pin)->CheckMediaType(&mt), S_OK);
        EXPECT_EQ(f->GetPin(r.pin)->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(f->GetPin(r.pin)->GetMediaType(-1, &mt), E_INVALIDARG);
    }
    CMediaType grey;
    f->GetPin(0)->GetMediaType(0, &grey);
    const VIDEOINFO* vi = reinterpret_cast<const VIDEOINFO*>(grey.Format());
    // The expected palette is a grey ramp: entry k has red, green and blue equal to k.
    for (int k : {0, 1, 128, 255}) {
        EXPECT_EQ(vi->bmiColors[k].rgbBlue, k);
        EXPECT_EQ(vi->bmiColors[k].rgbGreen, k);
        EXPECT_EQ(vi->bmiColors[k].rgbRed, k);
        EXPECT_EQ(vi->bmiColors[k].rgbReserved, 0);
    }
    // Another size or subtype is refused.
    CMediaType other = grey;
    // Only the orientation changes, so the pin's type check compares the height sign as well as
    // size.
    reinterpret_cast<VIDEOINFOHEADER*>(other.Format())->bmiHeader.biHeight = -4;
    EXPECT_EQ(f->GetPin(0)->CheckMediaType(&other), VFW_E_NO_ACCEPTABLE_TYPES);
    other = grey;
    other.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(f->GetPin(0)->CheckMediaType(&other), VFW_E_NO_ACCEPTABLE_TYPES);

    OLECHAR* name = nullptr;
    ASSERT_EQ(f->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), path());
    CoTaskMemFree(name);
}

TEST_F(QlVideoSourceTest, LoadResults)
{
    // No file: no reader, no pins, until Load.
    HRESULT hr = E_FAIL;
    // Made with no file: the filter exists but has no reader or pins until IFileSourceFilter::Load
    // gives it one.
    ComPtr<cqlVideoSourceFilter> empty = ComPtr<cqlVideoSourceFilter>::adopt(cqlVideoSourceFilter::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(empty->GetPinCount(), 0);
    OLECHAR* name = nullptr;
    EXPECT_EQ(empty->GetCurFile(&name, nullptr), E_FAIL);
    EXPECT_EQ(as<IFileSourceFilter>(empty)->Load(path().c_str(), nullptr), S_OK);
    EXPECT_EQ(empty->GetPinCount(), 3);

    // Not a container.
    ASSERT_TRUE(qltest::writeBytes(m_temp.file("bad.qlvideo"), std::vector<uint8_t>(4096, 7)));
    ComPtr<cqlVideoSourceFilter> bad =
        ComPtr<cqlVideoSourceFilter>::adopt(new cqlVideoSourceFilter(ql::utf8ToUtf16(m_temp.file("bad.qlvideo")).c_str(), &hr));
    // A file of filler bytes makes construction report E_UNEXPECTED and expose no pins.
    EXPECT_EQ(hr, E_UNEXPECTED);
    EXPECT_EQ(bad->GetPinCount(), 0);

    // A path of 260 units or more: loaded, cut to 259, and said so.
    std::string folder = m_temp.path() + "/" + std::string(200, 'd');
    std::filesystem::create_directories(folder);
    const std::string longPath = folder + "/" + std::string(80, 'f') + ".qlvideo";
    ASSERT_TRUE(recording().writeTo(longPath));
    ComPtr<cqlVideoSourceFilter> cut =
        ComPtr<cqlVideoSourceFilter>::adopt(new cqlVideoSourceFilter(ql::utf8ToUtf16(longPath).c_str(), &hr));
    // Loading still succeeds, with three pins, but both construction and GetCurFile report an
    // insufficient buffer, and the name they hold is the first 259 units.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cut->GetPinCount(), 3);
    ASSERT_EQ(cut->GetCurFile(&name, nullptr), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(name), ql::utf8ToUtf16(longPath).substr(0, 259));
    CoTaskMemFree(name);

    // AddqlVideoSource: the graph holds the filter under the path; a failure adds nothing.
    ComPtr<IGraphBuilder> g;
    ASSERT_EQ(CreateFilterGraph(g.put()), S_OK);
    EXPECT_EQ(AddqlVideoSource(ql::utf8ToUtf16(m_temp.file("bad.qlvideo")).c_str(), g.get()), nullptr);
    // The caller owns the returned enumerator and every pin it hands out, so each is released
    // below.
    IEnumPins* pins = AddqlVideoSource(path().c_str(), g.get());
    ASSERT_NE(pins, nullptr);
    IPin* got[4] = {};
    ULONG fetched = 0;
    pins->Next(4, got, &fetched);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i)
        got[i]->Release();
    pins->Release();
    ComPtr<IBaseFilter> byName;
    EXPECT_EQ(g->FindFilterByName(path().c_str(), byName.put()), S_OK);
}

TEST_F(QlVideoSourceTest, PauseDeliversFrameZeroOnEveryPinWithDiscontinuity)
{
    buildGraph();
    ASSERT_EQ(control->Pause(), S_OK);
    OAFilterState state;
    // GetState waits for the pause to complete, which needs every renderer to have received its
    // cued sample.
    ASSERT_EQ(control->GetState(kWaitMs, &state), S_OK);
    for (auto& r : recorders) {
        std::lock_guard guard(r->lock);
        ASSERT_EQ(r->got.size(), 1u);
        // Frame 0 comes from ring slot 5, so this also checks that the ring start is honoured.
        EXPECT_EQ(r->got[0].frame, 0); // from ring slot 5
        EXPECT_EQ(r->got[0].start, 0);
        EXPECT_EQ(r->got[0].mediaStart, 0);
        EXPECT_TRUE(r->got[0].discontinuity);
        ASSERT_EQ(r->segments.size(), 1u);
        EXPECT_EQ(r->segments[0], 0);
    }
}

TEST_F(QlVideoSourceTest, RunDeliversEveryFrameAndOneEndOfStreamPerPin)
{
    buildGraph();
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    for (auto& r : recorders) {
        std::lock_guard guard(r->lock);
        EXPECT_EQ(framesOf(r->got), range(0, kFrames - 1));
        for (size_t i = 0; i < r->got.size(); ++i) {
            // Frame i starts at i × 100000, media time is the frame index, and only the first
            // sample is flagged as a discontinuity.
            EXPECT_EQ(r->got[i].start, REFERENCE_TIME(i) * kDuration);
            EXPECT_EQ(r->got[i].mediaStart, LONGLONG(i));
            EXPECT_EQ(r->got[i].discontinuity, i == 0);
        }
        EXPECT_EQ(r->eos, 1);
    }
    auto s = pinSeeking(0);
    // After a full run, the frame-format position reports the last frame, 29, not one past it.
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG at = -1;
    EXPECT_EQ(s->GetCurrentPosition(&at), S_OK);
    EXPECT_EQ(at, kFrames - 1);
}

TEST_F(QlVideoSourceTest, SeekWhileRunningFlushesAndRestartsTheTimeStamps)
{
    buildGraph();
    // Track 0 stops at frame 3 on its streaming thread, so the seek below comes while delivery is
    // in progress.
    recorders[0]->gateAt = 3; // holds the stream so that the seek lands in the middle
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // Frames 0 to 3 have reached track 0, and frame 3 is now held at the gate.
    ASSERT_TRUE(recorders[0]->waitFor(4));
    LONGLONG at = 10;
    // The seek has to flush through the held sample. bounded catches a flush that waits forever on
    // the gate.
    bounded([&] { EXPECT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK); },
            "SetPositions while running");
    // Lets go of the gated sample if the flush had not already done so.
    recorders[0]->open();
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(kWaitMs, &code), S_OK);
    for (auto& r : recorders) {
        std::lock_guard guard(r->lock);
        EXPECT_EQ(r->flushes, 1);
        ASSERT_GE(r->segments.size(), 2u);
        // In frame format, position 10 gives a segment start of 10 × 100000 = 1000000.
        EXPECT_EQ(r->segments.back(), 10 * kDuration);
        // What arrived after the flush: frames 10 onwards, time stamps from 0 again.
        auto after = framesOf(r->got, r->afterFlush);
        // Drops samples logged after BeginFlush that were read before the seek took effect.
        while (!after.empty() && after.front() != 10)
            after.erase(after.begin()); // a sample taken before the flush reached the queue
        EXPECT_EQ(after, range(10, kFrames - 1));
        const size_t first = r->got.size() - after.size();
        // Time stamps restart at 0 in the new segment, even though the frame numbers continue from
        // 10.
        EXPECT_EQ(r->got[first].start, 0);
        EXPECT_TRUE(r->got[first].discontinuity);
        EXPECT_EQ(r->got[first + 1].start, kDuration);
    }
}

TEST_F(QlVideoSourceTest, TimeFormatsConversionsAndClampedPositions)
{
    buildGraph();
    auto s = pinSeeking(1);
    GUID format{};
    s->GetTimeFormat(&format);
    // Pins start in media time, even though frames are the preferred format.
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(s->QueryPreferredFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_FRAME);
    EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
    DWORD caps = 0;
    s->GetCapabilities(&caps);
    EXPECT_EQ(caps, 0x3Fu);
    caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards;
    // Only part of the requested set is supported, so S_FALSE; with none supported, E_FAIL.
    EXPECT_EQ(s->CheckCapabilities(&caps), S_FALSE);
    caps = AM_SEEKING_CanPlayBackwards;
    EXPECT_EQ(s->CheckCapabilities(&caps), E_FAIL);
    double rate = 0;
    // Rate changes are refused even for the current rate of 1.0.
    EXPECT_EQ(s->SetRate(1.0), E_NOTIMPL);
    EXPECT_EQ(s->SetRate(2.0), E_NOTIMPL);
    EXPECT_EQ(s->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    LONGLONG preroll = 0;
    EXPECT_EQ(s->GetPreroll(&preroll), E_NOTIMPL);

    LONGLONG v = 0;
    EXPECT_EQ(s->GetDuration(&v), S_OK);
    EXPECT_EQ(v, kFrames * kDuration);
    // 399999 units is just short of frame 4, so the result truncates to 3.
    EXPECT_EQ(s->ConvertTimeFormat(&v, &TIME_FORMAT_FRAME, 3 * kDuration + kDuration - 1, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(v, 3); // truncated
    EXPECT_EQ(s->ConvertTimeFormat(&v, &TIME_FORMAT_MEDIA_TIME, 4, &TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(v, 4 * kDuration);
    EXPECT_EQ(s->ConvertTimeFormat(&v, &TIME_FORMAT_FRAME, 4, &TIME_FORMAT_BYTE), E_INVALIDARG);
    // A caller's frame numbers at the ends of the range give times held there, not wrapped.
    EXPECT_EQ(s->ConvertTimeFormat(&v, &TIME_FORMAT_MEDIA_TIME, INT64_MAX / 2, &TIME_FORMAT_FRAME), S_OK);
    // INT64_MAX / 2 frames × 100000 overflows, so the result saturates at INT64_MAX. The next call
    // saturates at INT64_MIN in the same way.
    EXPECT_EQ(v, INT64_MAX);
    EXPECT_EQ(s->ConvertTimeFormat(&v, &TIME_FORMAT_MEDIA_TIME, INT64_MIN + 1, &TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(v, INT64_MIN);

    ASSERT_EQ(control->Run(), S_OK);
    // Time formats can change only while stopped.
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), VFW_E_WRONG_STATE);
    bounded([&] { control->Stop(); }, "Stop");
    ASSERT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);

    // Every position lands inside the recording.
    struct Row {
        LONGLONG current;
        DWORD currentFlags;
        LONGLONG stop;
        DWORD stopFlags;
        LONGLONG wantCurrent, wantStop;
    };
    // Row two is relative to the previous 12 and 20, giving 15 and 18. In row three the
    // incremental stop is added to the new current position, 1 + 5 = 6. Rows four and five clamp
    // to the range 0 to 29. Row six moves current from 0 by -100, clamps it to 0, and leaves stop
    // as it was.
    const Row rows[] = {
        {12, AM_SEEKING_AbsolutePositioning, 20, AM_SEEKING_AbsolutePositioning, 12, 20},
        {3, AM_SEEKING_RelativePositioning, -2, AM_SEEKING_RelativePositioning, 15, 18},
        {1, AM_SEEKING_AbsolutePositioning, 5, AM_SEEKING_IncrementalPositioning, 1, 6},
        {1000, AM_SEEKING_AbsolutePositioning, 5000, AM_SEEKING_AbsolutePositioning, kFrames - 1, kFrames - 1},
        {-40, AM_SEEKING_AbsolutePositioning, -3, AM_SEEKING_AbsolutePositioning, 0, 0},
        {-100, AM_SEEKING_RelativePositioning, 0, AM_SEEKING_NoPositioning, 0, 0},
    };
    for (const Row& r : rows) {
        LONGLONG c = r.current, t = r.stop;
        ASSERT_EQ(s->SetPositions(&c, r.currentFlags, &t, r.stopFlags), S_OK);
        LONGLONG gc = -1, gt = -1;
        s->GetPositions(&gc, &gt);
        EXPECT_EQ(gc, r.wantCurrent) << r.current;
        EXPECT_EQ(gt, r.wantStop) << r.stop;
    }
    {
        // Offsets that would pass the end of the range from where the positions stand.
        LONGLONG c = 12, t = 20;
        ASSERT_EQ(s->SetPositions(&c, AM_SEEKING_AbsolutePositioning, &t, AM_SEEKING_AbsolutePositioning), S_OK);
        // 12 + INT64_MAX would overflow; the expected result is the last frame, not a wrapped
        // negative value.
        c = t = INT64_MAX;
        ASSERT_EQ(s->SetPositions(&c, AM_SEEKING_RelativePositioning, &t, AM_SEEKING_RelativePositioning), S_OK);
        LONGLONG gc = -1, gt = -1;
        s->GetPositions(&gc, &gt);
        EXPECT_EQ(gc, kFrames - 1);
        EXPECT_EQ(gt, kFrames - 1);
    }
    LONGLONG c = 7, t = 9;
    // Incremental positioning applies only to the stop position, so using it for current is an
    // invalid argument.
    EXPECT_EQ(s->SetPositions(&c, AM_SEEKING_IncrementalPositioning, &t, 0), E_INVALIDARG);
    EXPECT_EQ(s->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
    // ReturnTime writes the final positions back into c and t in media time, even though this
    // pin's format is frames.
    ASSERT_EQ(s->SetPositions(&c, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &t,
                              AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime),
              S_OK);
    EXPECT_EQ(c, 7 * kDuration); // written back in media time
    EXPECT_EQ(t, 9 * kDuration);
    EXPECT_EQ(s->GetDuration(&v), S_OK);
    // Duration in frames follows the selected range, counting both ends: 7 to 9 is 3.
    EXPECT_EQ(v, 3);
    // Another pin sees the filter's positions.
    auto s0 = pinSeeking(0);
    EXPECT_EQ(s0->GetCurrentPosition(&v), S_OK);
    EXPECT_EQ(v, 7 * kDuration);
}

TEST_F(QlVideoSourceTest, QualityNoticeSkipsAheadWithoutBlockingTheStream)
{
    // 100 ms late at 10 ms per frame: 10 frames.
    constexpr REFERENCE_TIME kLate = 1000000;
    {
        auto f = load();
        // Quality notices are tested on the unconnected filter first, where they move Position()
        // directly.
        auto qc = as<IQualityControl>(ComPtr<IPin>(f->GetPin(0)));
        ASSERT_TRUE(qc);
        EXPECT_EQ(qc->Notify(f.get(), Quality{Flood, 500, kLate, 0}), S_OK);
        EXPECT_EQ(qc->Notify(f.get(), Quality{Famine, 500, -kLate, 0}), S_OK);
        EXPECT_EQ(f->Position(), 0);
        // Only a Famine notice with a positive Late value skips, by Late / frame duration =
        // 1000000 / 100000 = 10 frames, from 0 to 10.
        EXPECT_EQ(qc->Notify(f.get(), Quality{Famine, 500, kLate, 0}), S_OK);
        EXPECT_EQ(f->Position(), 10);
        // A skip past the end stops at the last frame, 29.
        EXPECT_EQ(qc->Notify(f.get(), Quality{Famine, 500, 100 * kLate, 0}), S_OK);
        EXPECT_EQ(f->Position(), kFrames - 1);
    }
    // While running, the notice comes on a downstream streaming thread.
    buildGraph();
    // Track 1 sends the notice when frame 2 arrives. All three tracks skip, because the position
    // belongs to the filter.
    recorders[1]->noticeAt = 2;
    recorders[1]->noticeLate = kLate;
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(kWaitMs, &code), S_OK);
    for (auto& r : recorders) {
        std::lock_guard guard(r->lock);
        // 30 - 10 = 20 samples: frames 0, 1 and 2, then 13 to 29.
        ASSERT_EQ(r->got.size(), size_t(kFrames - 10));
        size_t gaps = 0;
        for (size_t i = 1; i < r->got.size(); ++i) {
            const int64_t step = r->got[i].frame - r->got[i - 1].frame;
            if (step != 1) {
                // From frame 2 to frame 13: one normal step plus the 10 skipped frames.
                EXPECT_EQ(step, 11);
                ++gaps;
                EXPECT_TRUE(r->got[i].discontinuity);
            }
            // Time stamps follow the frames across the gap.
            EXPECT_EQ(r->got[i].start, r->got[i].frame * kDuration);
        }
        EXPECT_EQ(gaps, 1u);
        EXPECT_EQ(r->got.back().frame, kFrames - 1);
    }
}

TEST_F(QlVideoSourceTest, AFailedReadEndsTheStreamWithAnError)
{
    buildGraph();
    // Frames 0..7 sit in ring slots 5,6,7,0,1,...; keep slots 0..5 only: frame 0 (slot 5) is
    // read, frame 1 (slot 6) is gone.
    const QlvFixture f = recording();
    // Keeps ring slots 0 to 5 only. Frame 0, in slot 5, can still be read, and frame 1, in slot 6,
    // lies past the end of the file.
    ASSERT_EQ(::truncate(m_path.c_str(), off_t(f.dataOffset + 6 * f.effectiveStride())), 0);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(kWaitMs, &code), S_OK);
    // The run ends with an error abort, not EC_COMPLETE, and the events include one whose first
    // parameter is ERROR_READ_FAULT as an HRESULT.
    EXPECT_EQ(code, EC_ERRORABORT);
    LONG ev;
    LONG_PTR p1, p2;
    bool found = false;
    while (events->GetEvent(&ev, &p1, &p2, 0) == S_OK)
        found = found || (ev == EC_ERRORABORT && p1 == HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    EXPECT_TRUE(found);
    for (auto& r : recorders) {
        ASSERT_TRUE(r->waitFor(1));
        std::unique_lock guard(r->lock);
        // End of stream can arrive after completion is signalled, so the test waits for it under
        // the recorder's lock.
        r->cv.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return r->eos == 1; });
        EXPECT_EQ(framesOf(r->got), std::vector<int64_t>{0}); // no stale picture for frame 1
        EXPECT_EQ(r->eos, 1);
    }
}

TEST_F(QlVideoSourceTest, StopWhenReadyCuesTheSoughtFrameIntoEveryGrabber)
{
    ASSERT_EQ(CreateFilterGraph(graph.put()), S_OK);
    source = load();
    ASSERT_EQ(graph->AddFilter(source.get(), path().c_str()), S_OK);
    ComPtr<ICaptureGraphBuilder2> builder;
    // The capture graph builder connects each source pin through a sample grabber to a null
    // renderer. The grabbers keep a copy of the last buffer.
    ASSERT_EQ(CreateCaptureGraphBuilder(builder.put()), S_OK);
    builder->SetFiltergraph(graph.get());
    std::vector<ComPtr<ISampleGrabber>> grabbers;
    for (int t = 0; t < 3; ++t) {
        ComPtr<IBaseFilter> g, n;
        ASSERT_EQ(CreateMediaObject(CLSID_SampleGrabber, g.put()), S_OK);
        ASSERT_EQ(CreateMediaObject(CLSID_NullRenderer, n.put()), S_OK);
        graph->AddFilter(g.get(), u"SampleGrabber");
        graph->AddFilter(n.get(), u"Null Renderer");
        auto sg = as<ISampleGrabber>(g);
        sg->SetBufferSamples(TRUE);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, pinOf(source.get(), t).get(), nullptr, g.get()), S_OK);
        ASSERT_EQ(builder->RenderStream(nullptr, nullptr, g.get(), nullptr, n.get()), S_OK);
        grabbers.push_back(sg);
    }
    control = as<IMediaControl>(graph);
    seeking = as<IMediaSeeking>(graph);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // The graph reports the duration in frames as 30, the frame count.
    EXPECT_EQ(duration, kFrames);
    // Includes the last frame, and frame 13 twice, so a repeat seek to the same position must cue
    // that frame again.
    for (int64_t frame : {int64_t(0), int64_t(5), int64_t(13), kFrames - 1, int64_t(13)}) {
        LONGLONG at = frame;
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        // StopWhenReady pauses until every renderer has its cued sample and then stops, so each
        // grabber ends up holding the frame just sought.
        bounded([&] { EXPECT_EQ(control->StopWhenReady(), S_OK); }, "StopWhenReady");
        OAFilterState state;
        EXPECT_EQ(control->GetState(0, &state), S_OK);
        for (uint32_t t = 0; t < 3; ++t) {
            LONG size = 0;
            // The first call, with a null buffer, only reports the size. The second copies the
            // bytes into a buffer of that size.
            ASSERT_EQ(grabbers[t]->GetCurrentBuffer(&size, nullptr), S_OK);
            std::vector<BYTE> bytes(static_cast<size_t>(size));
            ASSERT_EQ(grabbers[t]->GetCurrentBuffer(&size, bytes.data()), S_OK);
            EXPECT_EQ(qltest::decodeFrame(bytes.data(), bytes.size(), t), frame) << "track " << t;
        }
    }
}
