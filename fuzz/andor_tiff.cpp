// Andor TIFF recordings: the file and the movie open, the page count, the first page's size and
// frame rate, every page read (up to 64, into a buffer of the picture's size with a cap), the
// information loader, and the source filter's load (which sizes its frame buffer from the file).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz.h"
#include "movies/andor_tiff.h"
#include "movies/andor_tiff_info_loader.h"
#include "movies/andor_tiff_source.h"
#include "platform/text/encoding.h"
#include "testsupport/tiff_writer.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".tif");
    cAndorTIFFMovie movie;
    if (movie.File().Open(path.c_str()) && movie.Open()) {
        const unsigned pages = movie.GetPageCount();
        movie.GetFrameRate();
        const int64_t samples = int64_t(movie.GetImageWidth()) * movie.GetImageHeight();
        std::vector<uint8_t> frame(size_t(std::clamp<int64_t>(samples * 2, 0, 1 << 20)));
        for (unsigned n = 0; n < std::min(pages, 64u); ++n)
            movie.ReadFrame(n, frame.data(), frame.size());
        movie.ReadFrame(pages, frame.data(), frame.size());
        movie.Close();
    }
    cAndorTIFFInfoLoader loader(path.c_str());
    const bool informed = loader.Load();

    HRESULT hr = E_UNEXPECTED;
    auto* filter = new cAndorTIFFSourceFilter(nullptr, &hr);
    if (SUCCEEDED(filter->Load(ql::utf8ToUtf16(path).c_str(), nullptr))) {
        // What the movie opens, the information export describes: its times are the same.
        if (!informed)
            std::abort();
        filter->SetLevelMapping(0, 1000, 0, 255);
    }
    filter->Release();
    return 0;
}

void writeSeeds(const std::string& dir)
{
    using qltest::TiffSpec;
    const TiffSpec plain;
    TiffSpec big;
    big.bigEndian = true;
    big.pages = 4;
    TiffSpec strips;
    strips.height = 7;
    strips.stripsPerPage = 3;
    strips.description = "Andor\r\n[Frame Rate]\r\nMin=10\r\nAverage=29.97\r\n";
    TiffSpec shorts;
    shorts.shortTypes = true;
    shorts.bigEndian = true;
    shorts.stripsPerPage = 2;
    TiffSpec noRate;
    noRate.description.clear();
    writeSeed(dir, "plain.tif", qltest::tiffBytes(plain));
    writeSeed(dir, "big-endian.tif", qltest::tiffBytes(big));
    writeSeed(dir, "strips.tif", qltest::tiffBytes(strips));
    writeSeed(dir, "short-types.tif", qltest::tiffBytes(shorts));
    writeSeed(dir, "no-rate.tif", qltest::tiffBytes(noRate));
    // A rate that gives each page 4 x 10^11 seconds: three pages last longer than 64 bits of time.
    TiffSpec slow;
    slow.description = "[Frame Rate]\r\nAverage=2.5e-12\r\n";
    writeSeed(dir, "slow-rate.tif", qltest::tiffBytes(slow));
}

} // namespace qlfuzz
