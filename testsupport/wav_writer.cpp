/*
 * Builds and checks RIFF/WAVE files in memory, little-endian throughout. wavBytes encodes the "fmt
 * " fields and packs interleaved samples into frames of wavBlockAlign bytes. It then wraps "fmt ",
 * the optional extra chunks and "data" in a RIFF header. parseWav walks those chunks back,
 * strictly, into a WavContent, and wavSample decodes one sample from it. frameSample and
 * frameSamples produce values by which a test can tell frames apart.
 */
#include "testsupport/wav_writer.h"
#include "testsupport/le_bytes.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace qltest {

namespace {

using qltest::put16;
using qltest::put32;

// Reads four little-endian bytes by shifting in from the highest byte down; at + 3 must lie inside
// s.
uint32_t get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

uint16_t get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// Ids longer than four characters are cut to four. The size field excludes the pad byte that keeps
// the next chunk on an even offset.
void putChunk(std::string& out, const std::string& id, const std::string& payload)
{
    out += id.substr(0, 4);
    put32(out, uint32_t(payload.size()));
    out += payload;
    if (payload.size() % 2)
        out.push_back('\0');
}

// Rounds up to whole bytes: 12 bits take 2 bytes and 24 bits take 3.
int bytesPerSample(uint16_t bits) { return (bits + 7) / 8; }

} // namespace

uint16_t wavBlockAlign(const WavSpec& desc)
{
    // For example, 2 channels of 24 bits give 6.
    return desc.blockAlign ? desc.blockAlign : uint16_t(desc.channels * bytesPerSample(desc.bitsPerSample));
}

std::string wavBytes(const WavSpec& desc, std::span<const int32_t> samples)
{
    const uint16_t align = wavBlockAlign(desc);
    const int sampleBytes = bytesPerSample(desc.bitsPerSample);

    std::string fmt;
    put16(fmt, desc.formatTag);
    put16(fmt, desc.channels);
    put32(fmt, desc.sampleRate);
    // Average byte rate: at 8000 Hz with a block align of 2 this is 16000.
    put32(fmt, desc.sampleRate * align);
    put16(fmt, align);
    put16(fmt, desc.bitsPerSample);
    // The extensible form adds a 22-byte extension: valid bits, a speaker mask (3 for stereo, 4
    // otherwise) and the subformat GUID.
    if (desc.formatTag == 0xFFFE) {
        put16(fmt, 22);
        put16(fmt, desc.bitsPerSample);                     // valid bits
        put32(fmt, desc.channels == 2 ? 3 : 4);             // speaker mask
        const uint8_t pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmt.append(reinterpret_cast<const char*>(pcmGuid), 16);
    }

    std::string data;
    // Zero channels are taken as one here only; the fmt chunk still records 0.
    const size_t channels = desc.channels ? desc.channels : 1;
    // Leftover samples that do not fill a frame are dropped: 5 samples in 2 channels give 2
    // frames.
    const size_t frames = samples.size() / channels;
    for (size_t f = 0; f < frames; ++f) {
        std::string frame;
        for (size_t c = 0; c < channels; ++c) {
            const int32_t v = samples[f * channels + c];
            if (desc.formatTag == 3) {
                // Scales by 2^(bits-1), so with 32 bits the value 2^30 becomes 0.5; this path
                // always writes 4 bytes per sample.
                const float value = float(v) / float(1u << (desc.bitsPerSample - 1));
                uint32_t raw;
                std::memcpy(&raw, &value, 4);
                put32(frame, raw);
                continue;
            }
            // 8-bit PCM is unsigned; wider samples are signed little-endian.
            const uint32_t raw = desc.bitsPerSample <= 8 ? uint32_t(v + 128) : uint32_t(v);
            for (int i = 0; i < sampleBytes; ++i)
                frame.push_back(char((raw >> (8 * i)) & 0xFF));
        }
        // Pads the frame with zeros up to align, and the next line cuts it when a small blockAlign
        // leaves the samples longer than align.
        frame.resize(std::max<size_t>(frame.size(), align), '\0');
        frame.resize(align);
        data += frame;
    }

    std::string body = "WAVE";
    putChunk(body, "fmt ", fmt);
    for (const WavChunk& c : desc.before)
        putChunk(body, c.id, c.payload);
    putChunk(body, "data", data);
    for (const WavChunk& c : desc.after)
        putChunk(body, c.id, c.payload);

    std::string out = "RIFF";
    // The RIFF size counts everything after itself, "WAVE" included.
    put32(out, uint32_t(body.size()));
    return out + body;
}

