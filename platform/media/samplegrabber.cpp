// The Sample Grabber: an in-place pass-through that shows each sample to a callback and keeps the
// last one that downstream accepted or holds (a renderer cueing it in Paused). It keeps the sample
// itself when its allocator has buffers to spare (it asks for the kept one, one in passage, one
// for the stream and a queue), else a copy: a seek that cues one picture then costs no extra copy.
//
// Feeding a stepping renderer (IStepFeeder), it reads ahead: what arrives is queued and its sender
// goes on, and each step passes the oldest sample on, callback and keeping included, on the
// stepping thread. It asks for buffers to queue a few pictures (more of small ones).
#include "platform/media/samplegrabber.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/parallel.h"
#include "platform/media/basefilter.h"
#include "platform/media/corefilters_internal.h"
#include "platform/media/stepqueue.h"
#include "platform/media/systemfilters.h"

namespace ql::media {

namespace {

class SampleGrabber;

class GrabberInput final : public CBaseInputPin {
public:
    GrabberInput(SampleGrabber* grabber, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT BreakConnect() override;
    // Buffers of the allocator samples come from (0 when there is none).
    LONG allocatorBuffers() const { return m_allocatorBuffers; }

private:
    SampleGrabber* m_grabber;
    std::atomic<LONG> m_allocatorBuffers{0};  // read on the streaming thread
};

class GrabberOutput final : public CBaseOutputPin {
public:
    GrabberOutput(SampleGrabber* grabber, CCritSec* lock);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT Notify(IBaseFilter*, Quality q) override;

private:
    SampleGrabber* m_grabber;
};

class SampleGrabber final : public CBaseFilter, public ISampleGrabber, public IAMFilterMiscFlags, public IStepFeeder {
public:
    SampleGrabber()
        : CBaseFilter(u"SampleGrabber", nullptr, &m_lock, CLSID_SampleGrabber), m_input(this, &m_lock),
          m_output(this, &m_lock)
    {
    }
    QL_MEDIA_FORWARD_IUNKNOWN(CBaseFilter)

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &m_input;
        if (n == 1)
            return &m_output;
        return nullptr;
    }

    HRESULT Stop() override
    {
        HRESULT hr = CBaseFilter::Stop();
        m_ahead.end();
        // Wait for a sample in passage, so that the kept copy is final when Stop returns.
        std::lock_guard receive(m_receiveLock);
        m_oneShotDone = false;
        return hr;
    }

    // IStepFeeder.
    HRESULT BeginReadAhead() override
    {
        const LONG buffers = m_input.allocatorBuffers();
        if (!m_output.IsConnected() || m_oneShot || buffers <= kBuffersBesidesQueue)
            return S_FALSE;
        m_ahead.begin(size_t(buffers - kBuffersBesidesQueue));
        return S_OK;
    }

    HRESULT FeedNext(DWORD ms) override
    {
        return m_ahead.feed(
            ms, [this](const ComPtr<IMediaSample>& next) { return grab(next.get()); }, [this] { endOfStream(); });
    }

    StepQueue& ahead() { return m_ahead; }

