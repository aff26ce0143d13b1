/*
 * Test filters on the ql::media base classes. NumberSource owns NumberPins that write each
 * sample's frame number into its first eight bytes. PassThrough copies those bytes from input to
 * output and can drop frames by that number. Recorder reads the number back with frameOf and
 * stores it with the sample's start time and discontinuity flag. Tests set the public knobs (hold,
 * holdFrom, failAt, skip, abortOnPause, noticeAt) before or while the graph runs. Recorder's
 * vectors and counters are guarded by its lock and signalled through cv, so tests read them
 * through snapshot, waitSamples and waitEos.
 */
#pragma once
// Small filters for the graph tests: a source whose samples carry their frame numbers, a
// pass-through transform that may change the subtype or skip frames, and a renderer that records
// what reaches it. Waits are bounded so that a fault fails a test instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "platform/media/filter.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/event.h"
#include "platform/media/graph.h"
#include "platform/media/systemfilters.h"

namespace mediatest {

using namespace ql::media;

constexpr LONG kWidth = 4;
constexpr LONG kHeight = 2;
// REFERENCE_TIME counts 100 ns units, so 400000 units are 40 ms per frame.
constexpr REFERENCE_TIME kFrameTime = 400000; // 25 frames per second
// The bound used by both waitUntil and bounded.
constexpr int kWaitMs = 5000;

// Builds a 4×2 VideoInfo type whose image size and sample size follow bits.
inline CMediaType videoType(const GUID& subtype, WORD bits = 32)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = kFrameTime;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = kWidth;
    vih.bmiHeader.biHeight = kHeight;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = bits;
    // At the default 32 bits this is 4 × 2 × 32 / 8 = 32 bytes; at 16 bits it would be 16.
    vih.bmiHeader.biSizeImage = DWORD(kWidth * kHeight * bits / 8);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    mt.SetSampleSize(vih.bmiHeader.biSizeImage);
    return mt;
}

// Always the 32-bit size, 32 bytes; both buffer negotiations use it whatever bit count videoType
// was given.
inline LONG frameBytes() { return kWidth * kHeight * 4; }

// The frame number a sample's bytes carry (first 8 bytes), or -1.
inline int64_t frameIn(const BYTE* data, LONG length)
{
    // The frame number fills the first eight bytes, so shorter or missing data has no number.
    if (!data || length < 8)
        return -1;
    int64_t n;
    // memcpy avoids any alignment need and reads the bytes in host order, the same way FillBuffer
    // wrote them.
    std::memcpy(&n, data, 8);
    return n;
}

inline int64_t frameOf(IMediaSample* s)
{
    BYTE* data = nullptr;
    // The result of GetPointer is not checked; if data stays null, frameIn returns -1.
    s->GetPointer(&data);
    return frameIn(data, s->GetActualDataLength());
}

// Waits until pred holds under lock; false after kWaitMs.
template <class Pred>
bool waitUntil(std::mutex& lock, std::condition_variable& cv, Pred pred, int ms = kWaitMs)
{
    std::unique_lock guard(lock);
    // wait_for with a predicate returns the predicate's last value, so a condition that becomes
    // true just at the deadline still counts. Writers must change the state under the same lock
    // and notify cv, as Recorder does.
    return cv.wait_for(guard, std::chrono::milliseconds(ms), pred);
}

// Runs work and fails the whole run, rather than hang it, when it does not return in time.
inline void bounded(const std::function<void()>& work, const char* what)
{
    // The future from std::async blocks in its destructor until the work ends, so returning on a
    // timeout would still hang. _Exit ends the process without running destructors or joining the
    // stuck thread.
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::fprintf(stderr, "%s did not return: deadlock\n", what);
        std::_Exit(1);
    }
    // get rethrows any exception the work threw.
    done.get();
}

// Declared ahead because NumberPin's constructor takes a NumberSource*, and its body follows
// NumberSource.
class NumberSource;

// Frames 0..count-1; positions in media time (CSourceSeeking), frames too when allowed.
class NumberPin : public CSourceStream, public CSourceSeeking {
public:
    NumberPin(NumberSource* filter, const OLECHAR* name, int64_t count, MediaPinType type, bool framesFormat, HRESULT* hr);
    QL_MEDIA_FORWARD_IUNKNOWN(CSourceStream)

