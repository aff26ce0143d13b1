/*
 * Builds the fixed 56-byte KRVL RIFF chunk in memory and appends it to the end of an existing RIFF
 * file through a C entry point. korvelChunk lays out the nested chunk headers, the stored GUID and
 * the double. The export checks only the file's first four bytes, writes the chunk in one call and
 * reports 1 or 0.
 */
#include "avitools/korvel_chunk.h"

#include <cstring>

#include "platform/base/exportguard.h"
#include "platform/kernel/files.h"

namespace ql::avitools {
namespace {

// {C777AAEC-C1AF-4B55-B2C7-45EE33685B3B} as stored: Data1..3 little-endian, then Data4.
constexpr uint8_t kGuid[16] = {0xEC, 0xAA, 0x77, 0xC7, 0xAF, 0xC1, 0x55, 0x4B,
                               0xB2, 0xC7, 0x45, 0xEE, 0x33, 0x68, 0x5B, 0x3B};

void put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

} // namespace

std::array<uint8_t, kKorvelChunkBytes> korvelChunk(double value)
{
    std::array<uint8_t, kKorvelChunkBytes> bytes{};
    uint8_t* p = bytes.data();
    std::memcpy(p + 0, "RIFF", 4);
    // Each size counts the bytes after its own 8-byte header: 56 - 8 = 48 here, 56 - 20 = 36 for
    // the LIST, and 56 - 32 = 24 (GUID plus double) for "v1h ".
    put32(p + 4, 48);
    std::memcpy(p + 8, "KRVL", 4);
    std::memcpy(p + 12, "LIST", 4);
    put32(p + 16, 36);
    std::memcpy(p + 20, "INFO", 4);
    std::memcpy(p + 24, "v1h ", 4);
    put32(p + 28, 24);
    std::memcpy(p + 32, kGuid, sizeof kGuid);
    uint64_t bits = 0;
    // The double's bit pattern is copied out and then written lowest byte first, so the stored
    // order does not depend on the host.
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        p[48 + i] = uint8_t(bits >> (8 * i));
    return bytes;
}

} // namespace ql::avitools

extern "C" QLAVITOOLS_API int32_t qlavivb6AppendKorvelChunkV1(const char* path, double value)
{
    return ql::guardExport(int32_t{0}, [&] {
        if (!path)
            return 0;
        ql::File file;
        if (FAILED(file.open(path, ql::File::readWrite)))
            return 0;
        const auto size = file.size();
        char magic[4] = {};
        if (!size || *size < 4 || FAILED(file.readAt(magic, sizeof magic, 0)) || std::memcmp(magic, "RIFF", 4) != 0)
            return 0;
        // The whole chunk in one write, so a failure leaves at most a tail that is cut off again.
        const auto chunk = ql::avitools::korvelChunk(value);
        if (FAILED(file.writeAt(chunk.data(), chunk.size(), *size))) {
            file.truncate(*size);
            return 0;
        }
        // A failed close turns an otherwise complete append into 0.
        return SUCCEEDED(file.close()) ? 1 : 0;
    });
}