bool writeWav(const std::string& path, const WavSpec& desc, std::span<const int32_t> samples)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = wavBytes(desc, samples);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing first lets the result report write errors.
    return bool(file.flush());
}

int32_t frameSample(uint32_t frame, uint16_t channel, uint16_t bits)
{
    // The range is 2^(bits-2), with bits under 8 taken as 8 and 32 bits or more capped at 2^30.
    // With 16 bits it is 16384, so frame 16385 gives 1.
    const uint32_t range = bits >= 32 ? 1u << 30 : 1u << (std::max<uint16_t>(bits, 8) - 2);
    const int32_t base = int32_t(frame % range);
    // The second channel runs negative so that channels never share values.
    return channel % 2 ? -1 - base : base;
}

std::vector<int32_t> frameSamples(uint32_t frames, uint16_t channels, uint16_t bits)
{
    std::vector<int32_t> out;
    out.reserve(size_t(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint16_t c = 0; c < channels; ++c)
            out.push_back(frameSample(f, c, bits));
    return out;
}

// out is reset first; on failure it may still hold the fields read before the failing chunk.
bool parseWav(const std::string& bytes, WavContent& out)
{
    out = WavContent{};
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    out.riffSize = get32(bytes, 4);
    // The RIFF size plus its 8-byte header must match the file length exactly; the 64-bit sum
    // cannot overflow.
    if (uint64_t(out.riffSize) + 8 != bytes.size())
        return false;
    bool haveFmt = false, haveData = false;
    size_t at = 12;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8)
            return false;
        WavChunk chunk{bytes.substr(at, 4), {}};
        const uint32_t size = get32(bytes, at + 4);
        at += 8;
        // Comparing against the bytes that remain avoids overflow in at + size.
        if (size > bytes.size() - at)
            return false;
        chunk.payload = bytes.substr(at, size);
        // An odd-sized chunk needs its pad byte present, even at the end of the file.
        at += size + (size % 2);
        if (at > bytes.size())
            return false;
        // A "fmt " under 16 bytes is kept in chunks but not read; a later "fmt " or "data" chunk
        // overrides an earlier one.
        if (chunk.id == "fmt " && size >= 16) {
            haveFmt = true;
            out.formatTag = get16(chunk.payload, 0);
            out.channels = get16(chunk.payload, 2);
            out.sampleRate = get32(chunk.payload, 4);
            out.avgBytesPerSec = get32(chunk.payload, 8);
            out.blockAlign = get16(chunk.payload, 12);
            out.bitsPerSample = get16(chunk.payload, 14);
        } else if (chunk.id == "data") {
            haveData = true;
            out.data = chunk.payload;
        }
        out.chunks.push_back(std::move(chunk));
    }
    return haveFmt && haveData;
}

int32_t wavSample(const WavContent& wav, uint32_t frame, uint16_t channel)
{
    const int sampleBytes = bytesPerSample(wav.bitsPerSample);
    // Offset = frame × blockAlign + channel × bytes per sample; the caller keeps it inside data.
    const size_t at = size_t(frame) * wav.blockAlign + size_t(channel) * size_t(sampleBytes);
    uint32_t raw = 0;
    for (int i = sampleBytes - 1; i >= 0; --i)
        raw = raw << 8 | uint8_t(wav.data[at + size_t(i)]);
    if (sampleBytes == 1)
        return int32_t(raw) - 128;
    const int shift = 32 - 8 * sampleBytes;
    // Sign-extends by shifting left, then arithmetic-shifting right: 24-bit 0xFFFFFF shifts by 8
    // and gives -1. Float data comes back as its raw bits.
    return int32_t(raw << shift) >> shift;
}

} // namespace qltest
