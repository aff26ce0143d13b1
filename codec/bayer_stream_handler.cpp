/*
 * Turns one QLB8 sample at a time into a video frame. SetMediaTypes copies the pin types and
 * clears the built state. Process first checks that the sample holds its header and whole mosaic,
 * then reads the header through the layout's ReadHeader, builds the converter on the first sample,
 * and converts into the destination. BuildConverter sets what Process relies on afterwards: the
 * converter, its white-balance view, the row step, the first row's offset and the frame size.
 * Gains pass from the header to the converter only when they change.
 */
#include "codec/bayer_stream_handler.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

// sampleTag and readAt copy raw sample bytes into integers and doubles, so their values match the
// header only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "sample headers are read in place as little-endian");

namespace qlcodec {

// Copies rather than casts, so data need not be aligned. A null or short sample gives 0, which is
// neither layout's tag, so neither handler accepts it.
uint32_t sampleTag(const uint8_t* data, size_t length)
{
    if (!data || length < 4)
        return 0;
    uint32_t tag = 0;
    std::memcpy(&tag, data, 4);
    return tag;
}

bool saneGains(double red, double green, double blue)
{
    // The negated comparison also refuses NaN. Zero and negative gains fail it too, so (1, 0, 2)
    // gives false.
    for (double g : {red, green, blue}) {
        if (!std::isfinite(g) || !(g > 0.0))
            return false;
    }
    return true;
}

bool outputForSubtype(const GUID& subtype, BayerOutput* out)
{
    if (subtype == MEDIASUBTYPE_RGB32)
        *out = BayerOutput::RGB32;
    else if (subtype == MEDIASUBTYPE_RGB24)
        *out = BayerOutput::RGB24;
    else if (subtype == MEDIASUBTYPE_UYVY)
        *out = BayerOutput::UYVY;
    else
        return false;
    return true;
}

} // namespace qlcodec

using namespace qlcodec;

namespace {

int64_t absolute(LONG v) { return v < 0 ? -int64_t(v) : int64_t(v); }

// Copies sizeof(T) bytes from any offset, as layout 2's doubles at 20, 28 and 36 need; Process
// checks that the length covers the header before any read.
template <class T>
T readAt(const uint8_t* data, size_t offset)
{
    T v;
    std::memcpy(&v, data + offset, sizeof v);
    return v;
}

} // namespace

cBayerStreamHandler::~cBayerStreamHandler() = default;

bool cBayerStreamHandler::SameSizes(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) const
{
    const VIDEOINFOHEADER* heldIn = ql::media::videoInfo(m_input);
    const VIDEOINFOHEADER* heldOut = ql::media::videoInfo(m_output);
    const VIDEOINFOHEADER* in = ql::media::videoInfo(input);
    const VIDEOINFOHEADER* out = ql::media::videoInfo(output);
    if (!heldIn || !heldOut || !in || !out)
        return false;
    return in->bmiHeader.biWidth == heldIn->bmiHeader.biWidth && in->bmiHeader.biHeight == heldIn->bmiHeader.biHeight &&
           out->bmiHeader.biWidth == heldOut->bmiHeader.biWidth &&
           out->bmiHeader.biHeight == heldOut->bmiHeader.biHeight;
}

