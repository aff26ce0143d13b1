// WAV files (wave tools): the waveform drawn into an image-backed device context over a few time
// ranges, then a time range cut out of a copy. A cut that fails must leave the file as it was and
// no temporary file behind; one that succeeds must leave a RIFF whose size field is the file's.
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/gdi/devicecontext.h"
#include "testsupport/wav_writer.h"
#include "wavecompo/wavecompo.h"

namespace qlfuzz {

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "wave_file: %s\n", what);
    std::abort();
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

size_t entries(const std::string& folder)
{
    std::error_code ec;
    return size_t(std::distance(std::filesystem::directory_iterator(folder, ec), {}));
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".wav");
    {
        QImage image(64, 32, QImage::Format_RGB32);
        image.fill(0xFFFFFFFF);
        ql::gdi::DeviceContext dc(image);
        const RECT whole{0, 0, 64, 32};
        const RECT narrow{10, 30, 12, 2}; // upside down: negative height
        const RECT outside{-100000, -5, 100000, 40};
        DrawWaveformEx(path.c_str(), 0.0, 1e12, dc.handle(), &whole, 0x00FF00);
        DrawWaveformEx(path.c_str(), 3.0, 20.0, dc.handle(), &narrow, 0x0000FF);
        DrawWaveformEx(path.c_str(), 1.5, 0.0, dc.handle(), &outside, 0xFF0000);
        DrawWaveform(path.c_str(), 0.0, 50.0, nullptr, dc.handle(), 0x000000);
    }

    // The range comes from the last two bytes (samples of the seeds at 1000 frames a second).
    const std::string copy = scratchFolder() + "/cut.wav";
    const std::string original(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << original;
    }
    const int32_t from = size >= 2 ? data[size - 2] % 80 : 0;
    const int32_t to = size >= 1 ? (data[size - 1] >= 200 ? -1 : from + data[size - 1] % 100) : -1;
    const size_t before = entries(scratchFolder());
    const int32_t result = CutWaveFile(copy.c_str(), from, to);
    const std::string after = readAll(copy);
    if (entries(scratchFolder()) != before)
        broken("a cut left a file behind");
    if (result != 0) {
        if (after != original)
            broken("a failed cut changed the file");
    } else if (after != original) {
        if (after.size() < 12 || after.compare(0, 4, "RIFF") != 0 || after.compare(8, 4, "WAVE") != 0 ||
            le32(after, 4) != after.size() - 8)
            broken("a cut wrote a file whose RIFF size is not its own");
    }
    std::filesystem::remove(copy);
    return 0;
}

void writeSeeds(const std::string& dir)
{
    using qltest::WavSpec;
    auto seed = [&](const char* name, uint16_t channels, uint16_t bits, uint32_t frames, WavSpec format = {}) {
        format.channels = channels;
        format.bitsPerSample = bits;
        format.sampleRate = 1000;
        const auto samples = qltest::frameSamples(frames, channels, bits);
        writeSeed(dir, name, qltest::wavBytes(format, samples));
    };
    seed("mono8.wav", 1, 8, 40);
    seed("stereo16.wav", 2, 16, 60);
    seed("mono24.wav", 1, 24, 30);
    seed("stereo32.wav", 2, 32, 20);
    WavSpec chunks;
    chunks.before = {{"LIST", std::string("INFOISFT\5\0\0\0fuzz\0", 17)}, {"junk", "odd"}};
    chunks.after = {{"cue ", std::string(4, '\0')}};
    seed("chunks16.wav", 1, 16, 25, chunks);
    WavSpec padded;
    padded.blockAlign = 8; // frames larger than their samples
    seed("padded12.wav", 2, 12, 15, padded);
}

} // namespace qlfuzz
