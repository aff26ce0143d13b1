// Trims a 2 GB ".qlvideo" recording (1920x1080 8-bit, 1,000 frames, a wrapped ring of 500) over
// frames 250..749 through the ".qlvideo" editor, and has dd copy the same number of bytes from the
// same file with iflag=direct oflag=direct in the same folder. Both start cold: the source's
// cached pages are evicted before each run. The cycle runs --repeat times (trim and dd
// alternating); the medians are compared (goal: at least 0.8 of dd).
//
// Usage: qlvideo_trim [--folder DIR] [--frames N] [--repeat R]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "avitools/edit_movies.h"
#include "avitools/qlvideo_writer.h"
#include "bench/ratio.h"
#include "bench/timing.h"
#include "common/qlvideo_reader.h"
#include "platform/kernel/event.h"
#include "platform/text/encoding.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

using bench::evict;
using bench::median;
using bench::runTimed;
using bench::seconds;

// The source: frames - frames / 2 before the trigger into a ring of frames / 2 (so it wraps), then
// frames / 2 after it.
bool writeSource(const std::string& path, int64_t frames)
{
    qlVideoTrackRecord1 track{};
    qlVideoSetFieldText(track.name, 64, u"bench");
    track.width = kWidth;
    track.height = -kHeight;
    track.bitsPerPixel = 8;
    track.bytes = kWidth * kHeight;
    std::vector<uint8_t> picture(track.bytes, 0x5A);
    const void* data[1] = {picture.data()};
    const int64_t ring = frames / 2;
    const int64_t before = frames - ring + ring / 5;
    cqlVideoFileWriter1 writer(ql::utf8ToUtf16(path), 333333, ring, frames - ring);
    writer.AddTrack(track);
    if (!writer.SetupBuffer(size_t{8} * (track.bytes + 4096) * 3, 8))
        return false;
    writer.Start();
    ql::Event* started[2] = {writer.Writing().Handle(), writer.Done().Handle()};
    if (ql::waitForAny(started, 2, INFINITE) != WAIT_OBJECT_0)
        return false;
    auto append = [&](int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            writer.FIFO().SpaceFree().Wait(INFINITE);
            if (!writer.AppendFrame(data))
                return false;
        }
        return true;
    };
    if (!append(before) || !writer.Trigger(before) || !append(frames - ring)) {
        writer.Abandon();
        return false;
    }
    writer.Stop();
    return writer.Result() == 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = ".";
    int64_t frames = 1000;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--folder")
            folder = argv[i + 1];
        else if (a == "--frames")
            frames = std::atoll(argv[i + 1]);
        else if (a == "--repeat")
            repeat = std::atoi(argv[i + 1]);
    }
    if (frames < 4 || repeat < 1) {
        std::fprintf(stderr, "usage: qlvideo_trim [--folder DIR] [--frames N] [--repeat R]\n");
        return 2;
    }
    const std::string source = folder + "/qlvideo_trim_source.qlvideo";
    const std::string copy = folder + "/qlvideo_trim_copy.qlvideo";
    const std::string ddCopy = folder + "/qlvideo_trim_dd.bin";
    if (!writeSource(source, frames)) {
        std::fprintf(stderr, "cannot write %s\n", source.c_str());
        return 1;
    }
    cqlVideoFileReader1 reader(ql::utf8ToUtf16(source));
    if (!reader.OpenHeaders())
        return 1;
    const uint64_t stride = reader.Header().stride;
    const uint64_t offset = reader.Header().dataOffset;
    const int64_t first = frames / 4;
    const int64_t last = frames - frames / 4 - 1;
    const uint64_t bytes = static_cast<uint64_t>(last - first + 1) * stride;

    std::vector<double> trims, dds;
    for (int r = 0; r < repeat; ++r) {
        ::unlink(copy.c_str());
        evict(source);
        const auto start = std::chrono::steady_clock::now();
        ql::avitools::cEdit_qlVideo editor(source);
        const HRESULT hr = editor.TrimCopy(copy, first, last);
        const double trim = seconds(start);
        if (FAILED(hr)) {
            std::fprintf(stderr, "trim-copy failed: 0x%08x\n", static_cast<unsigned>(hr));
            return 1;
        }
        trims.push_back(trim);

        ::unlink(ddCopy.c_str());
        evict(source);
        // The same number of bytes, read from the data's start (offset and stride are sector multiples).
        const double dd = runTimed({"dd", "if=" + source, "of=" + ddCopy, "bs=" + std::to_string(stride),
                                    "iflag=direct,skip_bytes", "skip=" + std::to_string(offset),
                                    "count=" + std::to_string(last - first + 1), "oflag=direct", "conv=fsync",
                                    "status=none"});
        if (dd < 0) {
            std::fprintf(stderr, "dd failed\n");
            return 1;
        }
        dds.push_back(dd);
    }
    const double trim = median(trims);
    const double dd = median(dds);
    std::printf("trim-copy %.1f MiB/s, dd %.1f MiB/s (%llu bytes, median of %d)\n", bytes / 1048576.0 / trim,
                bytes / 1048576.0 / dd, static_cast<unsigned long long>(bytes), repeat);
    bench::printRatio("qlvideo_trim", "trim vs dd direct", dd / trim);
    ::unlink(copy.c_str());
    ::unlink(ddCopy.c_str());
    ::unlink(source.c_str());
    return 0;
}