HRESULT cBayerStreamHandler::SetMediaTypes(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output)
{
    // The state is dropped before the copies, so a converter sized for the old types never
    // outlives a type change, whether or not the copies succeed.
    m_converter.reset();
    m_whiteBalance = nullptr;
    m_frameBytes = 0;
    if (&input != &m_input)
        m_input = input;
    if (&output != &m_output)
        m_output = output;
    if (!m_input.IsValid() || !m_output.IsValid()) {
        // After a failed copy both types are emptied; Process then finds no video info and answers
        // VFW_E_TYPE_NOT_ACCEPTED.
        m_input = ql::media::CMediaType();
        m_output = ql::media::CMediaType();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT cBayerStreamHandler::BuildConverter(const SampleHeader& header)
{
    const VIDEOINFOHEADER* in = ql::media::videoInfo(m_input);
    const VIDEOINFOHEADER* out = ql::media::videoInfo(m_output);
    BayerOutput kind{};
    if (!in || !out || !outputForSubtype(m_output.subtype, &kind))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The mosaic size is the input's magnitudes. The output must match it below: width compared
    // signed, so a negative one is refused, and height in magnitude only.
    const int64_t w = absolute(in->bmiHeader.biWidth);
    const int64_t h = absolute(in->bmiHeader.biHeight);
    const BITMAPINFOHEADER& o = out->bmiHeader;
    // The decoder's type checks allow nothing else; a held type that slipped past them is refused
    // rather than written out of bounds.
    if (o.biWidth != w || absolute(o.biHeight) != h)
        return VFW_E_TYPE_NOT_ACCEPTED;
    try {
        m_converter = makeBayerConverter(kind, header.colour, int32_t(w), int32_t(h), header.pattern);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A null converter is sorted by size. Outside these bounds (for example UYVY of width 3) it is
    // VFW_E_TYPE_NOT_ACCEPTED; inside them it is reported as E_OUTOFMEMORY.
    if (!m_converter) {
        const bool sizeOk = w >= (kind == BayerOutput::UYVY ? 4 : 2) && h >= 2 && w <= imageconv::kMaxDimension &&
                            h <= imageconv::kMaxDimension;
        return sizeOk ? E_OUTOFMEMORY : VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_whiteBalance = m_converter.get();
    m_whiteBalance->Enable();

    const int64_t row = m_converter->RowSize(w);
    // Only BI_RGB or BI_BITFIELDS outputs with positive height are bottom-up; UYVY's compression
    // is neither, so it is written top-down. Example: RGB24, 641x3, biHeight 3 gives a 1924-byte
    // row, step -641, offset 2 x 1924 = 3848 and a frame of 5772 bytes.
    const bool bottomUp = (o.biCompression == BI_RGB || o.biCompression == BI_BITFIELDS) && o.biHeight > 0;
    m_step = bottomUp ? -int32_t(w) : int32_t(w);
    m_offset = bottomUp ? ptrdiff_t((h - 1) * row) : 0;
    m_frameBytes = size_t(row * h);
    return S_OK;
}

HRESULT cBayerStreamHandler::Process(const uint8_t* data, size_t length, uint8_t* destination,
                                     size_t destinationLength)
{
    const VIDEOINFOHEADER* in = ql::media::videoInfo(m_input);
    if (!in || !data || !destination)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const int64_t w = absolute(in->bmiHeader.biWidth);
    const int64_t h = absolute(in->bmiHeader.biHeight);
    if (w < 1 || h < 1)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Header and the whole mosaic must be there before a byte is read (division: no overflow).
    const size_t header = HeaderSize();
    // Example: 640x480 with a 44-byte header needs 307244 bytes. For 307243, 307199 / 640 = 479 <
    // 480, so the sample is skipped.
    if (length < header || uint64_t(length - header) / uint64_t(w) < uint64_t(h))
        return S_FALSE;

    // The header is read before the converter exists because layout 2's colour flag and pattern
    // choose it; later samples' flags have no effect until SetMediaTypes drops it.
    const SampleHeader sample = ReadHeader(data);
    if (!m_converter) {
        const HRESULT hr = BuildConverter(sample);
        if (FAILED(hr))
            return hr;
    }
    if (destinationLength < m_frameBytes)
        return VFW_E_BUFFER_OVERFLOW;

    if (sample.applyGains && saneGains(sample.red, sample.green, sample.blue)) {
        double r = 0, g = 0, b = 0;
        m_whiteBalance->GetGains(r, g, b);
        // SetGains is called only when the sample's gains differ from those in force.
        if (r != sample.red || g != sample.green || b != sample.blue)
            m_whiteBalance->SetGains(sample.red, sample.green, sample.blue);
    }
    m_converter->Convert(data + header, destination + m_offset, m_step);
    return S_OK;
}

bool cBayerStreamHandler1::Accepts(const uint8_t* data, size_t length) const
{
    return sampleTag(data, length) == kTagLayout1;
}

cBayerStreamHandler::SampleHeader cBayerStreamHandler1::ReadHeader(const uint8_t* data) const
{
    return SampleHeader{kHeaderLayout1,
                        1, // GRBG
                        true,
                        true,
                        readAt<double>(data, 8),
                        readAt<double>(data, 16),
                        readAt<double>(data, 24)};
}

bool cBayerStreamHandler2::Accepts(const uint8_t* data, size_t length) const
{
    return sampleTag(data, length) == kTagLayout2;
}

cBayerStreamHandler::SampleHeader cBayerStreamHandler2::ReadHeader(const uint8_t* data) const
{
    // The hold flag is inverted: applyGains is true only while the word at 16 is 0.
    return SampleHeader{kHeaderLayout2,
                        readAt<int32_t>(data, 8),
                        readAt<int32_t>(data, 12) != 0,
                        readAt<int32_t>(data, 16) == 0,
                        readAt<double>(data, 20),
                        readAt<double>(data, 28),
                        readAt<double>(data, 36)};
}
