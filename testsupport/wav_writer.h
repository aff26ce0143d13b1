#pragma once
// Test fixtures: RIFF/WAVE files built in memory, with free control over the header so that
// tests can also make the damaged and unsupported variants.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qltest {

struct WavChunk {
    std::string id; // four characters
    std::string payload;
};

struct WavSpec {
    uint16_t formatTag = 1; // 1 PCM, 3 IEEE float, 0xFFFE extensible
    uint16_t channels = 1;
    uint32_t sampleRate = 8000;
    uint16_t bitsPerSample = 16;
    uint16_t blockAlign = 0; // 0: channels x bytes per sample
    std::vector<WavChunk> before; // chunks between "fmt " and "data"
    std::vector<WavChunk> after;  // chunks after "data"
};

// The frame size the writer uses for desc.
uint16_t wavBlockAlign(const WavSpec& desc);

// samples are interleaved channel values in the format's signed range (8 bits: -128..127,
// 24 bits: -2^23..2^23-1, ...); each frame occupies blockAlign bytes, padding zeroed. A float
// format stores value / 2^(bits-1) as float. Odd chunk sizes get their pad byte.
std::string wavBytes(const WavSpec& desc, std::span<const int32_t> samples);
bool writeWav(const std::string& path, const WavSpec& desc, std::span<const int32_t> samples);

// A sample value that identifies its frame and channel within the range of bits (frames repeat
// only after 2^(bits-2) frames), for checking which frames a cut kept.
int32_t frameSample(uint32_t frame, uint16_t channel, uint16_t bits);
// Interleaved frameSample values for frames 0 .. frames-1.
std::vector<int32_t> frameSamples(uint32_t frames, uint16_t channels, uint16_t bits);

// What a reader of our own writer's files sees: the fields of "fmt " and the "data" bytes.
struct WavContent {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t riffSize = 0;
    std::string data;
    std::vector<WavChunk> chunks; // every chunk in file order, "fmt " and "data" included
};
// Parses a canonical file strictly (sizes must add up to the file); false otherwise.
bool parseWav(const std::string& bytes, WavContent& out);
// Sample of a frame and channel in parsed data, sign-extended.
int32_t wavSample(const WavContent& wav, uint32_t frame, uint16_t channel);

} // namespace qltest
