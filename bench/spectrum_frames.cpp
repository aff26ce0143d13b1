// Reads a page-cached DU920P FITS file (BITPIX 16, NAXIS 3, L 1024, m 4, 256 MiB) through the
// whole frame chain in one-spectrum CopyTo calls, as the creator does, and compares the source
// bytes per second with memcpy of the same number of bytes, timed in turns in the same run: the
// goal is at least 0.25. For information: pread of the file alone against the same memcpy (the floor of any chain
// that reads with pread), BITPIX -32 without integration, and the whole creator job against dd
// copying the FITS file.
//
// Usage: spectrum_frames [--mib N] [--repeat R]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "platform/kernel/event.h"
#include "platform/kernel/files.h"
#include "spectrumstore/data_frames.h"
#include "spectrumstore/du920p_sync.h"
#include "testsupport/du920p_sync.h"
#include "testsupport/fits_writer.h"
#include "testsupport/tempfolder.h"

namespace {

constexpr int64_t kSamples = 1024;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class F>
void keepBest(double& best, F&& round)
{
    const auto start = std::chrono::steady_clock::now();
    round();
    best = std::min(best, seconds(start));
}

template <class F>
double bestOf(int repeat, F&& round)
{
    double best = 1e30;
    for (int r = 0; r < repeat; ++r)
        keepBest(best, round);
    return best;
}

// A detector file of the given element type whose data unit holds `bytes` bytes, written in pieces.
std::string writeDetectorFile(const std::string& folder, int bitpix, int64_t accumulations, uint64_t bytes)
{
    const int64_t elementBytes = bitpix < 0 ? -bitpix / 8 : bitpix / 8;
    const int64_t spectra = int64_t(bytes) / (kSamples * accumulations * elementBytes);
    std::vector<int64_t> axes = {kSamples};
    if (accumulations > 1)
        axes.push_back(accumulations);
    axes.push_back(spectra);
    const std::vector<qltest::FitsCard> cards = {{"HEAD", "'DU920P_BV'", ""}, {"NUMACC", "1", ""}};
    const std::string path = folder + "/spectra.fits";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return {};
    const std::string header = qltest::fitsHeader(bitpix, axes, cards);
    std::fwrite(header.data(), 1, header.size(), out);
    std::vector<int64_t> integers(kSamples * accumulations);
    std::vector<double> floats(integers.size());
    for (int64_t s = 0; s < spectra; ++s) {
        for (size_t i = 0; i < integers.size(); ++i) {
            integers[i] = (s * 7 + int64_t(i)) % 30000;
            floats[i] = double(integers[i]) * 0.5;
        }
        const std::string data = bitpix < 0 ? qltest::fitsFloatData(bitpix, floats) : qltest::fitsIntegerData(bitpix, integers);
        std::fwrite(data.data(), 1, data.size(), out);
    }
    std::fclose(out);
    // Page-cache it.
    std::string warm;
    (void)ql::readWholeFile(path, uint64_t(1) << 34, warm);
    return path;
}

// Best times of one round each of memcpy, the chain and pread, taken in turns so that a busy moment
// of a shared machine does not fall on one of them only.
struct Rounds {
    double copy = 1e30;
    double chain = 1e30;
    double pread = 1e30;
};

// Every spectrum in one-spectrum CopyTo calls against memcpy of the same bytes and, when asked,
// the file's bytes read in order with pread alone: the floor under every chain, since the stages
// read through pread (a damaged or shrinking file must give an error, never a fault in a mapping).
Rounds measure(const std::string& path, int64_t accumulations, uint64_t bytes, int repeat, bool withPread)
{
    Rounds best;
    cFITSHeaderBlock header;
    ql::File file;
    if (!ReadFITSHeader(header, path) || FAILED(file.open(path)))
        return best;
    const cFITSSpectrumChain chain(header, kSamples, uint64_t(accumulations));
    const uint64_t spectra = chain.Spectra().GetLength() / kSamples;
    const uint64_t size = file.size().value_or(0);
    std::vector<double> spectrum(kSamples);
    std::vector<char> from(bytes, 1), to(bytes, 2), buffer(256 << 10);
    double checksum = 0;
    for (int r = 0; r < repeat; ++r) {
        keepBest(best.copy, [&] { std::memcpy(to.data(), from.data(), bytes); });
        keepBest(best.chain, [&] {
            for (uint64_t s = 0; s < spectra; ++s) {
                chain.Spectra().CopyTo(s * kSamples, kSamples, spectrum.data());
                checksum += spectrum[s % kSamples];
            }
        });
        if (withPread) {
            keepBest(best.pread, [&] {
                size_t got = 0;
                for (uint64_t at = 0; at < size && SUCCEEDED(file.readSomeAt(buffer.data(), buffer.size(), at, got)) && got; at += got) {
                }
            });
        }
    }
    std::printf("  (checksum %.0f)\n", checksum);
    return best;
}

void report(const char* label, uint64_t bytes, double chain, double reference, const char* referenceName)
{
    const double gbps = double(bytes) / chain / 1e9;
    std::printf("%-34s %7.2f GB/s of source bytes, %s %7.2f GB/s, ratio %.3f\n", label, gbps, referenceName,
                double(bytes) / reference / 1e9, reference / chain);
    bench::printRatio("spectrum_frames", label, reference / chain);
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t mib = 256;
    int repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--repeat") == 0)
            repeat = std::atoi(argv[i + 1]);
    }
    if (mib == 0 || repeat < 1) {
        std::fprintf(stderr, "usage: spectrum_frames [--mib N] [--repeat R]\n");
        return 2;
    }
    const uint64_t bytes = mib << 20;
    qltest::TempFolder folder("spectrum_bench");

