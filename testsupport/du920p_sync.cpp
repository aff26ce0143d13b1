/*
 * Builds sync fixtures as byte strings. put64 writes each frame number little-endian and putSample
 * writes each 16-bit sample low byte first. du920pSyncFile keeps a running level and flips the
 * frame bit or the exposure bit for each sample. rewriteDu920pSyncRange overwrites only the first
 * 16 bytes of a file that already exists.
 */
#include "testsupport/du920p_sync.h"

#include <fstream>

namespace qltest {

namespace {

void put64(std::string& out, int64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(char(uint64_t(value) >> (8 * i) & 0xFF));
}

void putSample(std::string& out, uint16_t sample)
{
    out.push_back(char(sample & 0xFF));
    out.push_back(char(sample >> 8));
}

} // namespace

std::string du920pSyncFile(int64_t firstFrame, int64_t lastFrame, std::span<const uint32_t> exposureChangesAt,
                           uint32_t framesAfter)
{
    std::string out;
    put64(out, firstFrame);
    put64(out, lastFrame);
    // Other bits are noise that the reader must ignore.
    uint16_t level = 0x0100;
    putSample(out, level);
    uint32_t video = 0;
    for (uint32_t at : exposureChangesAt) {
        // Example: the changes {2, 2} give two frame toggles and then an exposure toggle. The
        // second change adds no frame toggles, because video is already 2, so another exposure
        // toggle follows at once.
        for (; video < at; ++video) {
            level ^= 4;
            putSample(out, level);
        }
        level ^= 1;
        putSample(out, level);
    }
    for (uint32_t i = 0; i < framesAfter; ++i) {
        level ^= 4;
        putSample(out, level);
    }
    return out;
}

bool rewriteDu920pSyncRange(const std::string& path, int64_t firstFrame, int64_t lastFrame)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file)
        return false;
    std::string header;
    put64(header, firstFrame);
    put64(header, lastFrame);
    file.seekp(0);
    file.write(header.data(), std::streamsize(header.size()));
    return bool(file.flush());
}

} // namespace qltest
