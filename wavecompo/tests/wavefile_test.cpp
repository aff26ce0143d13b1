/*
 * Checks parseWave against hand-built WAV byte strings. le writes little-endian integers, and
 * chunk and riff wrap payloads into RIFF chunks and a form. Each case in kWaves gives the bytes
 * and the expected result. For S_OK cases the test also checks where the data chunk lies, and that
 * the fields of the shared 8-bit mono 8000 Hz fmt chunk come through.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/base/wintypes.h"
#include "wavecompo/wavefile.h"

namespace {

constexpr HRESULT kBroken = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT kUnsupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

// Takes the low bytes of v, least significant first; le(8000, 2) gives 0x40 then 0x1F.
std::string le(uint32_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += char(v >> (8 * i) & 0xFF);
    return s;
}

// A chunk with a declared size (the payload's unless given) and no pad byte.
std::string chunk(const char* id, const std::string& payload, int64_t declared = -1)
{
    return id + le(declared < 0 ? uint32_t(payload.size()) : uint32_t(declared), 4) + payload;
}

// 8-bit mono at 8000 Hz: one byte per frame, so odd data sizes are whole frames.
const std::string kFmt = chunk("fmt ", le(1, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2));

// The single zero byte that follows a chunk of odd size.
const std::string kPad(1, '\0');

// The declared form size counts the WAVE tag and the chunks, but not the first eight bytes.
std::string riff(const std::string& chunks, const char* form = "RIFF")
{
    return form + le(uint32_t(4 + chunks.size()), 4) + "WAVE" + chunks;
}

struct WaveCase {
    const char* what;
    std::string bytes;
    HRESULT result;
    uint64_t dataOffset, dataSize; // for S_OK
};

// dataOffset counts the 12-byte form header, the 24-byte fmt chunk and the 8-byte data header,
// giving 44 when fmt comes first. A padded 3-byte LIST chunk in front adds 12, giving 56.
const WaveCase kWaves[] = {
    {"fmt then data", riff(kFmt + chunk("data", "abcd")), S_OK, 44, 4},
    {"data before fmt", riff(chunk("data", "abc") + kPad + kFmt), S_OK, 20, 3},
    {"odd chunk and its pad before fmt", riff(chunk("LIST", "xyz") + kPad + kFmt + chunk("data", "ab")), S_OK, 56, 2},
    {"odd data last without its pad", riff(kFmt + chunk("data", "abc")), S_OK, 44, 3},
    {"data of 0 bytes at the end", riff(kFmt + chunk("data", "")), S_OK, 44, 0},
    {"odd chunk without its pad", riff(chunk("LIST", "xyz") + kFmt + chunk("data", "ab")), kBroken, 0, 0},
    {"pad missing before the last chunk", riff(kFmt + chunk("LIST", "xyz")), kBroken, 0, 0},
    {"chunk size one past the end", riff(kFmt + chunk("data", "abcd", 5)), kBroken, 0, 0},
    {"chunk size 0xFFFFFFFE", riff(kFmt + chunk("data", "abcd", 0xFFFFFFFE)), kBroken, 0, 0},
    {"chunk size 0xFFFFFFFF", riff(chunk("JUNK", "", 0xFFFFFFFF) + kFmt + chunk("data", "ab")), kBroken, 0, 0},
    {"chunk header cut off", riff(kFmt + "data" + le(0, 3)), kBroken, 0, 0},
    {"no data chunk", riff(kFmt), kBroken, 0, 0},
    {"fmt of 14 bytes", riff(chunk("fmt ", kFmt.substr(8, 14)) + chunk("data", "ab")), kBroken, 0, 0},
    {"form size below 4", "RIFF" + le(3, 4) + "WAVE" + kFmt + chunk("data", "ab"), kBroken, 0, 0},
    {"form size wrong but chunks whole", "RIFF" + le(0xFFFFFFFF, 4) + "WAVE" + kFmt + chunk("data", "ab"), S_OK, 44, 2},
    {"not WAVE", "RIFF" + le(40, 4) + "AVI " + kFmt + chunk("data", "ab"), kBroken, 0, 0},
    {"11 bytes", riff("").substr(0, 11), kBroken, 0, 0},
    {"no chunks", riff(""), kBroken, 0, 0},
    {"big-endian form", riff(kFmt + chunk("data", "ab"), "RIFX"), kUnsupported, 0, 0},
    {"64-bit form", riff(kFmt + chunk("data", "ab"), "RF64"), kUnsupported, 0, 0},
};

TEST(ParseWave, WalksChunksInsideTheFile)
{
    for (const WaveCase& c : kWaves) {
        SCOPED_TRACE(c.what);
        ql::wave::WaveLayout layout;
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        ASSERT_EQ(ql::wave::parseWave({data, c.bytes.size()}, layout), c.result);
        // Failing cases carry no layout values to compare.
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(layout.dataOffset, c.dataOffset);
        // A chunk's 8-byte header lies just before its payload, so dataChunk is dataOffset - 8.
        EXPECT_EQ(layout.dataChunk, c.dataOffset - 8);
        EXPECT_EQ(layout.dataSize, c.dataSize);
        EXPECT_EQ(layout.channels, 1);
        EXPECT_EQ(layout.sampleRate, 8000u);
        EXPECT_EQ(layout.blockAlign, 1);
        EXPECT_EQ(layout.bitsPerSample, 8);
    }
}

} // namespace