    const std::string int16 = writeDetectorFile(folder.path(), 16, 4, bytes);
    if (int16.empty())
        return 1;
    const Rounds int16Rounds = measure(int16, 4, bytes, repeat, true);
    report("BITPIX 16 m 4 chain", bytes, int16Rounds.chain, int16Rounds.copy, "memcpy");
    report("pread alone", bytes, int16Rounds.pread, int16Rounds.copy, "memcpy");

    // The whole job: a sync file that records one spectrum per video frame.
    const uint32_t spectra = uint32_t(bytes / (kSamples * 4 * 2));
    std::vector<uint32_t> changes(spectra);
    for (uint32_t s = 0; s < spectra; ++s)
        changes[s] = s;
    qltest::writeFixtureBytes(folder.path() + "/DU920P_SYNC", qltest::du920pSyncFile(0, 0, changes));
    const double job = bestOf(1, [&] {
        cDU920PSyncFileCreator creator;
        creator.Initialize(int16.c_str());
        creator.Start();
        (*creator.IdleEventHandle())->wait(INFINITE);
        if (creator.GetStatus() != cDU920PSyncFileCreator::finished)
            std::fprintf(stderr, "job ended with status %d\n", creator.GetStatus());
    });
    const std::string dd = "dd if=" + int16 + " of=" + folder.path() + "/copy.fits bs=1M status=none";
    const double ddSeconds = bestOf(1, [&] {
        if (std::system(dd.c_str()) != 0)
            std::fprintf(stderr, "dd failed\n");
    });
    report("whole job vs dd", bytes, job, ddSeconds, "dd");
    ql::deleteFile(folder.path() + "/copy.fits");
    ql::deleteFile(folder.path() + "/DU920P.QLSPE");
    ql::deleteFile(int16);

    const std::string float32 = writeDetectorFile(folder.path(), -32, 1, bytes);
    if (float32.empty())
        return 1;
    const Rounds floatRounds = measure(float32, 1, bytes, repeat, false);
    report("BITPIX -32 m 1 chain", bytes, floatRounds.chain, floatRounds.copy, "memcpy");
    return 0;
}
