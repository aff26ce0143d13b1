// Reading the size fields of a BMP file's header.
#include "platform/base/bytereader.h"
#include "platform/base/exportguard.h"
#include "platform/kernel/files.h"
#include "wavecompo/wavecompo.h"

namespace {

int32_t readBmpSize(const char* path, int32_t* width, int32_t* height)
{
    if (!path || !width || !height)
        return 0;
    unsigned char header[54] = {};
    size_t got = 0;
    {
        // Through File: a FIFO or device at the path is refused instead of blocking the read.
        ql::File file;
        if (FAILED(file.open(path)) || FAILED(file.readSomeAt(header, sizeof header, 0, got)))
            return 0;
    }
    ql::ByteReader r(header, got);
    if (!r.skipIf("BM") || !r.seek(14))
        return 0;
    // Old OS/2 headers (12 bytes) keep 16-bit sizes; reading them as 32-bit would mix width and
    // height into nonsense.
    int32_t w = 0, h = 0;
    if (r.u32le() == 12) {
        w = r.u16le();
        h = r.u16le();
    } else {
        w = r.i32le();
        h = r.i32le();
    }
    if (!r.ok())
        return 0;
    *width = w;
    *height = h;
    return 1;
}

} // namespace

int32_t GetBMPSize(const char* path, int32_t* width, int32_t* height)
{
    return ql::guardExport(int32_t{0}, [&] { return readBmpSize(path, width, height); });
}