    ULONG GetMiscFlags() override { return m_output.IsConnected() ? 0 : AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // ISampleGrabber.
    HRESULT SetOneShot(BOOL oneShot) override
    {
        m_oneShot = oneShot != 0;
        return S_OK;
    }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override
    {
        CAutoLock lock(&m_lock);
        if (type)
            m_forced = *type;
        m_forcedSet = type != nullptr;
        return S_OK;
    }
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override
    {
        return m_input.ConnectionMediaType(type);
    }
    HRESULT SetBufferSamples(BOOL buffer) override
    {
        m_buffering = buffer != 0;
        if (!buffer) {
            ComPtr<IMediaSample> held; // released outside the lock
            std::lock_guard guard(m_bufferLock);
            held.swap(m_held);
            std::vector<BYTE>().swap(m_buffer);
            m_haveSample = false;
            ++m_generation;
        }
        return S_OK;
    }
    HRESULT GetCurrentBuffer(LONG* size, BYTE* buffer) override
    {
        if (!size)
            return E_POINTER;
        if (!m_buffering)
            return E_INVALIDARG;
        std::lock_guard guard(m_bufferLock);
        if (!m_haveSample)
            return VFW_E_WRONG_STATE;
        const BYTE* data = m_buffer.data();
        LONG have = LONG(m_buffer.size());
        if (m_held) {
            BYTE* bytes = nullptr;
            m_held->GetPointer(&bytes);
            data = bytes;
            have = std::max<LONG>(m_held->GetActualDataLength(), 0);
        }
        if (!buffer) {
            *size = have;
            return S_OK;
        }
        if (*size < have)
            return E_OUTOFMEMORY;
        if (have)
            copyMemory(buffer, data, size_t(have));
        *size = have;
        return S_OK;
    }
    HRESULT GetCurrentSample(IMediaSample** sample) override
    {
        if (sample)
            *sample = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) override
    {
        if (which != 0 && which != 1)
            return E_INVALIDARG;
        CAutoLock lock(&m_lock);
        std::lock_guard receive(m_receiveLock);
        m_callback = ComPtr<ISampleGrabberCB>(callback);
        m_callbackKind = which;
        return S_OK;
    }

    // The forced type, when it is complete.
    bool completeForcedType(CMediaType* type)
    {
        CAutoLock lock(&m_lock);
        if (!m_forcedSet || m_forced.IsPartiallySpecified())
            return false;
        *type = m_forced;
        return true;
    }

    bool accepts(const CMediaType* type)
    {
        if (!m_forcedSet)
            return true;
        return type->MatchesPartial(&m_forced);
    }

    HRESULT grab(IMediaSample* sample)
    {
        std::lock_guard receive(m_receiveLock);
        if (m_oneShot && m_oneShotDone)
            return S_FALSE;
        if (m_callback) {
            REFERENCE_TIME start = 0, end = 0;
            const double time = SUCCEEDED(sample->GetTime(&start, &end)) ? double(start) / UNITS : 0.0;
            if (m_callbackKind == 0) {
                m_callback->SampleCB(time, sample);
            } else {
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                m_callback->BufferCB(time, data, sample->GetActualDataLength());
            }
        }
        // Kept before it goes on: a renderer holding it while paused is showing it. A refusal
        // (a renderer stopping in between) takes the earlier one back.
        Kept earlier;
        if (m_buffering)
            earlier = keep(sample);
        HRESULT hr = m_output.IsConnected() ? m_output.Deliver(sample) : S_OK;
        if (hr != S_OK && earlier.valid)
            restore(std::move(earlier));
        if (m_oneShot) {
            m_oneShotDone = true;
            endOfStream();
        }
        return hr;
    }

    HRESULT endOfStream()
    {
        if (m_output.IsConnected())
            return m_output.DeliverEndOfStream();
        return NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    }

    // Gives a kept sample back to its allocator (before the allocator changes or goes).
    void dropHeld()
    {
        ComPtr<IMediaSample> held;
        std::lock_guard guard(m_bufferLock);
        if (m_held) {
            held.swap(m_held);
            m_haveSample = false;
        }
        ++m_generation;
    }

    GrabberInput& input() { return m_input; }
    GrabberOutput& output() { return m_output; }

protected:
    void* queryExtra(REFIID iid) override
    {
        if (iid == ISampleGrabber::iid)
            return static_cast<ISampleGrabber*>(this);
        if (iid == IAMFilterMiscFlags::iid)
            return static_cast<IAMFilterMiscFlags*>(this);
        if (iid == IStepFeeder::iid)
            return static_cast<IStepFeeder*>(this);
        return CBaseFilter::queryExtra(iid);
    }

private:
    // What keep() replaced.
    struct Kept {
        bool valid = false;
        uint64_t generation = 0;
        bool have = false;
        ComPtr<IMediaSample> held;
        std::vector<BYTE> bytes;
    };

    Kept keep(IMediaSample* sample)
    {
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data)
            return {};
        const LONG length = sample->GetActualDataLength();
        // Holding the sample in passage and the one kept before it must leave one for the stream.
        const bool hold = m_input.allocatorBuffers() >= 3;
        Kept earlier;
        std::lock_guard guard(m_bufferLock);
        earlier.valid = true;
        earlier.generation = ++m_generation;
        earlier.have = m_haveSample;
        earlier.held.swap(m_held);
        if (hold) {
            m_held = ComPtr<IMediaSample>(sample);
            m_haveSample = true;
            return earlier;
        }
        earlier.bytes.swap(m_buffer);
        try {
            m_buffer.assign(data, data + (length > 0 ? length : 0));
            m_haveSample = true;
        } catch (const std::bad_alloc&) {
            m_buffer.clear();
            m_haveSample = false;
        }
        return earlier;
    }

