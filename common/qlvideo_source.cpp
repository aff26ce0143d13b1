/*
 * Implements a source filter that opens a file with OpenHeaders and makes one output pin per
 * track, then streams on a thread field. Each pass of the loop reads the current position's track
 * bytes straight into each connected pin's sample and delivers it. The position and stop frame
 * live in the filter under m_positionLock; pins reach them through KeptRange and ApplyPositions,
 * and a seek goes through SetRange, which flushes, stops, stores and pauses again. Quality notices
 * become a pending skip that the loop applies, and each pin's counter keeps time stamps advancing
 * over the skipped frames.
 */
#include "common/qlvideo_source.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "platform/base/intmath.h"
#include "platform/kernel/clock.h"
#include "platform/media/graph.h"

using namespace ql::media;

namespace {

// Absolute, forward and backward seeking plus position, stop and duration queries; no rate
// capability is reported.
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                               AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                               AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// Uncompressed RGB subtypes map to BI_RGB and RGB565 to BI_BITFIELDS; any other subtype uses the
// GUID's first field, which for FOURCC-based subtypes holds the code.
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
    // Example: a count of 100 keeps frames in 0..99, and a count of 0 pins every frame to 0.
    return std::clamp<int64_t>(frame, 0, std::max<int64_t>(count - 1, 0));
}

// A read that fails mid-stream: the picture would be stale.
constexpr HRESULT kFrameReadFailed = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

} // namespace

// -----------------------------------------------------------------------------------------------

cqlVideoSourcePin::cqlVideoSourcePin(cqlVideoSourceFilter* filter, cqlVideoFileReader1* reader, size_t track,
                                     HRESULT* hr)
    : QueuedOutputPin(nullptr, filter, filter->pStateLock(), hr), CSourceSeeking(&m_seekLock), m_reader(reader),
      m_track(track), m_bytes(reader->Tracks()[track].bytes), m_duration(reader->Header().frameDuration),
      m_source(filter)
{
    // The pin's name comes from the track name, which OpenHeaders has already filled in when it
    // was empty.
    m_pName = qlVideoFieldText(reader->Tracks()[track].name, 64);
    m_dwSeekingCaps = kSeekingCaps;
    // Frames are the kept and preferred time format, and the seeking layer converts them to media
    // time with this frame duration.
    m_keptFormat = m_preferredFormat = TIME_FORMAT_FRAME;
    m_bFramesFormat = true;
    m_rtFrameDuration = m_duration;
    m_pFormatStateFilter = filter;
}

cqlVideoSourcePin::~cqlVideoSourcePin() = default;

void* cqlVideoSourcePin::queryExtra(REFIID iid)
{
    if (iid == IMediaSeeking::iid)
        return static_cast<IMediaSeeking*>(this);
    return QueuedOutputPin::queryExtra(iid);
}

HRESULT cqlVideoSourcePin::Active()
{
    // Each activation restarts the time stamps at zero and marks the first sample as a
    // discontinuity.
    m_counter = 0;
    m_discontinuity = true;
    return QueuedOutputPin::Active();
}

HRESULT cqlVideoSourcePin::GetMediaType(int position, CMediaType* type)
{
    // Only position 0 answers a type; every later position reports that no more items exist.
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    const qlVideoTrackRecord1& t = m_reader->Tracks()[m_track];
    // RGB8 gets a VIDEOINFO block with room for a palette, while other subtypes get only the
    // VIDEOINFOHEADER.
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
    // Whole frames per second times bits per frame. Example: a duration of 400000 (25 per second)
    // and 1,000,000 bytes give 200,000,000.
    vih.dwBitRate = static_cast<DWORD>(uint64_t(UNITS / m_duration) * m_bytes * 8);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = t.width;
    vih.bmiHeader.biHeight = t.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(t.bitsPerPixel);
    vih.bmiHeader.biCompression = compressionOf(t.subtype);
    vih.bmiHeader.biSizeImage = m_bytes;
    // The header is copied first; for RGB8 the palette follows it inside the VIDEOINFO block.
    std::memcpy(block, &vih, sizeof vih);
    if (palette) {
        RGBQUAD* colours = reinterpret_cast<VIDEOINFO*>(block)->bmiColors;
        // A grey ramp: entry k holds k in each of blue, green and red.
        for (int k = 0; k < 256; ++k)
            colours[k] = RGBQUAD{BYTE(k), BYTE(k), BYTE(k), 0};
    }
    return S_OK;
}

