/*
 * Serves an Andor TIFF file as a one-pin video source. The filter's Load creates its single pin,
 * and the pin's Load opens the movie, sizes a 16-bit frame buffer and builds one fixed RGB32 media
 * type. On the streaming thread FillBuffer reads page n = start + frames sent and maps each sample
 * through the level mapping into a bottom-up 32-bit grey picture. It stamps each sample with times
 * in 100 ns units and media times in frames. Quality notices either skip frames or add one pause,
 * and pin state is read and written under m_lock.
 */
#include "movies/andor_tiff_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "platform/base/intmath.h"
#include "platform/media/graph.h"

using namespace ql::media;

namespace {

constexpr size_t kVideoInfoBytes = 1128; // VIDEOINFOHEADER, palette and masks

} // namespace

// A positive biHeight means bottom-up rows, so the first source row goes to the last output row
// and each later row steps one row back: width 4 and height 3 give a first offset of 32 and a step
// of -16.
cAndorLevelMapping::cAndorLevelMapping(int32_t w, int32_t h, int32_t sl, int32_t sh, int32_t ol, int32_t oh)
    : width(w), height(h), firstOutputOffset(int64_t(w) * (h - 1) * 4), sourceStride(int64_t(w) * 2),
      outputStep(-int64_t(w) * 4), sourceLow(sl), sourceHigh(sh), outputLow(ol), outputHigh(oh)
{
}

// Linear mapping of sourceLow..sourceHigh onto outputLow..outputHigh, clamped to 0..255: with
// 0..0x3FFF onto 0..255, sample 0x2000 gives 8192 * 255 / 16383 = 127. Equal source bounds would
// divide by zero, and SetLevelMapping refuses them.
uint8_t cAndorLevelMapping::Map(uint16_t sample) const
{
    // 64-bit so that wide ranges cannot overflow; the division truncates toward zero.
    const int64_t v = outputLow + (int64_t(sample) - sourceLow) * (int64_t(outputHigh) - outputLow) /
                                      (int64_t(sourceHigh) - sourceLow);
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

void cAndorLevelMapping::Apply(const uint16_t* frame, uint8_t* output) const
{
    uint8_t* row = output + firstOutputOffset;
    for (int32_t y = 0; y < height; ++y, row += outputStep) {
        const uint16_t* in = frame + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = Map(in[x]);
            // The grey value fills the three low bytes and the top byte stays 0; memcpy writes it
            // whatever the output's alignment.
            const uint32_t pixel = v | v << 8 | v << 16;
            std::memcpy(row + size_t(x) * 4, &pixel, 4);
        }
    }
}

cAndorTIFFSourcePin::cAndorTIFFSourcePin(cAndorTIFFSourceFilter* filter, HRESULT* hr)
    : CSourceStream(u"Andor TIFF Source Pin", hr, filter, u"Output"), CSourceSeeking(&m_lock), m_source(filter)
{
    // Positions are counted in frames: m_rtStart, m_rtStop and m_rtDuration hold page numbers,
    // while sample times stay in 100 ns units.
    m_keptFormat = TIME_FORMAT_FRAME;
    m_pFormatStateFilter = filter;
    m_hrOtherRate = E_FAIL;
}

cAndorTIFFSourcePin::~cAndorTIFFSourcePin() = default;

void* cAndorTIFFSourcePin::queryExtra(REFIID iid)
{
    if (iid == IMediaSeeking::iid)
        return static_cast<IMediaSeeking*>(this);
    return CSourceStream::queryExtra(iid);
}

