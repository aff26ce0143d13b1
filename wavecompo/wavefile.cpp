#include "wavecompo/wavefile.h"

#include "platform/base/bytereader.h"
#include "platform/base/wintypes.h"

namespace ql::wave {

namespace {

constexpr HRESULT kBroken = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT kUnsupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
constexpr uint16_t kExtensible = 0xFFFE;

} // namespace

HRESULT parseWave(std::span<const uint8_t> file, WaveLayout& out)
{
    out = WaveLayout{};
    ql::ByteReader r(file);
    if (r.remaining() < 12)
        return kBroken;
    if (r.skipIf("RIFX") || r.skipIf("RF64"))
        return kUnsupported;
    if (!r.skipIf("RIFF") || r.u32le() < 4 || !r.skipIf("WAVE"))
        return kBroken;

    // The walk is bounded by the file, not by the form's size: writers that stream often leave
    // that size wrong, while every chunk we use must lie inside the file anyway.
    bool haveFormat = false, haveData = false;
    while (!(haveFormat && haveData)) {
        const uint64_t at = r.position();
        const std::string_view id = r.chars(4);
        const uint32_t chunkSize = r.u32le();
        ql::ByteReader payload = r.sub(chunkSize);
        if (!r.ok())
            return kBroken;
        if (!haveFormat && id == "fmt ") {
            if (chunkSize < 16)
                return kBroken;
            out.formatTag = payload.u16le();
            out.channels = payload.u16le();
            out.sampleRate = payload.u32le();
            payload.skip(4); // bytes per second, derived
            out.blockAlign = payload.u16le();
            out.bitsPerSample = payload.u16le();
            haveFormat = true;
        } else if (!haveData && id == "data") {
            out.dataChunk = at;
            out.dataOffset = at + 8;
            out.dataSize = chunkSize;
            haveData = true;
        }
        // The pad byte of an odd chunk may be missing only after the last chunk we need.
        if ((chunkSize & 1) && !(haveFormat && haveData) && !r.skip(1))
            return kBroken;
    }

    if (out.formatTag == kExtensible || out.formatTag != WAVE_FORMAT_PCM)
        return kUnsupported;
    if (out.channels == 0 || out.sampleRate == 0 || out.bitsPerSample == 0)
        return kBroken;
    if (out.bitsPerSample > 32)
        return kUnsupported;
    out.sampleBytes = (out.bitsPerSample + 7u) / 8u;
    if (out.blockAlign == 0 || out.blockAlign < uint64_t(out.channels) * out.sampleBytes)
        return kBroken;
    return S_OK;
}

} // namespace ql::wave
