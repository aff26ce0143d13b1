/*
 * Plays an MV set, a header file plus numbered bitmap pictures, as video samples on one pin with
 * frame-based seeking. Load reads the header, opens the first picture to fix the format and colour
 * table, and resets the position. FillBuffer then reads picture m_current into each sample on the
 * streaming thread. Seeking moves m_current and m_stop and restarts that thread. The graph thread
 * and the streaming thread share the reader, header and positions, and every access to them takes
 * m_lock. The filter adds one pin per Load, and GetCurFile reports the newest pin's path.
 */
#include "avitools/mv_source.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "avitools/filter_support.h"
#include "movies/side_file.h"
#include "platform/base/intmath.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"

using namespace ql::media;

namespace {

// The Win32 insufficient-buffer error as an HRESULT; GetCurFile returns it when the path had to be
// cut.
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// The path of picture file n: the reader's pattern with the number in at least five digits; a
// file that differs only in case is taken when the exact name does not exist and no other MV set
// of the folder spells its base otherwise.
std::string picturePath(const cMVHeaderFile& reader, int64_t n)
{
    std::string path = ql::utf16ToUtf8(reader.GetPictureFileFormat());
    const size_t at = path.find("%05d");
    // With no number slot in the pattern the path is empty, so the later open fails.
    if (at == std::string::npos)
        return {};
    char number[32];
    // For example, 7 gives "00007" and 123456 keeps all six digits.
    std::snprintf(number, sizeof number, "%05lld", static_cast<long long>(n));
    const std::string ending = number + path.substr(at + 4);
    path.resize(at);
    // For a pattern ending "pic%05d.bmp" and n = 12, the base ends in "pic" and the ending is
    // "00012.bmp". The exact joined name is used when no side file is found.
    return FindBaseSideFile(path, ending).value_or(path + ending);
}

// A picture file's headers, read and checked against the file.
struct PictureFile {
    ql::File file;
    uint64_t size = 0;
    BITMAPFILEHEADER fileHeader{};
    BITMAPINFOHEADER info{};
};

// The open error as it is; E_FAIL for a file that is no 40-byte-header bitmap.
HRESULT openPicture(const std::string& path, PictureFile& out)
{
    HRESULT hr = out.file.open(path);
    if (FAILED(hr))
        return hr;
    out.file.advise(ql::File::Advice::sequential);
    const std::optional<uint64_t> size = out.file.size();
    if (!size)
        return E_FAIL;
    out.size = *size;
    // The file must hold at least both headers (14 + 40 = 54 bytes) before either is read.
    if (out.size < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) ||
        FAILED(out.file.readAt(&out.fileHeader, sizeof out.fileHeader, 0)) ||
        FAILED(out.file.readAt(&out.info, sizeof out.info, sizeof out.fileHeader)))
        return E_FAIL;
    // Only the plain 40-byte info header is accepted; larger header variants are refused.
    if (out.fileHeader.bfType != 0x4D42 || out.info.biSize != sizeof(BITMAPINFOHEADER))
        return E_FAIL;
    return S_OK;
}

// Pixel rows of the size the header gives, inside the file after bfOffBits.
bool rowsInside(const PictureFile& p, int64_t bytes)
{
    // Comparing bfOffBits with size - bytes avoids overflow in bfOffBits + bytes, and bytes <=
    // size is tested first so the subtraction cannot wrap. With size 1000 and bytes 900, an offset
    // of 54 passes and an offset of 120 fails.
    return p.fileHeader.bfOffBits >= sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) &&
           uint64_t(bytes) <= p.size && p.fileHeader.bfOffBits <= p.size - uint64_t(bytes);
}

} // namespace

// ---- cMVSourcePin ------------------------------------------------------------------------------