    HRESULT GetMediaType(CMediaType* type) override
    {
        *type = videoType(m_type.subtype);
        // The video format is kept, but the major type is replaced by the pin's own, so a
        // non-video pin still carries a VideoInfo format.
        type->SetType(&m_type.major);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // For example, if downstream asks for 1 buffer this sets 2, and if it asks for 4 this
        // keeps 4; a positive exactBuffers overrides both.
        request->cBuffers = exactBuffers > 0 ? exactBuffers : std::max<LONG>(request->cBuffers, 2);
        request->cbBuffer = frameBytes();
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr))
            return hr;
        // The allocator may grant other properties than those asked for; only a buffer smaller
        // than the frame is refused, since FillBuffer writes frameBytes bytes.
        return actual.cbBuffer < frameBytes() ? E_FAIL : S_OK;
    }
    HRESULT OnThreadStartPlay() override
    {
        // Each start of the streaming thread, including each restart after a seek, counts samples
        // again from zero and marks the first one discontinuous.
        m_sent = 0;
        m_discontinuity = true;
        return DeliverNewSegment(m_rtStart, m_rtStop, 1.0);
    }
    // Buffers to ask for whatever downstream wants (0: at least two, or downstream's count).
    LONG exactBuffers = 0;
    HRESULT FillBuffer(IMediaSample* sample) override
    {
        // For example, m_rtStart 2000000 gives first() 5, so the third sample (m_sent 2) is frame
        // 7, with start time 800000.
        const int64_t frame = first() + m_sent;
        // Polls every millisecond; a pending command makes CheckRequest true and ends the wait, so
        // Stop or a flush is not blocked by a held frame.
        while ((hold || frame >= holdFrom) && !CheckRequest(nullptr))
            ql::sleepMs(1);
        // S_FALSE ends the stream. With count 10, frame 10 starts at 4000000, which equals
        // m_rtStop, so ten frames (0 to 9) are sent.
        if (frame * kFrameTime >= stopTime())
            return S_FALSE;
        if (frame == failAt)
            return E_FAIL;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Every byte gets the frame's low byte (frame 258 fills with 2), and then the first eight
        // bytes are overwritten with the full number.
        std::memset(data, int(frame & 0xFF), size_t(frameBytes()));
        std::memcpy(data, &frame, 8);
        sample->SetActualDataLength(frameBytes());
        // Stream times count from zero for each run, while media times below give the absolute
        // frame numbers.
        REFERENCE_TIME start = m_sent * kFrameTime, end = start + kFrameTime;
        sample->SetTime(&start, &end);
        LONGLONG ms = frame, me = frame + 1;
        sample->SetMediaTime(&ms, &me);
        sample->SetDiscontinuity(m_discontinuity);
        sample->SetSyncPoint(TRUE);
        m_discontinuity = false;
        ++m_sent;
        return S_OK;
    }

    // Quality notices that reached the source.
    HRESULT Notify(IBaseFilter*, Quality q) override
    {
        // Sums Late over all notices, so a test can compare it with the total of the noticeLate
        // values sent.
        lateness += q.Late;
        ++notices;
        return S_OK;
    }

    int64_t failAt = -1;
    std::atomic<bool> hold{false}; // FillBuffer waits while set (or a command comes)
    std::atomic<int64_t> holdFrom{INT64_MAX}; // and before frames from this one on
    std::atomic<int64_t> lateness{0};
    std::atomic<int> notices{0};

protected:
    // The forwarded IUnknown belongs to CSourceStream, so IMediaSeeking from the CSourceSeeking
    // base has to be handed out here.
    void* queryExtra(REFIID iid) override
    {
        if (iid == IMediaSeeking::iid)
            return static_cast<IMediaSeeking*>(this);
        return CSourceStream::queryExtra(iid);
    }
    // Start and stop changes restart streaming from the new positions; a rate change is accepted
    // but has no effect on the samples.
    HRESULT ChangeStart() override { return restart(); }
    HRESULT ChangeStop() override { return restart(); }
    HRESULT ChangeRate() override { return S_OK; }

