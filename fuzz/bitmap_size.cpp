// ".bmp" sizes (GetBMPSize): the header's width and height fields, or 0 with the outputs untouched.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz.h"
#include "testsupport/bmp_writer.h"
#include "wavecompo/wavecompo.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".bmp");
    // Both outputs start at a marked value, so the check below can tell whether a refusal wrote
    // them.
    int32_t width = 0x5A5A5A5A, height = 0x5A5A5A5A;
    const int32_t got = GetBMPSize(path.c_str(), &width, &height);
    // Any answer other than 0 or 1 ends the run.
    if (got != 0 && got != 1) {
        std::fprintf(stderr, "bitmap_size: GetBMPSize answered %d\n", got);
        std::abort();
    }
    if (got == 0 && (width != 0x5A5A5A5A || height != 0x5A5A5A5A)) {
        std::fprintf(stderr, "bitmap_size: a refused file changed the outputs\n");
        std::abort();
    }
    // A null width pointer, its result unchecked: only a crash counts here.
    GetBMPSize(path.c_str(), nullptr, &height);
    return 0;
}

void writeSeeds(const std::string& dir)
{
    using qltest::BmpImage;
    // 8-bit images get alternating indices 0 and 1 with a two-entry palette; deeper ones get i ×
    // 0x010203, so neighbouring pixels differ.
    auto image = [](int32_t w, int32_t h, bool topDown, uint16_t bits) {
        BmpImage b{w, h, topDown, bits, std::vector<uint32_t>(size_t(w) * size_t(h), 0), {}};
        for (size_t i = 0; i < b.pixels.size(); ++i)
            b.pixels[i] = bits == 8 ? uint32_t(i & 1) : uint32_t(i * 0x010203);
        if (bits == 8)
            b.palette = {0x000000, 0xFFFFFF};
        return b;
    };
    writeSeed(dir, "rgb24.bmp", qltest::bmpFileBytes(image(7, 5, false, 24)));
    writeSeed(dir, "topdown32.bmp", qltest::bmpFileBytes(image(3, 2, true, 32)));
    writeSeed(dir, "palette8.bmp", qltest::bmpFileBytes(image(9, 4, false, 8)));
    // The last two seeds go through coreBmpFileBytes instead, at 24 and 8 bits.
    writeSeed(dir, "core24.bmp", qltest::coreBmpFileBytes(image(5, 3, false, 24)));
    writeSeed(dir, "core8.bmp", qltest::coreBmpFileBytes(image(4, 4, false, 8)));
}

} // namespace qlfuzz
