// Develops 1080p Bayer-8 frames into RGB32 (and, for comparison, the other outputs) on one core and
// compares with memcpy of the same number of output bytes, measured in the same run: the goal is
// at least 0.5 of memcpy's throughput for RGB32.
//
// Several different mosaics and destination frames rotate so that no frame stays in the cache
// from one conversion to the next; memcpy copies between frames of the same rotation. Rounds of
// memcpy and of the converters alternate, and each figure is the median of --repeat rounds.
//
// Usage: bayer_convert [--frames N] [--repeat R] [--width W] [--height H]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/ratio.h"
#include "codec/bayer_converters.h"

namespace {

struct Options {
    int frames = 60;
    int repeat = 5;
    int width = 1920;
    int height = 1080;
};

bool parse(int argc, char** argv, Options& o)
{
    if (!bench::parseOptions(argc, argv,
                             {{"--frames", o.frames}, {"--repeat", o.repeat}, {"--width", o.width}, {"--height", o.height}}))
        return false;
    return o.frames > 0 && o.repeat > 0 && o.width >= 4 && o.height >= 2;
}

constexpr int kRotation = 8; // frames in flight: 8 x 8 MiB of output is far beyond any cache

template <class F>
double timed(F&& round)
{
    const auto start = std::chrono::steady_clock::now();
    round();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: bayer_convert [--frames N] [--repeat R] [--width W] [--height H]\n");
        return 2;
    }
    std::mt19937 rng(1);
    std::vector<std::vector<uint8_t>> mosaics(kRotation, std::vector<uint8_t>(size_t(o.width) * o.height));
    for (auto& m : mosaics)
        for (auto& b : m)
            b = uint8_t(rng());

    const size_t rgb32Bytes = size_t(o.width) * o.height * 4;
    std::vector<std::vector<uint8_t>> outputs(kRotation, std::vector<uint8_t>(rgb32Bytes, 1));
    std::vector<std::vector<uint8_t>> copySources(kRotation, std::vector<uint8_t>(rgb32Bytes, 2));

    struct Kind {
        const char* name;
        qlcodec::BayerOutput output;
        bool colour;
    };
    const Kind kinds[] = {
        {"BAYER8 -> RGB32", qlcodec::BayerOutput::RGB32, true},
        {"BAYER8 -> RGB24", qlcodec::BayerOutput::RGB24, true},
        {"BAYER8 -> UYVY", qlcodec::BayerOutput::UYVY, true},
        {"BAYER8 -> grey RGB32", qlcodec::BayerOutput::RGB32, false},
        {"BAYER8 -> grey RGB24", qlcodec::BayerOutput::RGB24, false},
        {"BAYER8 -> grey UYVY", qlcodec::BayerOutput::UYVY, false},
    };
    std::vector<std::unique_ptr<qlcodec::BayerConverterBase>> converters;
    for (const Kind& k : kinds) {
        auto conv = qlcodec::makeBayerConverter(k.output, k.colour, o.width, o.height, 1);
        if (!conv) {
            std::fprintf(stderr, "converter refused %dx%d\n", o.width, o.height);
            return 1;
        }
        conv->SetGains(1.25, 1.0, 1.5); // not unit: tables with white balance, as samples carry
        conv->Enable();
        converters.push_back(std::move(conv));
    }

    // Rounds alternate between memcpy and the converters, so that a busy machine slows both alike.
    std::vector<double> copyTimes;
    std::vector<std::vector<double>> times(converters.size());
    for (int r = 0; r < o.repeat; ++r) {
        copyTimes.push_back(timed([&] {
            for (int f = 0; f < o.frames; ++f)
                std::memcpy(outputs[size_t(f % kRotation)].data(), copySources[size_t(f % kRotation)].data(),
                            rgb32Bytes);
        }));
        for (size_t c = 0; c < converters.size(); ++c) {
            times[c].push_back(timed([&] {
                for (int f = 0; f < o.frames; ++f)
                    converters[c]->Convert(mosaics[size_t(f % kRotation)].data(), outputs[size_t(f % kRotation)].data());
            }));
        }
    }

    const double copyGBs = double(rgb32Bytes) * o.frames / median(copyTimes) / 1e9;
    std::printf("frame %dx%d, %d frames, median of %d rounds, one core\n", o.width, o.height, o.frames, o.repeat);
    std::printf("%-22s %8.2f GB/s\n", "memcpy (RGB32 bytes)", copyGBs);
    for (size_t c = 0; c < converters.size(); ++c) {
        const Kind& k = kinds[c];
        const size_t outBytes = size_t(converters[c]->RowSize(o.width)) * size_t(o.height);
        const double seconds = median(times[c]);
        const double gbs = double(outBytes) * o.frames / seconds / 1e9;
        // The ratio compares output bytes per second with memcpy's bytes per second.
        std::printf("%-22s %8.2f GB/s  %7.1f frames/s  %.2f x memcpy%s\n", k.name, gbs, o.frames / seconds,
                    gbs / copyGBs, k.output == qlcodec::BayerOutput::RGB32 && k.colour ? "  (goal >= 0.50)" : "");
        bench::printRatio("bayer_convert", std::string(k.name) + " vs memcpy", gbs / copyGBs);
    }
    return 0;
}
