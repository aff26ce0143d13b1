#include "common/qlvideo_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/kernel/parallel.h"
#include "platform/kernel/clock.h"

using namespace ql::media;

namespace {

constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                               AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                               AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

bool isSupportedFormat(const GUID& format)
{
    return format == TIME_FORMAT_MEDIA_TIME || format == TIME_FORMAT_FRAME;
}

DWORD compressionOf(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB1 || subtype == MEDIASUBTYPE_RGB4 || subtype == MEDIASUBTYPE_RGB8 ||
        subtype == MEDIASUBTYPE_RGB555 || subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32)
        return BI_RGB;
    if (subtype == MEDIASUBTYPE_RGB565)
        return BI_BITFIELDS;
    return subtype.Data1;
}

int64_t clampFrame(int64_t frame, int64_t count)
{
    return std::clamp<int64_t>(frame, 0, std::max<int64_t>(count - 1, 0));
}

// A read that fails mid-stream: the picture would be stale.
constexpr HRESULT kFrameReadFailed = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

} // namespace

// -----------------------------------------------------------------------------------------------

cqlVideoSourcePin::cqlVideoSourcePin(cqlVideoSourceFilter* filter, cqlVideoFileReader1* reader, size_t track,
                                     HRESULT* hr)
    : CBaseOutputPin(nullptr, filter, filter->pStateLock(), hr), m_reader(reader), m_track(track),
      m_bytes(reader->Tracks()[track].bytes), m_duration(reader->Header().frameDuration), m_source(filter)
{
    m_pName = qlVideoFieldText(reader->Tracks()[track].name, 64);
}

cqlVideoSourcePin::~cqlVideoSourcePin() = default;

void* cqlVideoSourcePin::queryExtra(REFIID iid)
{
    if (iid == IMediaSeeking::iid)
        return static_cast<IMediaSeeking*>(this);
    return CBaseOutputPin::queryExtra(iid);
}

HRESULT cqlVideoSourcePin::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    m_counter = 0;
    m_discontinuity = true;
    HRESULT queueResult = S_OK;
    auto queue = std::unique_ptr<COutputQueue>(new (std::nothrow) COutputQueue(m_Connected.get(), &queueResult));
    if (!queue)
        return E_OUTOFMEMORY;
    if (FAILED(queueResult))
        return queueResult;
    m_queue = std::move(queue);
    return S_OK;
}

HRESULT cqlVideoSourcePin::Inactive()
{
    m_queue.reset();
    return CBaseOutputPin::Inactive();
}

HRESULT cqlVideoSourcePin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    const qlVideoTrackRecord1& t = m_reader->Tracks()[m_track];
    const bool palette = t.subtype == MEDIASUBTYPE_RGB8;
    const ULONG formatSize = palette ? sizeof(VIDEOINFO) : sizeof(VIDEOINFOHEADER);
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&t.subtype);
    type->SetSampleSize(1);
    type->SetFormatType(&FORMAT_VideoInfo);
    BYTE* block = type->AllocFormatBuffer(formatSize);
    if (!block)
        return E_OUTOFMEMORY;
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = m_duration;
    vih.dwBitRate = static_cast<DWORD>(uint64_t(UNITS / m_duration) * m_bytes * 8);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = t.width;
    vih.bmiHeader.biHeight = t.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(t.bitsPerPixel);
    vih.bmiHeader.biCompression = compressionOf(t.subtype);
    vih.bmiHeader.biSizeImage = m_bytes;
    std::memcpy(block, &vih, sizeof vih);
    if (palette) {
        RGBQUAD* colours = reinterpret_cast<VIDEOINFO*>(block)->bmiColors;
        for (int k = 0; k < 256; ++k)
            colours[k] = RGBQUAD{BYTE(k), BYTE(k), BYTE(k), 0};
    }
    return S_OK;
}

HRESULT cqlVideoSourcePin::CheckMediaType(const CMediaType* type)
{
    const qlVideoTrackRecord1& t = m_reader->Tracks()[m_track];
    const VIDEOINFOHEADER* vih = videoInfo(*type);
    if (!(type->majortype == MEDIATYPE_Video) || !(type->subtype == t.subtype) || !vih ||
        vih->bmiHeader.biWidth != t.width || vih->bmiHeader.biHeight != t.height)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    return S_OK;
}