cMVSourcePin::cMVSourcePin(cMVSourceFilter* filter, HRESULT* hr)
    : CSourceStream(u"MV Source Pin", hr, filter, u"Video"), CSourceSeeking(&m_lock), m_header(kHeaderBytes, 0)
{
    m_dwSeekingCaps |= AM_SEEKING_CanGetCurrentPos;
    // Positions are kept and preferred in frames, which here are picture numbers.
    m_keptFormat = m_preferredFormat = TIME_FORMAT_FRAME;
    m_bFramesFormat = true;
    m_pFormatStateFilter = filter;
}

cMVSourcePin::~cMVSourcePin() = default;

// The pin, not the filter, answers for IMediaSeeking.
void* cMVSourcePin::queryExtra(REFIID iid)
{
    if (iid == IMediaSeeking::iid)
        return static_cast<IMediaSeeking*>(this);
    return CSourceStream::queryExtra(iid);
}

const BITMAPINFOHEADER& cMVSourcePin::Header() const
{
    // m_header is sized at construction, so this is readable even before a Load; it then holds
    // zeros.
    return *reinterpret_cast<const BITMAPINFOHEADER*>(m_header.data());
}

HRESULT cMVSourcePin::Load(const OLECHAR* path)
{
    if (!path)
        return E_POINTER;
    if (!*path)
        return E_INVALIDARG;
    cMVHeaderFile reader{std::u16string(path)};
    // Sets with m_discontinuous equal to 1 are refused here, so only evenly spaced pictures are
    // played.
    if (!reader.Read() || reader.m_discontinuous == 1)
        return E_FAIL;

    PictureFile picture;
    // Only the first picture is opened here, and it fixes the format that every later picture must
    // match.
    HRESULT hr = openPicture(picturePath(reader, reader.m_firstNumber), picture);
    if (FAILED(hr))
        return hr;
    BITMAPINFOHEADER& h = picture.info;
    const bool rgb = h.biCompression == BI_RGB;
    const bool masks = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    const WORD bits = h.biBitCount;
    // A negative height marks a top-down picture. INT32_MIN is refused because it has no positive
    // counterpart for absHeight.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || (!rgb && !masks) ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return E_FAIL;
    // 0 for a picture above the 2 GiB limit, which no set's file can hold.
    const int64_t bytes = GetBitmapSize(&h);
    if (bytes == 0 || !rowsInside(picture, bytes))
        return E_FAIL;
    // The colour table (or the three masks) follows the info header, inside the file.
    size_t colourBytes = 0;
    if (masks)
        colourBytes = 12;
    else if (bits <= 8 || h.biClrUsed != 0)
        colourBytes = 4 * size_t(std::min<uint64_t>(h.biClrUsed ? h.biClrUsed : 1u << bits, 256));
    if (picture.fileHeader.bfOffBits < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + colourBytes)
        return E_FAIL;
    // The computed size replaces the file's own biSizeImage, so buffer sizing and the media type
    // never rely on the file's value.
    h.biSizeImage = DWORD(bytes);

    std::vector<uint8_t> header(kHeaderBytes, 0);
    std::memcpy(header.data(), &h, sizeof h);
    if (colourBytes &&
        FAILED(picture.file.readAt(header.data() + sizeof h, colourBytes,
                                   sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))))
        return E_FAIL;

    // State is replaced only after every check has passed, so a failed Load leaves the pin as it
    // was.
    CAutoLock lock(&m_lock);
    m_reader = std::move(reader);
    m_header = std::move(header);
    m_colourBytes = colourBytes;
    m_segmentStart = m_current = m_reader.m_firstNumber;
    m_stop = m_reader.m_lastNumber;
    m_discontinuity = 1;
    m_path = path;
    return S_OK;
}

HRESULT cMVSourcePin::GetMediaType(int position, CMediaType* type)
{
    if (const HRESULT hr = avitools::onlyPositionZero(position, type); hr != S_OK)
        return hr;
    CAutoLock lock(&m_lock);
    VIDEOINFO info{};
    // The header and its colour table are one block at bmiHeader, as in the file.
    std::memcpy(reinterpret_cast<BYTE*>(&info) + offsetof(VIDEOINFO, bmiHeader), m_header.data(), kHeaderBytes);
    return avitools::makeVideoType(type, GetBitmapSubtype(&info.bmiHeader), &info, sizeof info,
                                   info.bmiHeader.biSizeImage);
}

