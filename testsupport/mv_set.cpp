/*
 * An older, simpler set of MV fixtures: pictures are written through the bmp writer with every
 * pixel holding the picture number, and the number is read back from the first pixel's bytes;
 * sound, version-3 text and file helpers sit alongside.
 */
#include "testsupport/mv_set.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "testsupport/bmp_writer.h"
#include "testsupport/wav_writer.h"

namespace ql::testsupport {

namespace {

constexpr uint32_t kSoundRate = 1000;

} // namespace

std::string mvPictureName(const std::string& base, int32_t n, std::string_view ext)
{
    // At least five digits; longer numbers are kept whole.
    std::string digits = std::to_string(n);
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return base + digits + std::string(ext);
}

bool writeMvPictures(const std::string& base, int32_t first, int32_t count, std::string_view ext, int32_t width,
                     int32_t height)
{
    for (int32_t n = first; n < first + count; ++n) {
        BmpImage image;
        image.width = width;
        image.height = height;
        // Only the low 24 bits of n fit a pixel, so numbers from 2^24 on wrap: 16777217 reads back
        // as 1.
        image.pixels.assign(size_t(width) * size_t(height), uint32_t(n) & 0xFFFFFF);
        if (!writeBmp(mvPictureName(base, n, ext), image))
            return false;
    }
    return true;
}

int32_t mvPictureNumber(const std::string& path)
{
    const std::string bytes = readTextFile(path);
    // 57 bytes are a 54-byte header plus one 3-byte pixel; with that minimum, bytes.size() - 3
    // below cannot wrap.
    if (bytes.size() < 57 || bytes[0] != 'B' || bytes[1] != 'M')
        return -1;
    auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
    // The pixel data offset, at offset 10 of the file header.
    const uint32_t offset = byte(10) | byte(11) << 8 | byte(12) << 16 | byte(13) << 24;
    if (offset > bytes.size() - 3)
        return -1;
    // The three bytes at the pixel data offset, low byte first, give the number.
    return int32_t(byte(offset) | byte(offset + 1) << 8 | byte(offset + 2) << 16);
}

bool writeMvSound(const std::string& path, uint32_t milliseconds)
{
    WavSpec desc;
    desc.sampleRate = kSoundRate;
    return writeWav(path, desc, frameSamples(milliseconds, 1, 16));
}

std::vector<int32_t> mvSoundFrames(const std::string& path)
{
    WavContent wav;
    if (!parseWav(readTextFile(path), wav) || wav.blockAlign != 2)
        return {};
    // A mono 16-bit frameSample is the frame number itself below 2^14 frames.
    std::vector<int32_t> frames;
    for (uint32_t i = 0; i < wav.data.size() / 2; ++i)
        frames.push_back(wavSample(wav, i, 0));
    return frames;
}

std::string mvVersion3Text(int32_t width, int32_t height, int32_t count, const std::string& duration,
                           bool fieldMode, int32_t intervalMinusOne, int32_t radix, const std::string& start)
{
    // Both the sample rate and the video frame rate are written as 0.
    return "[Format Version]\r\nFormatVersion=3.0\r\n\r\n"
           "[Picture Information]\r\nPictureWidth=" + std::to_string(width) +
           "\r\nPictureHeight=" + std::to_string(height) +
           "\r\n\r\n[Motion Information]\r\nNumberOfPictureFile=" + std::to_string(count) +
           "\r\nDuration=" + duration + "\r\nSampleRate=0\r\n\r\n[Video Sampling Information]\r\nFieldMode=" +
           (fieldMode ? "true" : "false") + "\r\nPictureInterval=" + std::to_string(intervalMinusOne) +
           "\r\nVideoFrameRate=0\r\n\r\n[TimeCode]\r\nRadixOfFrame=" + std::to_string(radix) +
           "\r\nStartTimeCode=" + start + "\r\n\r\n";
}

bool writeTextFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // True when the bytes were written and flushed.
    return bool(out.flush());
}

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace ql::testsupport