HRESULT cqlVideoSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!allocator || !request)
        return E_POINTER;
    if (m_bytes > 0x7FFFFFFFu)
        return E_FAIL;
    request->cBuffers = 1;
    request->cbBuffer = LONG(m_bytes);
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < 1 || actual.cbBuffer < LONG(m_bytes))
        return E_FAIL;
    return S_OK;
}

HRESULT cqlVideoSourcePin::Deliver(IMediaSample* sample)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    if (!m_queue)
        return E_UNEXPECTED;
    return m_queue->Receive(sample);
}

HRESULT cqlVideoSourcePin::DeliverEndOfStream()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    if (!m_queue)
        return m_Connected->EndOfStream();
    m_queue->EOS();
    return S_OK;
}

HRESULT cqlVideoSourcePin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    if (!m_queue)
        return m_Connected->BeginFlush();
    m_queue->BeginFlush();
    return S_OK;
}

HRESULT cqlVideoSourcePin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    if (!m_queue)
        return m_Connected->EndFlush();
    m_queue->EndFlush();
    return S_OK;
}

HRESULT cqlVideoSourcePin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    if (!m_queue)
        return m_Connected->NewSegment(start, stop, rate);
    m_queue->NewSegment(start, stop, rate);
    return S_OK;
}

HRESULT cqlVideoSourcePin::DeliverFrame()
{
    IMediaSample* sample = nullptr;
    BYTE* data = nullptr;
    HRESULT hr = FrameBuffer(&sample, &data);
    if (FAILED(hr))
        return hr;
    ql::copyMemory(data, m_reader->FrameBuffers()[m_track].Data(), m_bytes);
    return DeliverFilled(sample);
}

HRESULT cqlVideoSourcePin::FrameBuffer(IMediaSample** sample, BYTE** data)
{
    HRESULT hr = GetDeliveryBuffer(sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    if ((*sample)->GetSize() < LONG(m_bytes)) {
        (*sample)->Release();
        *sample = nullptr;
        return E_FAIL;
    }
    return (*sample)->GetPointer(data);
}

HRESULT cqlVideoSourcePin::DeliverFilled(IMediaSample* sample)
{
    REFERENCE_TIME start = m_counter * m_duration;
    REFERENCE_TIME end = start + m_duration;
    LONGLONG mediaStart = m_counter, mediaEnd = m_counter + 1;
    sample->SetTime(&start, &end);
    sample->SetMediaTime(&mediaStart, &mediaEnd);
    sample->SetActualDataLength(LONG(m_bytes));
    sample->SetDiscontinuity(m_discontinuity);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(FALSE);
    ++m_counter;
    m_discontinuity = false;
    const HRESULT hr = Deliver(sample);
    sample->Release();
    return hr;
}

void cqlVideoSourcePin::Skipped(int64_t frames)
{
    m_counter += frames;
    m_discontinuity = true;
}

HRESULT cqlVideoSourcePin::Notify(IBaseFilter*, Quality q)
{
    if (q.Type == Flood || q.Late < 0)
        return S_OK;
    // Media time to frames (the pin's format only changes how the value would be written).
    m_source->QualitySkip(q.Late / m_duration);
    return S_OK;
}

HRESULT cqlVideoSourcePin::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = kSeekingCaps;
    return S_OK;
}

HRESULT cqlVideoSourcePin::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    const DWORD asked = *capabilities;
    const DWORD have = asked & kSeekingCaps;
    if (have == asked)
        return S_OK;
    return have ? S_FALSE : E_FAIL;
}

HRESULT cqlVideoSourcePin::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return isSupportedFormat(*format) ? S_OK : S_FALSE;
}

HRESULT cqlVideoSourcePin::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_FRAME;
    return S_OK;
}

HRESULT cqlVideoSourcePin::GetTimeFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = m_format;
    return S_OK;
}

HRESULT cqlVideoSourcePin::IsUsingTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == m_format ? S_OK : S_FALSE;
}

HRESULT cqlVideoSourcePin::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    if (!isSupportedFormat(*format))
        return E_INVALIDARG;
    if (!m_source->IsStopped())
        return VFW_E_WRONG_STATE;
    m_format = *format;
    return S_OK;
}

HRESULT cqlVideoSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                             const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    const GUID to = targetFormat ? *targetFormat : m_format;
    const GUID from = sourceFormat ? *sourceFormat : m_format;
    if (to == from) {
        *target = source;
        return S_OK;
    }
    if (from == TIME_FORMAT_FRAME && to == TIME_FORMAT_MEDIA_TIME) {
        *target = source * m_duration;
        return S_OK;
    }
    if (from == TIME_FORMAT_MEDIA_TIME && to == TIME_FORMAT_FRAME) {
        *target = source / m_duration;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT cqlVideoSourcePin::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    return ConvertTimeFormat(duration, nullptr, m_source->StopFrame() - m_source->Position() + 1, &TIME_FORMAT_FRAME);
}