HRESULT cMVSourcePin::CheckMediaType(const CMediaType* type)
{
    // The media type is read before the lock because only the pin's own state needs it.
    const VIDEOINFOHEADER* info = avitools::videoHeader(type);
    CAutoLock lock(&m_lock);
    const BITMAPINFOHEADER& h = Header();
    if (!info || type->majortype != MEDIATYPE_Video || type->subtype != GetBitmapSubtype(&h))
        return VFW_E_NO_ACCEPTABLE_TYPES;
    const BITMAPINFOHEADER& t = info->bmiHeader;
    // Sizes are not compared; only the dimensions, bit depth and compression must match the first
    // picture.
    return t.biWidth == h.biWidth && t.biHeight == h.biHeight && t.biBitCount == h.biBitCount &&
                   t.biCompression == h.biCompression
               ? S_OK
               : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT cMVSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    int64_t bytes;
    {
        CAutoLock lock(&m_lock);
        // biSizeImage is copied under the lock, and the allocator is then called outside it.
        bytes = Header().biSizeImage;
    }
    return avitools::requestOneBuffer(allocator, request, bytes);
}

// Quality messages are accepted and ignored.
HRESULT cMVSourcePin::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT cMVSourcePin::OnThreadStartPlay()
{
    LONGLONG start = 0, stop = 0;
    {
        CAutoLock lock(&m_lock);
        // The segment restarts at the current picture, so sample times begin at 0 again after
        // every seek or run.
        m_segmentStart = m_current;
        m_discontinuity = 1;
        start = FrameToTime(m_current);
        stop = FrameToTime(m_stop);
    }
    return DeliverNewSegment(start, stop, 1.0);
}

HRESULT cMVSourcePin::ReadPicture(int64_t number, IMediaSample* sample)
{
    PictureFile picture;
    HRESULT hr = openPicture(picturePath(m_reader, number), picture);
    // openPicture's E_FAIL means the content is bad and is reported as kInvalidData; open errors
    // pass through unchanged.
    if (hr == E_FAIL)
        return avitools::kInvalidData;
    if (FAILED(hr))
        return hr;
    // Every picture must be laid out as the first one, which sized the buffers.
    const BITMAPINFOHEADER& h = Header();
    const BITMAPINFOHEADER& p = picture.info;
    if (p.biWidth != h.biWidth || p.biHeight != h.biHeight || p.biBitCount != h.biBitCount ||
        p.biCompression != h.biCompression)
        return avitools::kInvalidData;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data)
        return E_UNEXPECTED;
    // A sample smaller than the picture receives only its own size, and only that many bytes must
    // lie inside the file.
    const int64_t bytes = std::min<int64_t>(sample->GetSize(), h.biSizeImage);
    if (!rowsInside(picture, bytes))
        return avitools::kInvalidData;
    hr = picture.file.readAt(data, size_t(bytes), picture.fileHeader.bfOffBits);
    if (FAILED(hr))
        return hr;
    sample->SetActualDataLength(LONG(bytes));
    return S_OK;
}

HRESULT cMVSourcePin::FillBuffer(IMediaSample* sample)
{
    CAutoLock lock(&m_lock);
    // Past the stop, the position returns to the segment start so a later run replays the segment;
    // S_FALSE ends the stream.
    if (m_current > m_stop) {
        m_current = m_segmentStart;
        return S_FALSE;
    }
    const int64_t n = m_current;
    HRESULT hr = ReadPicture(n, sample);
    if (FAILED(hr))
        return hr;
    // Duration is in 100-ns units; a file rate of 25 gives 400,000, so the third picture after the
    // segment start begins at 1,200,000.
    const REFERENCE_TIME duration = ql::saturatingInt64(10000000.0 / m_reader.m_fileRate);
    REFERENCE_TIME start = ql::saturatingMul(n - m_segmentStart, duration);
    REFERENCE_TIME end = ql::saturatingAdd(start, duration);
    sample->SetTime(&start, &end);
    // Media times are the picture numbers themselves, not offsets from the segment.
    LONGLONG mediaStart = n, mediaEnd = n + 1;
    sample->SetMediaTime(&mediaStart, &mediaEnd);
    // Only the first sample after Load or a restart carries the discontinuity flag.
    sample->SetDiscontinuity(m_discontinuity != 0);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(FALSE);
    ++m_current;
    m_discontinuity = 0;
    return S_OK;
}

