#pragma once
// The colour converter and the padding filter of the export graphs. Both are created with new
// (one reference for the creator), never registered; the export code adds them to its graph as
// "Color Converter" and "Padding Filter".
//
// Threads: negotiation and the setters run on the thread that builds the graph; Transform on the
// upstream streaming thread. A sample shorter than the connected input picture (or an output
// buffer smaller than the output picture) fails Transform with HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
// before anything is read: the graph reports EC_ERRORABORT and upstream ends its stream.
#include <cstdint>
#include <memory>

#include "avitools/export.h"
#include "platform/media/transform.h"

// Converts between 8-bit grey (RGB8 with a grey palette), RGB24, RGB32 and UYVY with the image
// converters. The conversion is built once per connection, in DecideBufferSize.
class QLAVITOOLS_API cColorConv : public ql::media::CTransformFilter {
public:
    // The format codes: 1 RGB8, 4 RGB24, 5 RGB32, 7 UYVY; 0 for any other subtype.
    static int FormatCode(const GUID& subtype);

    // A conversion of frames from one layout into another (nested, defined in the .cpp).
    class cBufferTrait;
    class cBufferTraitNull;
    class cBufferTraitFlip;
    class cBufferTraitFlip_ByNoConverter;

    cColorConv();
    ~cColorConv() override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const ql::media::CMediaType* in) override;
    HRESULT CheckTransform(const ql::media::CMediaType* in, const ql::media::CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;

    // Templates for the input / output type: VFW_E_ALREADY_CONNECTED while that pin is connected;
    // null clears; else video, a subtype with a code and FORMAT_VideoInfo (S_OK, only the
    // record's GUIDs are kept, never its format block) or VFW_E_TYPE_NOT_ACCEPTED.
    virtual HRESULT SetInputMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT SetOutputMediaType(const AM_MEDIA_TYPE* type);

private:
    HRESULT SetTemplate(AM_MEDIA_TYPE& target, ql::media::CBasePin* pin, const AM_MEDIA_TYPE* type);

    std::unique_ptr<cBufferTrait> m_conversion;
    AM_MEDIA_TYPE m_inputTemplate{};
    AM_MEDIA_TYPE m_outputTemplate{};
    int64_t m_mediaStart = 0;
    int64_t m_mediaEnd = 1;
    // Bytes of the connected input and output pictures, fixed with the conversion.
    int64_t m_inputBytes = 0;
    int64_t m_outputBytes = 0;
};

// Centres each 24-bit RGB frame on a black picture of the target size (640 x 480 unless set),
// as SetDIBitsToDevice would draw it: offset ((target - input) / 2) rounded down, parts outside
// the target cut off on both sides. Rows are copied straight into the output sample.
class QLAVITOOLS_API cPaddingFilter : public ql::media::CTransformFilter {
public:
    cPaddingFilter();
    ~cPaddingFilter() override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const ql::media::CMediaType* in) override;
    HRESULT CheckTransform(const ql::media::CMediaType* in, const ql::media::CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;

    // E_INVALIDARG unless both are positive. Set before the output connects.
    virtual HRESULT SetOutputSize(int32_t width, int32_t height);
    const BITMAPINFOHEADER& Target() const { return m_target; }

private:
    BITMAPINFOHEADER m_target{};
    uint32_t m_fillColour = 0;      // COLORREF; black
};
