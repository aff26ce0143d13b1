// A program that starts a long job through the plain exports and returns from main while it runs,
// as scripts and small programs do.
//
//   <host> export|extract <source movie> <target avi>
//   <host> spectrum <fits>
//
// export: an AVI export re-encoding every picture; extract: a stream extractor run doing the same;
// spectrum: a DU920P spectrum index made beside the FITS file. main returns 0 once the job has
// written part of its output. 2 to 4 name the step that failed; an abort, a crash or anything left
// in the target's folder is the fault under test.
#include <cstdint>
#include <string>
#include <thread>

#include "avitools/avi_exporter.h"
#include "avitools/extractor_exports.h"
#include "spectrumstore/spectrumstore.h"

namespace {

constexpr int32_t kMjpeg = 3;
constexpr int32_t kRunning = 2;

// Waits until the job is past its start; false when it ended first (the job was too short to
// leave mid-way).
template <class Status, class Progress>
bool partWay(Status status, Progress progress)
{
    while (status() == kRunning) {
        if (progress() >= 1)
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    if (mode == "export" && argc == 4) {
        const int32_t h = qlavb6CreateAVIExporter(argv[2], argv[3], 0, 299);
        if (!h || !qlavb6SetAVIExporterVideoStreamOptions(h, 0, 1, kMjpeg, 100) || !qlavb6StartAVIExporter(h))
            return 3;
        return partWay([&] { return qlavb6GetAVIExporterStatus(h); }, [&] { return qlavb6GetAVIExporterProgress(h); }) ? 0 : 4;
    }
    if (mode == "extract" && argc == 4) {
        const int32_t h = qlavivb6CreateHandle(argv[2]);
        if (!h || !qlavivb6SetOutputFileName(h, argv[3], 0, 299) || !qlavivb6SetVideoStreamOptions(h, 0, 1, kMjpeg, 100) ||
            !qlavivb6Run(h))
            return 3;
        return partWay([&] { return qlavivb6GetStatus(h); }, [&] { return qlavivb6GetPosition(h); }) ? 0 : 4;
    }
    if (mode == "spectrum") {
        const int32_t h = du920pvb6Create(argv[2]);
        if (!h)
            return 3;
        return partWay([&] { return du920pvb6GetStatus(h); }, [&] { return du920pvb6GetProgress(h); }) ? 0 : 4;
    }
    return 2;
}