HRESULT cqlVideoSourcePin::CheckMediaType(const CMediaType* type)
{
    const qlVideoTrackRecord1& t = m_reader->Tracks()[m_track];
    const VIDEOINFOHEADER* vih = videoInfo(*type);
    // Only the major type, subtype, width and height are compared; bit count and the other format
    // fields are not checked.
    if (!(type->majortype == MEDIATYPE_Video) || !(type->subtype == t.subtype) || !vih ||
        vih->bmiHeader.biWidth != t.width || vih->bmiHeader.biHeight != t.height)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    return S_OK;
}

HRESULT cqlVideoSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!allocator || !request)
        return E_POINTER;
    // The track size must fit in the allocator's signed LONG fields.
    if (m_bytes > 0x7FFFFFFFu)
        return E_FAIL;
    // What downstream asks for (a grabber asks for two so that it can keep a sample rather than
    // copy it); the buffers are only touched as frames are read into them.
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = LONG(m_bytes);
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant less than was asked for, and anything smaller than one track's
    // picture is refused.
    if (actual.cBuffers < 1 || actual.cbBuffer < LONG(m_bytes))
        return E_FAIL;
    return S_OK;
}

HRESULT cqlVideoSourcePin::FrameBuffer(IMediaSample** sample, BYTE** data)
{
    HRESULT hr = GetDeliveryBuffer(sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    // A sample smaller than the track is released and refused, so ReadTrackInto never writes past
    // its end.
    if ((*sample)->GetSize() < LONG(m_bytes)) {
        (*sample)->Release();
        *sample = nullptr;
        return E_FAIL;
    }
    return (*sample)->GetPointer(data);
}

HRESULT cqlVideoSourcePin::DeliverFilled(IMediaSample* sample)
{
    // Counter k stamps k*duration to (k+1)*duration, with media times as frame numbers. Example: k
    // 3 and duration 400000 give 1,200,000 to 1,600,000.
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
    // The sample is released whatever Deliver answers, balancing the reference taken by
    // FrameBuffer.
    sample->Release();
    return hr;
}

void cqlVideoSourcePin::Skipped(int64_t frames)
{
    // Moving the counter leaves a gap in the time stamps the size of the skip, and the next sample
    // is flagged as a discontinuity.
    m_counter += frames;
    m_discontinuity = true;
}

HRESULT cqlVideoSourcePin::Notify(IBaseFilter*, Quality q)
{
    // Late is in media time, and integer division gives whole frames. Example: late 1,000,000 with
    // duration 400,000 skips 2, while less than one frame gives 0, which QualitySkip ignores.
    if (q.Type == Flood || q.Late < 0)
        return S_OK;
    // Media time to frames (the pin's format only changes how the value would be written).
    m_source->QualitySkip(q.Late / m_duration);
    return S_OK;
}

CSourceSeeking::KeptPositions cqlVideoSourcePin::KeptRange()
{
    const int64_t position = m_source->Position();
    const int64_t stop = m_source->StopFrame();
    // The third value counts frames from position to stop inclusive: position 10 and stop 19 give
    // 10. The fourth is the last frame's index.
    return {position, stop, stop - position + 1, m_source->FrameCount() - 1};
}

HRESULT cqlVideoSourcePin::ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags)
{
    const int64_t count = m_source->FrameCount();
    // ApplyPositioning writes the clamped new values back through start and stop; the filter's
    // range changes only when a positioning bit was set.
    const bool moves = ((startFlags | stopFlags) & AM_SEEKING_PositioningBitsMask) != 0;
    ApplyPositioning(m_source->Position(), m_source->StopFrame(), start, startFlags, stop, stopFlags,
                     [count](LONGLONG frame) { return clampFrame(frame, count); });
    return moves ? m_source->SetRange(*start, *stop) : S_OK;
}

// -----------------------------------------------------------------------------------------------

