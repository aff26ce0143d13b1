#pragma once
// Internal: the layout of a RIFF "WAVE" file in memory, found by one bounded walk of its chunks.
#include <cstdint>
#include <span>

#include "platform/base/hresult.h"

namespace ql::wave {

struct WaveLayout {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t sampleBytes = 0;      // bytes of one channel's sample: 1 to 4
    uint64_t dataChunk = 0;        // offset of the "data" chunk header
    uint64_t dataOffset = 0;       // offset of its payload
    uint64_t dataSize = 0;         // payload bytes, all inside the file

    uint64_t frames() const { return dataSize / blockAlign; }
};

// Finds "fmt " and "data" in the RIFF form "WAVE" and checks that they describe integer PCM
// with 1 to 32 bits per sample whose frames hold every channel. S_OK, or ERROR_INVALID_DATA
// for a damaged file and ERROR_NOT_SUPPORTED for other formats (as HRESULTs).
HRESULT parseWave(std::span<const uint8_t> file, WaveLayout& out);

} // namespace ql::wave