private:
    int64_t first()
    {
        CAutoLock lock(&m_seekLock);
        // Integer division truncates: a start of 500000 begins at frame 1.
        return m_rtStart / kFrameTime;
    }
    REFERENCE_TIME stopTime()
    {
        CAutoLock lock(&m_seekLock);
        return m_rtStop;
    }
    // Without a running thread only the stored positions change. Otherwise the flush begins before
    // Stop so a delivery blocked downstream is released, and Run starts the thread again, which
    // resets m_sent and sends a new segment.
    HRESULT restart()
    {
        if (!ThreadExists())
            return S_OK;
        DeliverBeginFlush();
        Stop();
        DeliverEndFlush();
        return Run();
    }

    // Shared with CSourceSeeking, which writes m_rtStart and m_rtStop under it while the streaming
    // thread reads them.
    CCritSec m_seekLock;
    MediaPinType m_type;
    int64_t m_sent = 0;
    bool m_discontinuity = true;
};

class NumberSource : public CSource {
public:
    // One pin per type; the first pin may seek in frames when framesFormat is set.
    explicit NumberSource(int64_t count, std::vector<MediaPinType> types = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}},
                          bool framesFormat = true)
        : CSource(u"Number Source", nullptr, GUID_NULL, nullptr)
    {
        HRESULT hr = S_OK;
        int n = 0;
        for (const MediaPinType& s : types) {
            std::u16string name = u"Out";
            // Pins are named Out0, Out1, and so on, in the order of types.
            name.push_back(char16_t(u'0' + n));
            pins.push_back(new NumberPin(this, name.c_str(), count, s, framesFormat && n == 0, &hr));
            ++n;
        }
    }
    std::vector<NumberPin*> pins; // owned by CSource
};

inline NumberPin::NumberPin(NumberSource* filter, const OLECHAR* name, int64_t count, MediaPinType type,
                            bool framesFormat, HRESULT* hr)
    : CSourceStream(name, hr, filter, name), CSourceSeeking(&m_seekLock), m_type(type)
{
    // Both duration and stop are count × 40 ms; for example, 10 frames give 4000000.
    m_rtDuration = m_rtStop = count * kFrameTime;
    m_rtFrameDuration = kFrameTime;
    m_bFramesFormat = framesFormat; // like a video pin
}