    // Takes back what keep() replaced, unless the kept sample was let go meanwhile.
    void restore(Kept earlier)
    {
        ComPtr<IMediaSample> refused; // released outside the lock
        std::lock_guard guard(m_bufferLock);
        if (earlier.generation != m_generation)
            return;
        refused.swap(m_held);
        m_held = std::move(earlier.held);
        m_buffer.swap(earlier.bytes);
        m_haveSample = earlier.have;
    }

    CCritSec m_lock;
    GrabberInput m_input;
    GrabberOutput m_output;
    std::mutex m_receiveLock;
    CMediaType m_forced;
    bool m_forcedSet = false;
    std::atomic<bool> m_oneShot{false};
    bool m_oneShotDone = false;
    std::atomic<bool> m_buffering{false};
    ComPtr<ISampleGrabberCB> m_callback;
    LONG m_callbackKind = 0;
    std::mutex m_bufferLock;
    std::vector<BYTE> m_buffer;
    ComPtr<IMediaSample> m_held;  // the kept sample, when not copied into m_buffer
    uint64_t m_generation = 0;    // counts what was kept and let go
    bool m_haveSample = false;
    StepQueue m_ahead; // reading ahead
};

GrabberInput::GrabberInput(SampleGrabber* grabber, CCritSec* lock)
    : CBaseInputPin(u"Input", grabber, lock, nullptr), m_grabber(grabber)
{
}

HRESULT GrabberInput::CheckMediaType(const CMediaType* type)
{
    return m_grabber->accepts(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT GrabberInput::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0 || !m_grabber->completeForcedType(type))
        return VFW_S_NO_MORE_ITEMS;
    return S_OK;
}

HRESULT GrabberInput::Receive(IMediaSample* sample)
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    if (m_grabber->ahead().push(ComPtr<IMediaSample>(sample), &hr))
        return hr;
    return m_grabber->grab(sample);
}

HRESULT GrabberInput::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props)
{
    if (!props)
        return E_POINTER;
    *props = ALLOCATOR_PROPERTIES{};
    props->cBuffers = readAheadBuffers(CurrentMediaType());
    return S_OK;
}

HRESULT GrabberInput::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    m_grabber->dropHeld();
    // Upstream has sized the allocator before it names it.
    ALLOCATOR_PROPERTIES props{};
    m_allocatorBuffers = allocator && SUCCEEDED(allocator->GetProperties(&props)) ? props.cBuffers : 0;
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT GrabberInput::BreakConnect()
{
    m_grabber->dropHeld();
    m_allocatorBuffers = 0;
    return CBaseInputPin::BreakConnect();
}

HRESULT GrabberInput::EndOfStream()
{
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    CBaseInputPin::EndOfStream();
    if (m_grabber->ahead().pushEndOfStream())
        return S_OK;
    return m_grabber->endOfStream();
}

HRESULT GrabberInput::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    m_grabber->ahead().end();
    return m_grabber->output().IsConnected() ? m_grabber->output().DeliverBeginFlush() : S_OK;
}

HRESULT GrabberInput::EndFlush()
{
    HRESULT hr = m_grabber->output().IsConnected() ? m_grabber->output().DeliverEndFlush() : S_OK;
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT GrabberInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CBasePin::NewSegment(start, stop, rate);
    return m_grabber->output().IsConnected() ? m_grabber->output().DeliverNewSegment(start, stop, rate) : S_OK;
}

GrabberOutput::GrabberOutput(SampleGrabber* grabber, CCritSec* lock)
    : CBaseOutputPin(u"Output", grabber, lock, nullptr), m_grabber(grabber)
{
}

HRESULT GrabberOutput::CheckMediaType(const CMediaType* type) { return checkTypeOfInput(m_grabber->input(), type); }

HRESULT GrabberOutput::GetMediaType(int position, CMediaType* type) { return offerTypeOfInput(m_grabber->input(), position, type); }

HRESULT GrabberOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props)
{
    // Samples pass through from upstream; this allocator only has to exist.
    const CMediaType& in = m_grabber->input().CurrentMediaType();
    props->cBuffers = std::max<LONG>(props->cBuffers, 1);
    props->cbBuffer = std::max<LONG>(props->cbBuffer, in.IsFixedSize() && in.lSampleSize > 0 &&
                                                              in.lSampleSize < 0x7FFFFFFF
                                                          ? LONG(in.lSampleSize)
                                                          : 1);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(props, &actual);
}

HRESULT GrabberOutput::Notify(IBaseFilter*, Quality q) { return m_grabber->input().PassNotify(q); }

} // namespace

HRESULT createSampleGrabber(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<SampleGrabber>(outer, iid, out);
}

} // namespace ql::media
