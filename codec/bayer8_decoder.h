#pragma once
// The Bayer-8 decoder: a transform filter from Video/QLB8 (8 bits, video-info format) to RGB32,
// RGB24 or UYVY frames of the same size. The filter negotiates types and moves samples; each
// sample's layout is interpreted by a stream handler chosen by the sample's tag.
//
// Accepted input: major type Video, subtype QLB8, FORMAT_VideoInfo with a complete header,
// biBitCount 8, |biWidth| and |biHeight| from 2 to imageconv::kMaxDimension, at most 2^29 pixels.
// Accepted output: Video, RGB32 / RGB24 / UYVY with a video-info block whose bit count matches
// the subtype, a positive biWidth equal to |input biWidth| and |biHeight| equal to the input's
// (either orientation); UYVY needs an even width of at least 4.
//
// Transform (upstream streaming thread, receive lock held): a sample with an unknown tag or too
// short for its header and mosaic is skipped (S_FALSE, nothing delivered); a sample carrying a
// new output type that the filter cannot produce ends the stream with VFW_E_TYPE_NOT_ACCEPTED.
// Output samples get the frame's length and the input's media times. A type a sample carries
// becomes the output pin's type (written on the streaming thread, as the sample brings it).
//
// Created by the module's class factory (aggregatable) or directly with makeObject.
#include <memory>

#include "codec/bayer_stream_handler.h"
#include "platform/media/transform.h"

namespace qlcodec {

// The decoder's class identifier; fixed for the product.
constexpr CLSID CLSID_qlBayer8Decorder{0x13D731E0, 0x4A82, 0x498A, {0x8B, 0xD0, 0x5C, 0xFA, 0xE5, 0x80, 0xE4, 0xFF}};
// The Video subtype of QLB8 samples: the FOURCC "QLB8" in the FOURCC subtype family.
constexpr GUID MEDIASUBTYPE_QLB8 = ql::media::fourccSubtype(MAKEFOURCC('Q', 'L', 'B', '8'));

} // namespace qlcodec

class cBayer8Decorder final : public ql::media::CTransformFilter {
public:
    explicit cBayer8Decorder(IUnknown* outer = nullptr);
    ~cBayer8Decorder() override;

    // The creation function of the class table: a new decoder (aggregated under outer when given)
    // or null with *hr = E_OUTOFMEMORY. The caller owns the one reference.
    static cBayer8Decorder* CreateInstance(IUnknown* outer, HRESULT* hr);

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const ql::media::CMediaType* in) override;
    HRESULT CheckTransform(const ql::media::CMediaType* in, const ql::media::CMediaType* out) override;
    // One buffer of the output frame's size.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    // 0 RGB32, 1 RGB24, 2 UYVY, bottom-up for RGB; VFW_E_NOT_CONNECTED without an input.
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;
    // A pin connected with a new type (graph thread, filter stopped) drops the handler, whose
    // copies of the old types would otherwise develop the next samples in the old layout.
    HRESULT SetMediaType(PIN_DIRECTION direction, const ql::media::CMediaType* type) override;
    HRESULT StartStreaming() override;

    // For the tests: the handler now held (null before the first known tag).
    const cBayerStreamHandler* Handler() const { return m_handler.get(); }

private:
    std::unique_ptr<cBayerStreamHandler> m_handler;
    bool m_reportedShortSample = false; // one report per run
};
