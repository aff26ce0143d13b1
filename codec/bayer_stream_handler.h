#pragma once
// Stream handlers of QLB8 samples. A sample is a header followed by one 8-bit Bayer mosaic of
// width x height bytes (rows top first, no padding); width and height are |biWidth| and
// |biHeight| of the input type. Two header layouts exist, told apart by the first 32-bit word:
//
//   tag 0x1000, 32 bytes: gains red, green, blue (doubles at 8, 16, 24); always colour, GRBG.
//   tag 0x2000, 44 bytes: pattern code (i32 at 8), colour flag (i32 at 12, 0 = grey), gain-hold
//                         flag (i32 at 16, non-zero = keep the gains in force), gains (doubles at
//                         20, 28, 36, unaligned).
//
// A handler holds copies of the pin types and builds its converter at the first Process after
// SetMediaTypes, from the output subtype (RGB32, RGB24, UYVY) and, for layout 2, that sample's
// colour flag and pattern code. Bottom-up RGB outputs (biHeight > 0) are written from the last
// row upwards. Gains are looked at on every sample (layout 2: only while the hold flag is 0) and
// taken only when all three are finite and positive (the tables clamp every ratio); otherwise the
// gains in force stay.
//
// Used on the streaming thread only (and destroyed with the filter).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/bayer_converters.h"
#include "platform/media/mediatype.h"

namespace qlcodec {

constexpr uint32_t kTagLayout1 = 0x1000;
constexpr uint32_t kTagLayout2 = 0x2000;
constexpr size_t kHeaderLayout1 = 32;
constexpr size_t kHeaderLayout2 = 44;

// The sample's tag, or 0 when it is shorter than one.
uint32_t sampleTag(const uint8_t* data, size_t length);
// True for three finite, positive gains.
bool saneGains(double red, double green, double blue);
// The Bayer output for an output subtype, false for any other subtype.
bool outputForSubtype(const GUID& subtype, BayerOutput* out);

} // namespace qlcodec

class cBayerStreamHandler {
public:
    virtual ~cBayerStreamHandler();

    // The sample's tag is this handler's.
    virtual bool Accepts(const uint8_t* data, size_t length) const = 0;
    // False while no input or output format is held; else whether both types' biWidth and
    // biHeight equal the held ones (signed: a change of orientation is a change).
    bool SameSizes(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output) const;
    // Keeps copies of both types and drops the converter; the next Process builds a new one.
    // E_OUTOFMEMORY when a copy fails (then nothing is held).
    HRESULT SetMediaTypes(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output);
    // Develops one sample into destination (destinationLength bytes). S_OK; S_FALSE when the sample
    // is shorter than its header plus the mosaic (skipped, nothing written); VFW_E_BUFFER_OVERFLOW
    // when the destination cannot hold the output frame; VFW_E_TYPE_NOT_ACCEPTED when the held
    // types cannot make a converter (E_OUTOFMEMORY when its memory cannot be had).
    HRESULT Process(const uint8_t* data, size_t length, uint8_t* destination, size_t destinationLength);

    // Bytes of the output frame the held converter writes (0 before it is built).
    size_t FrameBytes() const { return m_frameBytes; }
    // For the tests: the converter now held (null before the first Process after SetMediaTypes).
    const qlcodec::BayerConverterBase* Converter() const { return m_converter.get(); }

protected:
    struct SampleHeader {
        size_t size;
        int32_t pattern;
        bool colour;
        bool applyGains;
        double red, green, blue;
    };
    virtual SampleHeader ReadHeader(const uint8_t* data) const = 0;
    virtual size_t HeaderSize() const = 0;

private:
    HRESULT BuildConverter(const SampleHeader& header);

    std::unique_ptr<qlcodec::BayerConverterBase> m_converter;
    ciWhiteBalanceCorrector* m_whiteBalance = nullptr; // view of m_converter
    ql::media::CMediaType m_input;
    ql::media::CMediaType m_output;
    ptrdiff_t m_offset = 0; // bytes from the destination to the first output row
    int32_t m_step = 0;     // pixels between output rows, negative for bottom-up
    size_t m_frameBytes = 0;
};

class cBayerStreamHandler1 final : public cBayerStreamHandler {
public:
    bool Accepts(const uint8_t* data, size_t length) const override;

private:
    SampleHeader ReadHeader(const uint8_t* data) const override;
    size_t HeaderSize() const override { return qlcodec::kHeaderLayout1; }
};

class cBayerStreamHandler2 final : public cBayerStreamHandler {
public:
    bool Accepts(const uint8_t* data, size_t length) const override;

private:
    SampleHeader ReadHeader(const uint8_t* data) const override;
    size_t HeaderSize() const override { return qlcodec::kHeaderLayout2; }
};