// ---- Timing of the set's pictures --------------------------------------------------------------

double cMVSourcePin::PictureToMilliseconds(int64_t n) const
{
    const double interval = m_reader.m_pictureInterval, rate = m_reader.m_pictureRate;
    if (m_reader.m_discontinuous == 1)
        return (double(n / 2) * interval + double(n % 2)) * 1000.0 / rate;
    // With interval 1 and rate 30, picture 60 is at 60 x 1 x 1000 / 30 = 2000 ms.
    return double(n) * interval * 1000.0 / rate;
}

int64_t cMVSourcePin::MillisecondsToPicture(double ms) const
{
    // The interval is held at 1 or more so the division below cannot be by zero.
    const int64_t interval = std::max(m_reader.m_pictureInterval, 1);
    const double rate = m_reader.m_pictureRate;
    // With rate 30 and interval 1, 2000 ms gives 60 pictures, and 60 / 1 = 60.
    const int64_t c = ql::saturatingInt64(ms * rate / 1000.0) / interval;
    if (m_reader.m_discontinuous != 1)
        return c;
    return ms - double(c) * double(interval) / rate * 1000.0 >= rate * 0.5 ? 2 * c + 1 : 2 * c;
}

// Times keep their fraction of a millisecond: above 1000 pictures per second whole milliseconds
// would give several pictures one time and lose the range's last pictures.
LONGLONG cMVSourcePin::FrameToTime(LONGLONG frame)
{
    // Milliseconds times 10,000 gives 100-ns units; picture 60 at 2000 ms becomes 20,000,000.
    return ql::saturatingInt64(PictureToMilliseconds(frame) * 10000.0);
}

LONGLONG cMVSourcePin::TimeToFrame(LONGLONG time) { return MillisecondsToPicture(double(time) / 10000.0); }

// ---- IMediaSeeking -----------------------------------------------------------------------------

HRESULT cMVSourcePin::IsFormatSupported(const GUID* format)
{
    const HRESULT hr = CSourceSeeking::IsFormatSupported(format);
    // The four formats the base rejects keep its S_FALSE; any other format it rejects is answered
    // E_NOTIMPL.
    if (hr != S_FALSE || *format == TIME_FORMAT_NONE || *format == TIME_FORMAT_BYTE ||
        *format == TIME_FORMAT_SAMPLE || *format == TIME_FORMAT_FIELD)
        return hr;
    return E_NOTIMPL;
}

HRESULT cMVSourcePin::SetTimeFormat(const GUID* format)
{
    // Changing the format is allowed only while the filter is stopped; a null format goes straight
    // to the base.
    if (format && !m_pFilter->IsStopped())
        return VFW_E_WRONG_STATE;
    return CSourceSeeking::SetTimeFormat(format);
}

HRESULT cMVSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                        const GUID* sourceFormat)
{
    LONGLONG frame = 0;
    // Every conversion goes through frames, source to frame and then frame to target, so any two
    // supported formats convert with the same rounding.
    const HRESULT hr = CSourceSeeking::ConvertTimeFormat(&frame, &TIME_FORMAT_FRAME, source, sourceFormat);
    if (FAILED(hr))
        return hr;
    return CSourceSeeking::ConvertTimeFormat(target, targetFormat, frame, &TIME_FORMAT_FRAME);
}

