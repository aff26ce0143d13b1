// Loads ".kvd" files of a small and a large number of tracers (30 frames, each tracer at a
// position in every frame) into a data set, against reading the same file's bytes, both from the
// page cache, the best of --repeat runs. Both are timed in this thread's processor time: they
// are processor work alone, and a machine busy with other work would otherwise stretch the long
// runs more than the short ones (its time slices). The ratios are times, the load over the read, and the
// growth of the load's time from the small file to the large one (goal: at most 12 for ten times
// the tracers). Two kinds of file: every tracer named apart, and every tracer named alike (the
// reader numbers them "t(0)", "t(1)", ...).
//
// Usage: kvd_load [--small N] [--large N] [--repeat R]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/ratio.h"
#include "kvddata/kvddata.h"
#include "kvddata/tracer.h"
#include "testsupport/mv_fixture.h"
#include "testsupport/tempfolder.h"

namespace {

// This thread's processor time in seconds.
double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

constexpr uint32_t kFrames = 30;

bool writeKvd(const std::string& path, int tracers, bool sameName)
{
    cKvdData data;
    if (!data.SetFrameCount(kFrames))
        return false;
    data.SetFramesPerSecond(30.0);
    for (int i = 0; i < tracers; ++i) {
        auto* tracer = new cTracer(&data);
        if (!tracer->Initialize())
            return false;
        tracer->SetName(sameName ? "t" : ("t" + std::to_string(i)).c_str());
        for (uint32_t frame = 0; frame < kFrames; ++frame)
            tracer->SetPosition(int32_t(frame), i % 640, frame);
    }
    return data.SaveAs(path.c_str());
}

struct Times {
    double load = -1;
    double read = -1;
};

bool measure(const std::string& path, int repeat, Times& t)
{
    std::vector<double> loads, reads;
    for (int r = 0; r < repeat; ++r) {
        double start = cpuSeconds();
        if (qltest::readTextFile(path).empty())
            return false;
        reads.push_back(cpuSeconds() - start);
        start = cpuSeconds();
        cKvdData data;
        if (!data.Load(path.c_str()))
            return false;
        loads.push_back(cpuSeconds() - start);
    }
    t = {*std::min_element(loads.begin(), loads.end()), *std::min_element(reads.begin(), reads.end())};
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int small = 1000;
    int large = 10000;
    int repeat = 5;
    if (!bench::parseOptions(argc, argv, {{"--small", small}, {"--large", large}, {"--repeat", repeat}}) ||
        small < 1 || large < small || repeat < 1) {
        std::fprintf(stderr, "usage: kvd_load [--small N] [--large N] [--repeat R]\n");
        return 2;
    }
    qltest::TempFolder folder("kvd_load");
    for (bool sameName : {false, true}) {
        const char* kind = sameName ? "alike" : "apart";
        Times at[2];
        const int sizes[2] = {small, large};
        for (int i = 0; i < 2; ++i) {
            const std::string path = folder.path() + "/" + kind + std::to_string(sizes[i]) + ".kvd";
            if (!writeKvd(path, sizes[i], sameName) || !measure(path, repeat, at[i])) {
                std::fprintf(stderr, "cannot write or load %s\n", path.c_str());
                return 1;
            }
            std::printf("%d tracers named %s: load %.4f s, read %.5f s\n", sizes[i], kind, at[i].load, at[i].read);
            bench::printRatio("kvd_load", std::to_string(sizes[i]) + " tracers named " + kind + " load time vs read",
                              at[i].load / at[i].read);
        }
        bench::printRatio("kvd_load",
                          std::string("tracers named ") + kind + " load time growth " + std::to_string(small) + " to " +
                              std::to_string(large),
                          at[1].load / at[0].load);
    }
    return 0;
}