HRESULT cqlVideoSourcePin::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    return ConvertTimeFormat(stop, nullptr, m_source->StopFrame(), &TIME_FORMAT_FRAME);
}

HRESULT cqlVideoSourcePin::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    return ConvertTimeFormat(current, nullptr, m_source->Position(), &TIME_FORMAT_FRAME);
}

HRESULT cqlVideoSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    const DWORD currentPos = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopPos = stopFlags & AM_SEEKING_PositioningBitsMask;
    if (currentPos == AM_SEEKING_IncrementalPositioning)
        return E_INVALIDARG;
    if ((currentPos && !current) || (stopPos && !stop))
        return E_POINTER;
    const int64_t count = m_source->FrameCount();
    int64_t position = m_source->Position();
    int64_t last = m_source->StopFrame();
    if (currentPos) {
        LONGLONG frames = 0;
        HRESULT hr = ConvertTimeFormat(&frames, &TIME_FORMAT_FRAME, *current, nullptr);
        if (FAILED(hr))
            return hr;
        position = clampFrame(currentPos == AM_SEEKING_AbsolutePositioning ? frames : position + frames, count);
    }
    if (stopPos) {
        LONGLONG frames = 0;
        HRESULT hr = ConvertTimeFormat(&frames, &TIME_FORMAT_FRAME, *stop, nullptr);
        if (FAILED(hr))
            return hr;
        const int64_t base = stopPos == AM_SEEKING_RelativePositioning ? last
                             : stopPos == AM_SEEKING_IncrementalPositioning ? position
                                                                            : 0;
        last = clampFrame(base + frames, count);
    }
    HRESULT hr = S_OK;
    if (currentPos || stopPos)
        hr = m_source->SetRange(position, last);
    if (current && (currentFlags & AM_SEEKING_ReturnTime))
        *current = position * m_duration;
    if (stop && (stopFlags & AM_SEEKING_ReturnTime))
        *stop = last * m_duration;
    return hr;
}

HRESULT cqlVideoSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    HRESULT hr = S_OK;
    if (current)
        hr = GetCurrentPosition(current);
    if (stop && SUCCEEDED(hr))
        hr = GetStopPosition(stop);
    return hr;
}

HRESULT cqlVideoSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    HRESULT hr = S_OK;
    if (earliest)
        hr = ConvertTimeFormat(earliest, nullptr, 0, &TIME_FORMAT_FRAME);
    if (latest && SUCCEEDED(hr))
        hr = ConvertTimeFormat(latest, nullptr, m_source->FrameCount() - 1, &TIME_FORMAT_FRAME);
    return hr;
}

HRESULT cqlVideoSourcePin::SetRate(double) { return E_NOTIMPL; }

HRESULT cqlVideoSourcePin::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

HRESULT cqlVideoSourcePin::GetPreroll(LONGLONG*) { return E_NOTIMPL; }

// -----------------------------------------------------------------------------------------------

cqlVideoSourceFilter::cqlVideoSourceFilter(const OLECHAR* path, HRESULT* hr)
    : CBaseFilter(u"qlVideo Source", nullptr, &m_lock, CLSID_qlVideoSourceFilter)
{
    m_field.AttachThreadProc(this, &cqlVideoSourceFilter::StreamFrames);
    HRESULT result = path ? Load(path, nullptr) : S_OK;
    if (hr)
        *hr = result;
}

cqlVideoSourceFilter::~cqlVideoSourceFilter()
{
    m_field.Abort();
    m_field.WaitIdle(INFINITE);
    for (cqlVideoSourcePin* pin : m_pins)
        delete pin;
    for (cqlVideoSourcePin* pin : m_oldPins)
        delete pin;
    m_reader.reset();
}

cqlVideoSourceFilter* cqlVideoSourceFilter::CreateInstance(IUnknown*, HRESULT* hr)
{
    HRESULT result = S_OK;
    auto* filter = new (std::nothrow) cqlVideoSourceFilter(nullptr, &result);
    if (!filter)
        result = E_OUTOFMEMORY;
    else if (FAILED(result)) {
        filter->Release();
        filter = nullptr;
    }
    if (hr)
        *hr = result;
    return filter;
}

