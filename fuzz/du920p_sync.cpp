// "DU920P_SYNC" files: the records and frame range read from the bytes, the frames matched to
// them over a fixed detector file, and the whole creator job in a folder of its own.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/kernel/event.h"
#include "spectrumstore/du920p_sync.h"
#include "testsupport/du920p_sync.h"
#include "testsupport/fits_writer.h"

namespace qlfuzz {

namespace {

// Built once per process: the first call makes the "job" folder and writes spectra.fits into it,
// whose twelve 64-bit float samples fill its 4 by 3 axes exactly, and every later call returns the
// same path.
const std::string& jobFolder()
{
    static const std::string folder = [] {
        const std::string f = scratchFolder() + "/job";
        std::filesystem::create_directories(f);
        const int64_t axes[] = {4, 3};
        const double samples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        writeSeed(f, "spectra.fits",
                  qltest::fitsFile(-64, axes, std::vector<qltest::FitsCard>{{"HEAD", "'DU920P'", ""}, {"NUMACC", "2", ""}},
                                   qltest::fitsFloatData(-64, samples)));
        return f;
    }();
    return folder;
}

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& path = inputFile(data, size, "_DU920P_SYNC");
    cDU920PSyncData sync;
    if (ReadDU920PSyncFile(path, 2, sync)) {
        // A successful read must give records in non-decreasing order; starting at 1 lets an empty
        // or one-record list pass.
        for (size_t i = 1; i < sync.records.size(); ++i) {
            if (sync.records[i] < sync.records[i - 1])
                std::abort();
        }
        // For video frames 0 to 7 the span returned must lie inside the records, ending at most at
        // records.size().
        for (uint32_t v = 0; v < 8; ++v) {
            const cSpectrumSpan span = SpectraOfVideoFrame(sync.records, v);
            if (span.first + span.count > sync.records.size())
                std::abort();
        }
    }
    // The input becomes the DU920P_SYNC file beside spectra.fits, replacing the last input's, so
    // the creator reads these bytes.
    writeSeed(jobFolder(), "DU920P_SYNC", std::string(reinterpret_cast<const char*>(data), size));
    cDU920PSyncFileCreator creator;
    creator.Initialize((jobFolder() + "/spectra.fits").c_str());
    creator.Start();
    (*creator.IdleEventHandle())->wait(INFINITE);
    const int32_t status = creator.GetStatus();
    // Once idle, any status other than finished or failed counts as a finding.
    if (status != cDU920PSyncFileCreator::finished && status != cDU920PSyncFileCreator::failed)
        std::abort();
    return 0;
}

void writeSeeds(const std::string& dir)
{
    const uint32_t changes[] = {0, 0, 1, 1, 2, 2, 2, 5, 5, 9};
    writeSeed(dir, "whole", qltest::du920pSyncFile(0, 0, changes, 3));
    writeSeed(dir, "trimmed", qltest::du920pSyncFile(2, 4, changes));
    writeSeed(dir, "past", qltest::du920pSyncFile(3, 99, changes, 1));
}

} // namespace qlfuzz