HRESULT cAndorTIFFSourcePin::Load(const std::u16string& path)
{
    CAutoLock lock(&m_lock);
    // The new movie replaces m_movie only after the size, rate and page checks pass.
    auto movie = std::make_unique<cAndorTIFFMovie>();
    if (!movie->File().Open(path) || !movie->Open())
        return E_FAIL;
    const int32_t width = movie->GetImageWidth();
    const int32_t height = movie->GetImageHeight();
    // Negative sizes count as 0 and are refused; the product is 64-bit so a width and height near
    // INT32_MAX cannot overflow.
    const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    // biSizeImage is 32 bits wide; larger or empty pictures are refused.
    if (pixels == 0 || pixels > 0xFFFFFFFFull / 4)
        return E_FAIL;
    // Pages are stored uncompressed, so a picture larger than the whole file is a damaged size
    // and must not size the frame buffer.
    if (pixels * 2 > movie->File().Size())
        return E_FAIL;
    const double rate = movie->GetFrameRate();
    // Frame length in 100 ns ticks, truncated: 25 frames a second give 400000.
    const double duration = std::trunc(1e7 / rate);
    const int64_t pages = movie->GetPageCount();
    // Written as !(duration >= 1) so that a NaN length fails too.
    if (!(duration >= 1) || pages < 1 || !AndorTimesFit(unsigned(pages), rate))
        return E_FAIL;
    try {
        // One 16-bit slot per pixel; an allocation failure becomes E_OUTOFMEMORY instead of an
        // exception leaving the COM call.
        m_frame.assign(size_t(pixels), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_mapping = std::make_unique<cAndorLevelMapping>(width, height, 0, 0x3FFF, 0, 255);
    m_movie = std::move(movie);
    // Kept to at most kPathUnits - 1 code units.
    m_path = path.substr(0, cAndorTIFFSourceFilter::kPathUnits - 1);
    m_rtFrameDuration = int64_t(duration);
    m_bFramesFormat = true;
    // Stop and duration are page counts because the seeking format is frames; start is the first
    // page.
    m_rtDuration = m_rtStop = pages;
    m_rtStart = 0;

    std::vector<BYTE> format(kVideoInfoBytes, 0);
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = m_rtFrameDuration;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = DWORD(pixels * 4);
    // Bits a second, truncated and capped at the 32-bit maximum: 512 x 512 at 25 frames a second
    // gives 25 * 1048576 * 8 = 209715200.
    info.dwBitRate = DWORD(std::min(std::trunc(rate * info.bmiHeader.biSizeImage) * 8, 4294967295.0));
    std::memcpy(format.data(), &info, sizeof info);
    m_type = CMediaType();
    m_type.SetType(&MEDIATYPE_Video);
    m_type.SetSubtype(&MEDIASUBTYPE_RGB32);
    m_type.SetFormatType(&FORMAT_VideoInfo);
    m_type.SetFormat(format.data(), ULONG(format.size()));
    m_type.bFixedSizeSamples = TRUE;
    m_type.lSampleSize = 1;
    return S_OK;
}

HRESULT cAndorTIFFSourcePin::SetLevelMapping(int32_t sourceLow, int32_t sourceHigh, int32_t outputLow, int32_t outputHigh)
{
    // Checked before the lock is taken, since equal source bounds would make Map divide by zero.
    if (sourceLow == sourceHigh)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (!m_movie)
        return E_FAIL;
    // The loaded picture size: the buffer was sized by it, whatever page the movie read last.
    m_mapping = std::make_unique<cAndorLevelMapping>(m_mapping->width, m_mapping->height, sourceLow, sourceHigh,
                                                     outputLow, outputHigh);
    return S_OK;
}

HRESULT cAndorTIFFSourcePin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    // One media type only: position 0 gives it, and any higher position ends the list.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!type)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *type = m_type;
    return S_OK;
}

HRESULT cAndorTIFFSourcePin::CheckMediaType(const CMediaType* type)
{
    CAutoLock lock(&m_lock);
    // Only the exact type built by Load is accepted.
    return type && *type == m_type ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT cAndorTIFFSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!allocator || !request)
        return E_POINTER;
    LONG bytes;
    {
        CAutoLock lock(&m_lock);
        // Four output bytes per 16-bit sample, capped at the largest LONG.
        bytes = LONG(std::min<uint64_t>(m_frame.size() * 4, 0x7FFFFFFF));
    }
    request->cBuffers = 1;
    request->cbBuffer = bytes;
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // Fails when the allocator grants no buffer or less than one whole frame.
    return actual.cbBuffer < bytes || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT cAndorTIFFSourcePin::OnThreadStartPlay()
{
    LONGLONG start, stop;
    {
        CAutoLock lock(&m_lock);
        // Each run restarts the count at m_rtStart and marks the first sample as a discontinuity;
        // the new segment is sent after the lock is released.
        m_framesSent = 0;
        m_discontinuity = true;
        start = m_rtStart;
        stop = m_rtStop;
    }
    return DeliverNewSegment(start, stop, m_dRateSeeking);
}

HRESULT cAndorTIFFSourcePin::FillBuffer(IMediaSample* sample)
{
    int64_t pause = 0;
    {
        CAutoLock lock(&m_lock);
        // Page to send: m_rtStart plus the samples already sent, added with saturation so that a
        // large skip cannot wrap.
        const int64_t n = ql::saturatingAdd(m_rtStart, m_framesSent);
        if (n >= m_rtStop || !m_movie)
            return S_FALSE;
        BYTE* data = nullptr;
        const size_t bytes = m_frame.size() * 4;
        if (FAILED(sample->GetPointer(&data)) || !data || size_t(sample->GetSize()) < bytes)
            return E_FAIL;
        // Sample times run from 0 at the segment start. With start 10, 3 frames sent and a frame
        // length of 400000, page 13 is stamped 1200000 to 1600000 and media time 13 to 14.
        REFERENCE_TIME start = m_rtFrameDuration * m_framesSent, end = start + m_rtFrameDuration;
        sample->SetTime(&start, &end);
        LONGLONG mediaStart = n, mediaEnd = n + 1;
        sample->SetMediaTime(&mediaStart, &mediaEnd);
        sample->SetDiscontinuity(m_discontinuity);
        sample->SetSyncPoint(TRUE);
        sample->SetPreroll(FALSE);
        // When the page cannot be read, ReadFrame leaves m_frame as it was, so the samples held
        // before are mapped.
        m_movie->ReadFrame(unsigned(n), reinterpret_cast<uint8_t*>(m_frame.data()), m_frame.size() * 2);
        m_mapping->Apply(m_frame.data(), data);
        sample->SetActualDataLength(LONG(bytes));
        ++m_framesSent;
        m_discontinuity = false;
        if (m_late) {
            m_late = false;
            // Frame length in 100 ns ticks divided by 10000 gives milliseconds: 400000 gives a 40
            // ms pause, slept after the lock is released.
            pause = m_rtFrameDuration / 10000;
        }
    }
    if (pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return S_OK;
}

HRESULT cAndorTIFFSourcePin::Notify(IBaseFilter*, Quality q)
{
    CAutoLock lock(&m_lock);
    if (m_rtFrameDuration <= 0)
        return S_OK;
    // Late is in 100 ns units. Being early by a frame or more sets one pause for the next sample.
    // Being late by a frame or more skips whole frames: Late 1000000 with a frame length of 400000
    // skips 2.
    if (q.Late <= -m_rtFrameDuration)
        m_late = true;
    else if (q.Late >= m_rtFrameDuration)
        m_framesSent = ql::saturatingAdd(m_framesSent, q.Late / m_rtFrameDuration);
    return S_OK;
}

HRESULT cAndorTIFFSourcePin::Restart()
{
    // Without a streaming thread there is nothing to flush; otherwise the stream is flushed
    // downstream, stopped and run again.
    if (!ThreadExists())
        return S_OK;
    DeliverBeginFlush();
    Stop();
    DeliverEndFlush();
    return Run();
}

cAndorTIFFSourceFilter::cAndorTIFFSourceFilter(const OLECHAR* path, HRESULT* hr)
    : CSource(u"Andor TIFF Source", nullptr, GUID_NULL, nullptr)
{
    // A null path makes an empty filter that Load fills later.
    const HRESULT loaded = path ? Load(path, nullptr) : S_OK;
    if (hr)
        *hr = loaded;
}

void* cAndorTIFFSourceFilter::queryExtra(REFIID iid)
{
    if (iid == IFileSourceFilter::iid)
        return static_cast<IFileSourceFilter*>(this);
    if (iid == IAndorTiffSourceFilter::iid)
        return static_cast<IAndorTiffSourceFilter*>(this);
    return CSource::queryExtra(iid);
}

cAndorTIFFSourcePin* cAndorTIFFSourceFilter::Pin() const
{
    // The filter's only pin, or null before a successful Load.
    return m_paStreams.empty() ? nullptr : static_cast<cAndorTIFFSourcePin*>(m_paStreams.front());
}

HRESULT cAndorTIFFSourceFilter::Load(const OLECHAR* path, const AM_MEDIA_TYPE*)
{
    if (!path)
        return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    // A filter loads one file only; a second Load fails while the first pin exists.
    if (Pin())
        return E_FAIL;
    HRESULT hr = S_OK;
    auto* pin = new (std::nothrow) cAndorTIFFSourcePin(this, &hr);
    if (!pin)
        return E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = pin->Load(path);
    if (FAILED(hr))
        delete pin; // its destructor takes it off the filter's list
    return hr;
}

HRESULT cAndorTIFFSourceFilter::GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type)
{
    if (!name || !type)
        return E_POINTER;
    *name = nullptr;
    CAutoLock lock(&m_cStateLock);
    cAndorTIFFSourcePin* pin = Pin();
    if (!pin || pin->Path().empty())
        return E_FAIL;
    const std::u16string& path = pin->Path();
    // The name is a CoTaskMemAlloc copy with a terminating 0, which the caller frees. If copying
    // the media type fails, the copy is freed here and *name stays null.
    auto* block = static_cast<OLECHAR*>(CoTaskMemAlloc((path.size() + 1) * sizeof(OLECHAR)));
    if (!block)
        return E_OUTOFMEMORY;
    std::copy(path.begin(), path.end(), block);
    block[path.size()] = 0;
    const HRESULT hr = CopyMediaType(type, &pin->Type());
    if (FAILED(hr)) {
        CoTaskMemFree(block);
        return hr;
    }
    *name = block;
    return S_OK;
}

HRESULT cAndorTIFFSourceFilter::SetLevelMapping(int32_t sourceLow, int32_t sourceHigh, int32_t outputLow, int32_t outputHigh)
{
    // Forwards under the state lock; before a file is loaded there is no pin and the call gives
    // E_FAIL.
    CAutoLock lock(&m_cStateLock);
    cAndorTIFFSourcePin* pin = Pin();
    return pin ? pin->SetLevelMapping(sourceLow, sourceHigh, outputLow, outputHigh) : E_FAIL;
}

IEnumPins* AddAndorTIFFSource(const OLECHAR* path, IGraphBuilder* graph)
{
    return addFileSource<cAndorTIFFSourceFilter>(path, graph);
}