// Copies samples; may change the subtype (inSub -> outSub) and skip chosen frames.
class PassThrough : public CTransformFilter {
public:
    PassThrough(GUID inSub = MEDIASUBTYPE_RGB32, GUID outSub = MEDIASUBTYPE_RGB32, REFCLSID clsid = GUID_NULL)
        : CTransformFilter(u"Pass Through", nullptr, clsid), m_in(inSub), m_out(outSub)
    {
    }
    // Reports an abort while it pauses, as a decoder refusing its first picture does.
    bool abortOnPause = false;
    HRESULT Pause() override
    {
        const HRESULT hr = CTransformFilter::Pause();
        // The abort is sent after the base pause, and the base result is still returned.
        if (abortOnPause)
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return hr;
    }
    HRESULT CheckInputType(const CMediaType* in) override
    {
        return in->subtype == m_in && in->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override
    {
        // Only the output subtype is checked, and the input type is ignored.
        return out->subtype == m_out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = videoType(m_out);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override
    {
        // A single output buffer means each transformed sample must be released before the next
        // one can be filled.
        props->cBuffers = 1;
        props->cbBuffer = frameBytes();
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(props, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        // S_FALSE drops the sample instead of delivering it, so a skipped frame never reaches
        // downstream.
        if (skip.count(frameOf(in)))
            return S_FALSE;
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Copies the input's actual length into a buffer of frameBytes, so input samples must not
        // be longer than that.
        std::memcpy(dst, src, size_t(in->GetActualDataLength()));
        out->SetActualDataLength(in->GetActualDataLength());
        LONGLONG a, b;
        // Media times are copied only when the input has them.
        if (in->GetMediaTime(&a, &b) == S_OK)
            out->SetMediaTime(&a, &b);
        return S_OK;
    }
    HRESULT StartStreaming() override
    {
        // Counting both lets a test check that each StartStreaming was matched by a StopStreaming.
        ++starts;
        return S_OK;
    }
    HRESULT StopStreaming() override
    {
        ++stops;
        return S_OK;
    }

    std::set<int64_t> skip;
    std::atomic<int> starts{0}, stops{0};

private:
    GUID m_in, m_out;
};

struct Received {
    int64_t frame;
    REFERENCE_TIME start;
    bool discontinuity;
};

// Records samples, end of stream, flushes and segments. Optional: sends a quality notice
// upstream (on the streaming thread) when a chosen frame arrives.
class Recorder : public CBaseRenderer {
public:
    explicit Recorder(GUID subtype = GUID_NULL) : CBaseRenderer(GUID_NULL, u"Recorder", nullptr, nullptr), m_subtype(subtype)
    {
    }
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // GUID_NULL accepts every subtype.
        return m_subtype == GUID_NULL || type->subtype == m_subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* s) override
    {
        REFERENCE_TIME a = 0, b = 0;
        // The result is not checked, so a sample without times records start 0.
        s->GetTime(&a, &b);
        const int64_t frame = frameOf(s);
        {
            std::lock_guard guard(lock);
            samples.push_back({frame, a, s->IsDiscontinuity() == S_OK});
            // Notified under the lock, so a waiter cannot miss the change between checking and
            // sleeping.
            cv.notify_all();
        }
        // Sent after the lock is released, on the streaming thread. The notice goes upstream
        // through the input pin and reaches NumberPin::Notify, which adds noticeLate to lateness.
        if (frame == noticeAt) {
            Quality q{Famine, 500, noticeLate, a};
            static_cast<CBaseInputPin*>(GetPin(0))->PassNotify(q);
        }
        return S_OK;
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
            // Counted without a notify; tests read flushes after the call that caused the flush
            // returns.
            ++flushes;
        }
        return CBaseRenderer::BeginFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) override
    {
        // Records only the segment start and does not call the base class.
        std::lock_guard guard(lock);
        segments.push_back(start);
        return S_OK;
    }

    std::vector<Received> snapshot()
    {
        std::lock_guard guard(lock);
        return samples;
    }
    void clear()
    {
        // noticeAt and noticeLate are kept.
        std::lock_guard guard(lock);
        samples.clear();
        segments.clear();
        eos = flushes = 0;
    }
    bool waitSamples(size_t n)
    {
        return waitUntil(lock, cv, [&] { return samples.size() >= n; });
    }
    bool waitEos(int n = 1)
    {
        return waitUntil(lock, cv, [&] { return eos >= n; });
    }

    std::mutex lock;
    std::condition_variable cv;
    std::vector<Received> samples;
    std::vector<REFERENCE_TIME> segments;
    int eos = 0;
    int flushes = 0;
    int64_t noticeAt = -1;
    REFERENCE_TIME noticeLate = 0;

private:
    GUID m_subtype;
};

template <class T, class... Args>
ql::ComPtr<T> make(Args&&... args)
{
    return ql::makeObject<T>(std::forward<Args>(args)...);
}

// Returns the nth pin in enumeration order, or an empty pointer when n is past the last pin; adopt
// takes over the reference that Next returned.
inline ql::ComPtr<IPin> pinOf(IBaseFilter* filter, int n)
{
    ql::ComPtr<IEnumPins> e;
    filter->EnumPins(e.put());
    e->Skip(ULONG(n));
    IPin* pin = nullptr;
    ULONG got = 0;
    if (e->Next(1, &pin, &got) != S_OK)
        return {};
    return ql::ComPtr<IPin>::adopt(pin);
}

template <class I, class T>
ql::ComPtr<I> as(const ql::ComPtr<T>& p)
{
    ql::ComPtr<I> out;
    p.as(&out);
    return out;
}

// Drains the graph's event queue; the codes in order.
inline std::vector<std::pair<LONG, LONG_PTR>> drainEvents(IMediaEvent* events)
{
    std::vector<std::pair<LONG, LONG_PTR>> got;
    LONG code;
    LONG_PTR p1, p2;
    // A zero timeout returns as soon as the queue is empty; only the first parameter of each event
    // is kept.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
        got.emplace_back(code, p1);
    return got;
}

} // namespace mediatest