HRESULT cqlVideoSourceFilter::CreateObject(IUnknown* outer, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    cqlVideoSourceFilter* filter = CreateInstance(outer, &hr);
    if (!filter)
        return hr;
    hr = filter->QueryInterface(iid, out);
    filter->Release();
    return hr;
}

void* cqlVideoSourceFilter::queryExtra(REFIID iid)
{
    if (iid == IFileSourceFilter::iid)
        return static_cast<IFileSourceFilter*>(this);
    return CBaseFilter::queryExtra(iid);
}

int cqlVideoSourceFilter::GetPinCount()
{
    CAutoLock lock(&m_lock);
    return int(m_pins.size());
}

CBasePin* cqlVideoSourceFilter::GetPin(int n)
{
    CAutoLock lock(&m_lock);
    if (n < 0 || size_t(n) >= m_pins.size())
        return nullptr;
    return m_pins[size_t(n)];
}

int64_t cqlVideoSourceFilter::FrameCount() const
{
    return m_reader ? m_reader->Header().frameCount : 0;
}

int64_t cqlVideoSourceFilter::Position() const
{
    std::lock_guard guard(m_positionLock);
    return m_position;
}

int64_t cqlVideoSourceFilter::StopFrame() const
{
    std::lock_guard guard(m_positionLock);
    return m_stop;
}

HRESULT cqlVideoSourceFilter::Load(const OLECHAR* path, const AM_MEDIA_TYPE*)
{
    if (!path)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    for (cqlVideoSourcePin* pin : m_pins)
        if (pin->IsConnected())
            return VFW_E_ALREADY_CONNECTED;
    m_reader.reset();
    // Pins of the earlier file may still be referenced (a pin reference is a filter reference).
    try {
        m_oldPins.insert(m_oldPins.end(), m_pins.begin(), m_pins.end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_pins.clear();
    IncrementPinVersion();

    auto reader = std::unique_ptr<cqlVideoFileReader1>(new (std::nothrow) cqlVideoFileReader1(path));
    if (!reader)
        return E_OUTOFMEMORY;
    if (!reader->Open())
        return E_UNEXPECTED;
    m_reader = std::move(reader);
    m_duration = m_reader->Header().frameDuration;
    {
        std::lock_guard guard(m_positionLock);
        m_position = 0;
        m_stop = m_reader->Header().frameCount - 1;
        m_current = 0; // Open read frame 0
    }
    for (size_t i = 0; i < m_reader->Tracks().size(); ++i) {
        HRESULT hr = S_OK;
        auto* pin = new (std::nothrow) cqlVideoSourcePin(this, m_reader.get(), i, &hr);
        if (!pin)
            return E_OUTOFMEMORY;
        try {
            m_pins.push_back(pin);
        } catch (const std::bad_alloc&) {
            delete pin;
            return E_OUTOFMEMORY;
        }
    }
    const std::u16string text(path);
    const size_t n = std::min(text.size(), kPathUnits - 1);
    std::copy_n(text.data(), n, m_path);
    m_path[n] = 0;
    m_pathCut = text.size() >= kPathUnits;
    return m_pathCut ? HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) : S_OK;
}

HRESULT cqlVideoSourceFilter::GetCurFile(OLECHAR** name, AM_MEDIA_TYPE*)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    CAutoLock lock(&m_lock);
    if (!m_reader)
        return E_FAIL;
    auto* block = static_cast<OLECHAR*>(CoTaskMemAlloc(kPathUnits * sizeof(OLECHAR)));
    if (!block)
        return E_OUTOFMEMORY;
    std::copy_n(m_path, kPathUnits, block);
    *name = block;
    return m_pathCut ? HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) : S_OK;
}

HRESULT cqlVideoSourceFilter::Stop()
{
    m_field.Abort();
    m_field.WaitIdle(INFINITE);
    return CBaseFilter::Stop();
}

