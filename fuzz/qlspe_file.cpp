// QLSPE files: opened by the reader and the flat functions as a viewer uses them (frames, labels,
// ranges, ticks), then cropped; a crop that succeeds must open again with the kept frames.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "spectrumstore/qlspe_file.h"
#include "spectrumstore/spectrumstore.h"
#include "testsupport/fits_writer.h"

namespace qlfuzz {

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, ".QLSPE");
    {
        cQLSPEFileReader reader;
        bool opened = false;
        try {
            opened = reader.Open(path.c_str());
        } catch (const std::length_error&) {
        }
        if (opened) {
            if (reader.GetLength() != reader.GetSamplesPerFrame() * reader.GetFrameCount() ||
                reader.GetSamplesPerFrame() > size / sizeof(double))
                std::abort();
            char label[kQLSPELabelBytes];
            reader.GetXCalibrationLabel(reader.GetSamplesPerFrame() - 1, label);
            reader.GetYCalibrationLabel(reader.GetYViewMaximum(), label);
        }
    }
    const int32_t handle = qlspevb6Create(path.c_str());
    if (handle) {
        const int32_t samples = qlspevb6GetSamplesPerFrame(handle);
        // As a caller does: a frame's buffer from the samples per frame, which a file that opens
        // must back with its first frame.
        if (uint64_t(uint32_t(samples)) > size / sizeof(double))
            std::abort();
        std::vector<double> frame(static_cast<size_t>(uint32_t(samples)));
        for (int32_t f = 0; f < 4; ++f)
            qlspevb6CopyTo(handle, f, frame.data());
        char text[260];
        qlspevb6GetFilename(handle, text);
        qlspevb6GetTitleLabel(handle, text);
        qlspevb6GetXUnit(handle, text);
        qlspevb6GetXLabel(handle, samples - 1, text);
        int32_t positions[16];
        double values[16];
        int32_t count = 16;
        qlspevb6GetXGoodPlace(handle, positions, values, &count);
        if (count < 0 || count > 16)
            std::abort();
        double minimum = 0, maximum = 0;
        qlspevb6GetGraphViewRange(handle, &minimum, &maximum);
        qlspevb6Delete(handle);
    }
    if (CropQLSPEFile(path.c_str(), 1, 2)) {
        cQLSPEFileReader cropped;
        if (!cropped.Open(path.c_str()) || cropped.GetFrameCount() != 2)
            std::abort();
    }
    return 0;
}

void writeSeeds(const std::string& dir)
{
    const std::string path = dir + "/DU920P.QLSPE";
    cQLSPEFileWriter writer;
    if (!writer.Open(path.c_str(), 8))
        return;
    writer.SetTitle("DU920P分光スペクトル");
    writer.SetXCalibration("'400,0.5,0.001'", "nm");
    writer.SetYCalibration("'0,2'", "cm^(-1)");
    std::vector<double> samples(8 * 5);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = double(i) * 1.5 - 7;
    writer.AppendSamples(samples.data(), samples.size());
    writer.Close();
    cQLSPEFileWriter plain;
    if (plain.Open((dir + "/plain.QLSPE").c_str(), 3)) {
        plain.AppendSamples(samples.data(), 9);
        plain.Close();
    }
    // Hostile sizes: a frame of 2^31 - 1 samples that the file cannot hold, and a copy cut
    // inside its second frame (which still opens).
    writeSeed(dir, "huge-frame.QLSPE", qltest::qlspeFile(2147483647, 1, std::vector<double>(360, 1.0)));
    writeSeed(dir, "cut.QLSPE", qltest::qlspeFile(8, 5, std::vector<double>(samples.begin(), samples.begin() + 12)));
}

} // namespace qlfuzz
