#include "wavecompo/wavefile.h"

#include <cstring>

#include "platform/base/wintypes.h"

namespace ql::wave {

namespace {

constexpr HRESULT kBroken = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT kUnsupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
constexpr uint16_t kExtensible = 0xFFFE;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
bool isId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

} // namespace

HRESULT parseWave(std::span<const uint8_t> file, WaveLayout& out)
{
    out = WaveLayout{};
    const uint64_t size = file.size();
    const uint8_t* bytes = file.data();
    if (size < 12)
        return kBroken;
    if (isId(bytes, "RIFX") || isId(bytes, "RF64"))
        return kUnsupported;
    if (!isId(bytes, "RIFF") || !isId(bytes + 8, "WAVE") || le32(bytes + 4) < 4)
        return kBroken;

    // The walk is bounded by the file, not by the form's size: writers that stream often leave
    // that size wrong, while every chunk we use must lie inside the file anyway.
    bool haveFormat = false, haveData = false;
    uint64_t at = 12;
    while (!(haveFormat && haveData)) {
        if (size - at < 8)
            return kBroken;
        const uint8_t* header = bytes + at;
        const uint64_t chunkSize = le32(header + 4);
        const uint64_t payload = at + 8;
        if (chunkSize > size - payload)
            return kBroken;
        if (!haveFormat && isId(header, "fmt ")) {
            if (chunkSize < 16)
                return kBroken;
            const uint8_t* f = bytes + payload;
            out.formatTag = le16(f);
            out.channels = le16(f + 2);
            out.sampleRate = le32(f + 4);
            out.blockAlign = le16(f + 12);
            out.bitsPerSample = le16(f + 14);
            haveFormat = true;
        } else if (!haveData && isId(header, "data")) {
            out.dataChunk = at;
            out.dataOffset = payload;
            out.dataSize = chunkSize;
            haveData = true;
        }
        at = payload + chunkSize + (chunkSize & 1);
        if (at > size && !(haveFormat && haveData))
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