cqlVideoSourceFilter::cqlVideoSourceFilter(const OLECHAR* path, HRESULT* hr)
    : CBaseFilter(u"qlVideo Source", nullptr, &m_lock, CLSID_qlVideoSourceFilter)
{
    // StreamFrames becomes the thread field's procedure before Load, so every later Pause can
    // start it.
    m_field.AttachThreadProc(this, &cqlVideoSourceFilter::StreamFrames);
    HRESULT result = path ? Load(path, nullptr) : S_OK;
    if (hr)
        *hr = result;
}

cqlVideoSourceFilter::~cqlVideoSourceFilter()
{
    // The procedure reads through the reader and delivers through the pins, so it is stopped and
    // waited for before either goes. Pins go before the reader because they hold a raw pointer to
    // it.
    m_field.Abort();
    m_field.WaitIdle(INFINITE);
    m_pins.clear();
    m_oldPins.clear();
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
    // An index outside the current pins answers null.
    if (n < 0 || size_t(n) >= m_pins.size())
        return nullptr;
    return m_pins[size_t(n)].get();
}

int64_t cqlVideoSourceFilter::FrameCount() const
{
    // Zero while no file is loaded, which clampFrame turns into a single frame 0.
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
    // A reload is refused while active or connected, because it replaces the reader and pins that
    // the streaming procedure and the graph use.
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    for (const auto& pin : m_pins)
        if (pin->IsConnected())
            return VFW_E_ALREADY_CONNECTED;
    m_reader.reset();
    // Pins of the earlier file may still be referenced (a pin reference is a filter reference).
    try {
        // Reserving first means the move below cannot throw halfway and leave pins in neither
        // vector.
        m_oldPins.reserve(m_oldPins.size() + m_pins.size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::move(m_pins.begin(), m_pins.end(), std::back_inserter(m_oldPins));
    m_pins.clear();
    // Tells pin enumerators that the pin set has changed.
    IncrementPinVersion();

    auto reader = std::unique_ptr<cqlVideoFileReader1>(new (std::nothrow) cqlVideoFileReader1(path));
    if (!reader)
        return E_OUTOFMEMORY;
    // Frames are read straight into the pins' samples: a reader buffer would be one more copy
    // of every picture.
    if (!reader->OpenHeaders())
        return E_UNEXPECTED;
    // A failed open returns above with m_reader null and no pins, leaving a filter without a file.
    m_reader = std::move(reader);
    m_duration = m_reader->Header().frameDuration;
    {
        std::lock_guard guard(m_positionLock);
        m_position = 0;
        // The range covers the whole file: 100 frames give position 0 and stop 99.
        m_stop = m_reader->Header().frameCount - 1;
    }
    for (size_t i = 0; i < m_reader->Tracks().size(); ++i) {
        HRESULT hr = S_OK;
        // Each pin gets the reader as a raw pointer, and m_reader keeps ownership.
        auto pin = std::unique_ptr<cqlVideoSourcePin>(new (std::nothrow) cqlVideoSourcePin(this, m_reader.get(), i, &hr));
        if (!pin)
            return E_OUTOFMEMORY;
        try {
            m_pins.push_back(std::move(pin));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // Longer paths are cut but the file stays loaded. Example: a 300-unit path keeps its first 259
    // units plus a terminator, and Load answers ERROR_INSUFFICIENT_BUFFER.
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
    // The whole 260-unit array is copied into a task-memory block, which the caller frees with
    // CoTaskMemFree.
    auto* block = static_cast<OLECHAR*>(CoTaskMemAlloc(kPathUnits * sizeof(OLECHAR)));
    if (!block)
        return E_OUTOFMEMORY;
    std::copy_n(m_path, kPathUnits, block);
    *name = block;
    return m_pathCut ? HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) : S_OK;
}

HRESULT cqlVideoSourceFilter::Stop()
{
    // The procedure is aborted and waited for before the base Stop, so no frame is mid-read while
    // the state changes.
    m_field.Abort();
    m_field.WaitIdle(INFINITE);
    return CBaseFilter::Stop();
}

HRESULT cqlVideoSourceFilter::Pause()
{
    const FILTER_STATE before = m_State;
    HRESULT hr = CBaseFilter::Pause();
    // Only a move out of Stopped starts streaming; Paused to Paused, or Running to Paused, leaves
    // the running procedure to its paused wait.
    if (before != State_Stopped || FAILED(hr))
        return hr;
    // The new segment is stamped from frames times duration: position 10 with duration 400000
    // starts at 4,000,000.
    m_field.Abort();
    int64_t position, stop;
    {
        std::lock_guard guard(m_positionLock);
        position = m_position;
        stop = m_stop;
    }
    for (const auto& pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverNewSegment(position * m_duration, stop * m_duration, 1.0);
    m_field.WaitIdle(INFINITE);
    // Skips recorded before this start are dropped so they cannot move the new starting frame.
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
        // The same range again changes nothing and does not restart the stream.
        if (position == m_position && stop == m_stop)
            return S_OK;
    }
    // Also after the stream ended: an active filter delivers from the new position.
    if (m_field.IsIdle() && IsStopped()) {
        store();
        return S_OK;
    }
    // The state is taken before Stop, which would otherwise hide whether the graph was running.
    const FILTER_STATE before = m_State;
    for (const auto& pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverBeginFlush();
    Stop();
    // Only now: the procedure advances the position until it has stopped.
    store();
    for (const auto& pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverEndFlush();
    // Pause restarts the procedure because Stop left the filter stopped; it then sends the new
    // segment from the stored range.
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
        // The position never moves past the stop frame. Example: position 95, stop 97, skip 10:
        // clamped to 99, then held at 97.
        const int64_t target = clampFrame(ql::saturatingAdd(m_position, frames), FrameCount());
        m_position = std::min(target, std::max(m_stop, m_position));
        return;
    }
    // Applied by the streaming procedure; dropped when it has already ended. A notice's lateness
    // may be anything: the sum is held at the end of the range.
    int64_t pending = m_pendingSkip.load();
    // A compare-exchange loop adds with saturation, so notices arriving together from several
    // pins' threads are all counted.
    while (!m_pendingSkip.compare_exchange_weak(pending, ql::saturatingAdd(pending, frames))) {
    }
}

void cqlVideoSourceFilter::EndAllStreams()
{
    for (const auto& pin : m_pins)
        if (pin->IsConnected())
            pin->DeliverEndOfStream();
}

void cqlVideoSourceFilter::StreamFrames(const cSignalHandle& abort)
{
    // A zero-timeout wait only polls the abort signal.
    auto aborted = [&] { return abort.Wait(0) == WAIT_OBJECT_0; };
    if (aborted())
        return;
    const int64_t count = FrameCount();
    for (;;) {
        int64_t position;
        // The pending skip is taken and cleared in one step. Every pin learns the frames actually
        // moved, which can be 0 at the stop frame, so its time stamps stay in step.
        if (const int64_t skip = m_pendingSkip.exchange(0); skip > 0) {
            int64_t moved;
            {
                std::lock_guard guard(m_positionLock);
                const int64_t target = clampFrame(ql::saturatingAdd(m_position, skip), count);
                moved = std::min(target, std::max(m_stop, m_position)) - m_position;
                m_position += moved;
            }
            for (const auto& pin : m_pins)
                pin->Skipped(moved);
        }
        {
            std::lock_guard guard(m_positionLock);
            // The position is copied under the lock, and the reads below use the copy without
            // holding it.
            position = m_position;
        }
        // Each track is read straight into its pin's sample. A pin without a buffer (decommitted
        // by a stop) delivers nothing.
        for (const auto& pin : m_pins) {
            IMediaSample* sample = nullptr;
            BYTE* data = nullptr;
            // A pin that is not connected, or has no buffer, is passed over for this frame while
            // the other pins still deliver.
            if (!pin->IsConnected() || FAILED(pin->FrameBuffer(&sample, &data)))
                continue;
            // A failed read aborts the graph and ends every stream rather than delivering an
            // incomplete picture.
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
            // Example with stop 99: after frame 99 the position would be 100, so it is held at 99
            // and the streams end.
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
        // A paused filter polls every 10 milliseconds until it runs again, is stopped or is
        // aborted.
        if (aborted() || m_State == State_Stopped)
            return;
    }
}

IEnumPins* AddqlVideoSource(const OLECHAR* path, IGraphBuilder* graph)
{
    // The generic helper makes the filter and adds it to the graph.
    return addFileSource<cqlVideoSourceFilter>(path, graph);
}