HRESULT cMVSourcePin::SetRate(double) { return E_NOTIMPL; }

HRESULT cMVSourcePin::GetPreroll(LONGLONG*) { return E_NOTIMPL; }

CSourceSeeking::KeptPositions cMVSourcePin::KeptRange()
{
    CAutoLock lock(&m_lock);
    // The third value is the segment's length in pictures: a segment start of 10 and a stop of 19
    // give 10.
    return {m_current, m_stop, m_stop - m_segmentStart + 1, m_reader.m_lastNumber, m_reader.m_firstNumber};
}

HRESULT cMVSourcePin::ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags)
{
    {
        CAutoLock lock(&m_lock);
        // Only pictures of the set can be read.
        const int64_t first = m_reader.m_firstNumber, last = m_reader.m_lastNumber;
        // Requested start and stop are clamped to the set's first and last numbers, so no seek can
        // name a picture outside the set.
        ApplyPositioning(m_current, m_stop, start, startFlags, stop, stopFlags,
                         [first, last](LONGLONG frame) { return std::clamp<LONGLONG>(frame, first, last); });
        // An unchanged range returns S_FALSE and does not restart the streaming thread.
        if (*start == m_current && *stop == m_stop)
            return S_FALSE;
        m_current = *start;
        m_stop = *stop;
    }
    return ChangeStart();
}

HRESULT cMVSourcePin::ChangeStart()
{
    // The streaming thread takes m_lock in FillBuffer, so it is restarted outside it.
    if (ThreadExists()) {
        // Flushing, stopping and running again makes OnThreadStartPlay send a new segment from the
        // new m_current.
        DeliverBeginFlush();
        Stop();
        DeliverEndFlush();
        Run();
    }
    return S_OK;
}

// A new stop restarts streaming just as a new start does.
HRESULT cMVSourcePin::ChangeStop() { return ChangeStart(); }

// Rates are never changed because SetRate refuses them.
HRESULT cMVSourcePin::ChangeRate() { return S_OK; }

// ---- cMVSourceFilter -----------------------------------------------------------------------------

cMVSourceFilter::cMVSourceFilter() : CSource(u"MV Source", nullptr, GUID_NULL, nullptr) {}

void* cMVSourceFilter::queryExtra(REFIID iid)
{
    // The filter, not the pin, answers for IFileSourceFilter.
    if (iid == IFileSourceFilter::iid)
        return static_cast<IFileSourceFilter*>(this);
    return CSource::queryExtra(iid);
}

cMVSourcePin* cMVSourceFilter::Pin() const
{
    return m_paStreams.empty() ? nullptr : static_cast<cMVSourcePin*>(m_paStreams.back());
}

HRESULT cMVSourceFilter::Load(const OLECHAR* path, const AM_MEDIA_TYPE*)
{
    CAutoLock lock(&m_cStateLock);
    // Each Load adds a new pin; the earlier ones stay, and a pin whose Load fails is deleted by
    // addPin.
    return avitools::addPin<cMVSourcePin>(this, [&](cMVSourcePin& pin) { return pin.Load(path); });
}

HRESULT cMVSourceFilter::GetCurFile(OLECHAR** name, AM_MEDIA_TYPE*)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    CAutoLock lock(&m_cStateLock);
    cMVSourcePin* pin = Pin();
    if (!pin)
        return E_FAIL;
    const std::u16string& path = pin->Path();
    // At most kPathUnits - 1 units are copied, leaving room for the terminator.
    const size_t units = std::min(path.size(), kPathUnits - 1);
    auto* block = static_cast<OLECHAR*>(CoTaskMemAlloc((units + 1) * sizeof(OLECHAR)));
    if (!block)
        return E_OUTOFMEMORY;
    std::copy(path.begin(), path.begin() + ptrdiff_t(units), block);
    block[units] = 0;
    *name = block;
    // A cut path still hands over the block with the error, so the caller must release it with
    // CoTaskMemFree in that case too.
    return units < path.size() ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}
