// Reading the size fields of a BMP file's header.
#include <cstdio>
#include <cstring>
#include <memory>

#include "wavecompo/wavecompo.h"

namespace {

int32_t le32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

int32_t GetBMPSize(const char* path, int32_t* width, int32_t* height)
{
    if (!path || !width || !height)
        return 0;
    unsigned char header[54] = {};
    size_t got = 0;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
        if (!file)
            return 0;
        got = std::fread(header, 1, sizeof header, file.get());
    }
    if (got < 2 || header[0] != 'B' || header[1] != 'M')
        return 0;
    // Old OS/2 headers (12 bytes) keep 16-bit sizes; reading them as 32-bit would mix width and
    // height into nonsense.
    if (got >= 22 && le32(header + 14) == 12) {
        *width = int32_t(uint16_t(header[18] | header[19] << 8));
        *height = int32_t(uint16_t(header[20] | header[21] << 8));
        return 1;
    }
    if (got < 26)
        return 0;
    *width = le32(header + 18);
    *height = le32(header + 22);
    return 1;
}
