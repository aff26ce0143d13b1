// Detector FITS files: the header cards, the frame chain of the file's BITPIX (with integration
// for three axes) and the frames matched to a fixed sync file, read as the creator reads them.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "spectrumstore/du920p_sync.h"
#include "testsupport/du920p_sync.h"
#include "testsupport/fits_writer.h"

namespace qlfuzz {

namespace {

// The first call writes the sync file into the scratch folder and keeps its path, which is the
// same file writeSeed wrote, so every input is matched against the same frames.
const std::string& syncFile()
{
    static const std::string path = [] {
        const std::string p = scratchFolder() + "/DU920P_SYNC";
        const uint32_t changes[] = {0, 1, 1, 3, 6};
        writeSeed(scratchFolder(), "DU920P_SYNC", qltest::du920pSyncFile(0, 0, changes, 2));
        return p;
    }();
    return path;
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".fits");
    cFITSHeaderBlock header;
    // The header is read on its own first, so header parsing is exercised even when Open later
    // refuses the file.
    if (ReadFITSHeader(header, path)) {
        for (const char* key : {"HEAD", "CALIB", "XTYPE", "XUNIT", "NUMACC", ""}) {
            // 81 bytes hold a whole 80-character FITS card plus the terminator.
            char value[81];
            GetHeaderValue(key, header, value);
        }
        GetNAXIS(header);
        // Asks for the third axis even when the header has only two.
        GetNAXISn(header, 3);
        GetBITPIX(header);
    }
    cDU920PSpectrumSource source;
    // A file Open refuses is not a finding.
    if (!source.Open(path, syncFile()))
        return 0;
    // The product is taken in 64 bits, so large counts cannot wrap before the comparison with the
    // chain length.
    if (source.SamplesPerSpectrum() == 0 || source.Spectra().GetLength() != uint64_t(source.SamplesPerSpectrum()) * source.SpectrumCount())
        std::abort();
    std::vector<double> frame(source.SamplesPerSpectrum());
    try {
        for (uint32_t v = 0; v < 10; ++v)
            source.BuildFrame(v, frame.data());
        // The whole chain in uneven pieces.
        const uint64_t length = source.Spectra().GetLength();
        // 777 matches no axis length, so pieces cross frame boundaries: a length of 2000 is read
        // at 0, 777 and 1554, the last piece being 446.
        std::vector<double> piece(777);
        for (uint64_t at = 0; at < length; at += piece.size())
            source.Spectra().CopyTo(at, std::min<uint64_t>(piece.size(), length - at), piece.data());
    } catch (const std::exception&) {
        // Read errors are the frames' documented answer.
    }
    return 0;
}

void writeSeeds(const std::string& dir)
{
    const std::vector<qltest::FitsCard> cards = {{"HEAD", "'DU920P_BV'", "head model"},
                                                 {"NUMACC", "1", ""},
                                                 {"CALIB", "'400,0.5'", ""},
                                                 {"XTYPE", "'Wavelength'", ""},
                                                 {"XUNIT", "0", ""}};
    std::vector<int64_t> integers;
    std::vector<double> floats;
    // 24 values fill both the 4 by 6 and the 4 by 2 by 3 axes.
    for (int i = 0; i < 4 * 2 * 3; ++i) {
        integers.push_back(i * 37 - 300);
        floats.push_back(i * 0.5 - 3);
    }
    for (int bitpix : {8, 16, 32, 64, -32, -64}) {
        // Negative BITPIX values take float data and positive ones integer data.
        const std::string data = bitpix < 0 ? qltest::fitsFloatData(bitpix, floats) : qltest::fitsIntegerData(bitpix, integers);
        const int64_t two[] = {4, 6};
        const int64_t three[] = {4, 2, 3};
        // Negative values map to 100 - bitpix, so -32 gives b132 and -64 gives b164, which cannot
        // clash with b8 to b64.
        const std::string name = "b" + std::to_string(bitpix < 0 ? 100 - bitpix : bitpix);
        writeSeed(dir, name + "_2.fits", qltest::fitsFile(bitpix, two, cards, data));
        writeSeed(dir, name + "_3.fits", qltest::fitsFile(bitpix, three, cards, data));
    }
}

} // namespace qlfuzz