HRESULT cqlVideoSourceFilter::Pause()
{
    const FILTER_STATE before = m_State;
    HRESULT hr = CBaseFilter::Pause();
    if (before != State_Stopped || FAILED(hr))
        return hr;
    m_field.Abort();
    int64_t position, stop;
    {
        std::lock_guard guard(m_positionLock);
        position = m_position;
        stop = m_stop;
    }
    for (cqlVideoSourcePin* pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverNewSegment(position * m_duration, stop * m_duration, 1.0);
    m_field.WaitIdle(INFINITE);
    m_pendingSkip = 0;
    m_field.Start();
    return hr;
}

HRESULT cqlVideoSourceFilter::SetRange(int64_t position, int64_t stop)
{
    auto store = [&] {
        std::lock_guard guard(m_positionLock);
        m_position = position;
        m_stop = stop;
    };
    {
        std::lock_guard guard(m_positionLock);
        if (position == m_position && stop == m_stop)
            return S_OK;
    }
    // Also after the stream ended: an active filter delivers from the new position.
    if (m_field.IsIdle() && IsStopped()) {
        store();
        return S_OK;
    }
    const FILTER_STATE before = m_State;
    for (cqlVideoSourcePin* pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverBeginFlush();
    Stop();
    // Only now: the procedure advances the position until it has stopped.
    store();
    for (cqlVideoSourcePin* pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverEndFlush();
    HRESULT hr = Pause();
    // A running filter keeps running; Pause alone would leave it paused under a running graph.
    if (SUCCEEDED(hr) && before == State_Running)
        hr = Run(m_tStart);
    return hr;
}

void cqlVideoSourceFilter::QualitySkip(int64_t frames)
{
    if (frames <= 0)
        return;
    if (IsStopped()) {
        // Nothing streams: the next start begins further on.
        std::lock_guard guard(m_positionLock);
        m_position = std::min(clampFrame(m_position + frames, FrameCount()), std::max(m_stop, m_position));
        return;
    }
    // Applied by the streaming procedure; dropped when it has already ended.
    m_pendingSkip += frames;
}

void cqlVideoSourceFilter::EndAllStreams()
{
    for (cqlVideoSourcePin* pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverEndOfStream();
}

void cqlVideoSourceFilter::StreamFrames(const cSignalHandle& abort)
{
    auto aborted = [&] { return abort.Wait(0) == WAIT_OBJECT_0; };
    if (aborted())
        return;
    const int64_t count = FrameCount();
    for (;;) {
        int64_t position;
        if (const int64_t skip = m_pendingSkip.exchange(0); skip > 0) {
            int64_t moved;
            {
                std::lock_guard guard(m_positionLock);
                const int64_t target = clampFrame(m_position + skip, count);
                moved = std::min(target, std::max(m_stop, m_position)) - m_position;
                m_position += moved;
            }
            for (cqlVideoSourcePin* pin : m_pins)
                pin->Skipped(moved);
        }
        {
            std::lock_guard guard(m_positionLock);
            position = m_position;
        }
        // The frame in the reader's buffers is copied from there. Any other is read track by
        // track straight into each pin's sample as the pins deliver (the reader's buffers keep
        // their frame): a picture of a large recording is several megabytes, and a copy from
        // the reader costs as much as the read. A pin without a buffer (decommitted by a stop)
        // delivers nothing.
        for (cqlVideoSourcePin* pin : m_pins) {
            if (position == m_current) {
                if (pin->IsConnected())
                    pin->DeliverFrame();
                continue;
            }
            IMediaSample* sample = nullptr;
            BYTE* data = nullptr;
            if (!pin->IsConnected() || FAILED(pin->FrameBuffer(&sample, &data)))
                continue;
            if (!m_reader->ReadTrackInto(position, pin->m_track, data)) {
                sample->Release();
                // Delivering it would show a wrong picture.
                NotifyEvent(EC_ERRORABORT, kFrameReadFailed, 0);
                EndAllStreams();
                return;
            }
            pin->DeliverFilled(sample);
        }
        bool ended = false;
        {
            std::lock_guard guard(m_positionLock);
            m_position = position + 1;
            if (m_position > m_stop) {
                m_position = m_stop;
                ended = true;
            }
        }
        if (ended) {
            EndAllStreams();
            return;
        }
        if (m_State == State_Stopped)
            return;
        // A stop (every cue of a seek ends in one) wakes the wait at once.
        while (m_State == State_Paused && abort.Wait(10) != WAIT_OBJECT_0) {
        }
        if (aborted() || m_State == State_Stopped)
            return;
    }
}

IEnumPins* AddqlVideoSource(const OLECHAR* path, IGraphBuilder* graph)
{
    if (!path || !graph)
        return nullptr;
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) cqlVideoSourceFilter(path, &hr);
    if (!filter)
        return nullptr;
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(filter, path);
    if (SUCCEEDED(hr))
        hr = filter->EnumPins(&pins);
    filter->Release(); // the graph holds it now, or it goes
    return SUCCEEDED(hr) ? pins : nullptr;
}
