// Writes a ".qlvideo" recording through cqlVideoFileWriter1 and reads it back through
// cqlVideoFileReader1, then has dd write and read the same number of bytes in the same folder,
// and prints both throughputs and their ratio (goal: at least 0.8 of dd).
//
// Writing: the writer uses O_DIRECT; dd runs with oflag=direct conv=fsync (the writer syncs too).
// Reading: dropping the page cache needs root, so both files are evicted with
// posix_fadvise(DONTNEED) just before they are read (clean pages go, which is all of them after a
// synced write), and both are read through the page cache: the reader as it always does, dd
// without iflag=direct. Both reads are therefore cold in this machine's cache (a virtual disk's
// host may still cache). dd with iflag=direct is printed as a second reference.
//
// The device and the host's caches make single runs noisy, so the whole cycle runs --repeat times
// (qlvideo and dd alternating) and the medians are compared.
//
// Usage: qlvideo_throughput [--size-mb N] [--folder DIR] [--frame-kb K] [--ring-percent P]
//                           [--repeat R] [--keep]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/ratio.h"
#include "bench/timing.h"
#include "avitools/qlvideo_writer.h"
#include "common/qlvideo_reader.h"
#include "platform/text/encoding.h"

namespace {

using bench::evict;
using bench::median;
using bench::runTimed;
using bench::seconds;

struct Options {
    uint64_t sizeMiB = 2048;
    std::string folder = ".";
    uint32_t frameKiB = 1024;
    int ringPercent = 25;
    int repeat = 3;
    bool keep = false;
};

bool parse(int argc, char** argv, Options& o)
{
    if (!bench::parseOptions(argc, argv,
                             {{"--size-mb", o.sizeMiB}, {"--folder", o.folder}, {"--frame-kb", o.frameKiB},
                              {"--ring-percent", o.ringPercent}, {"--repeat", o.repeat}, {"--keep", o.keep}}))
        return false;
    return o.sizeMiB > 0 && o.frameKiB > 0 && o.ringPercent >= 0 && o.ringPercent <= 100 && o.repeat > 0;
}

uint64_t fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

double mibPerSecond(uint64_t bytes, double secs) { return secs > 0 ? bytes / 1048576.0 / secs : 0; }

struct Recording {
    std::string path;
    uint32_t trackBytes = 0;
    int64_t ringFrames = 0;
    int64_t postFrames = 0;
};

// Writes the recording the way the trim copy drives the writer: ~16 MiB chunks, three of them in
// the FIFO. Seconds from Start to the closed file, or -1.
double writeRecording(const Recording& rec)
{
    qlVideoTrackRecord1 track{};
    qlVideoSetFieldText(track.name, 64, u"bench");
    track.width = static_cast<int32_t>(rec.trackBytes);
    track.height = 1;
    track.bitsPerPixel = 8;
    track.bytes = rec.trackBytes;
    std::vector<uint8_t> picture(rec.trackBytes, 0x5A);
    const void* data[1] = {picture.data()};

    cqlVideoFileWriter1 writer(ql::utf8ToUtf16(rec.path), 333333, rec.ringFrames, rec.postFrames);
    writer.AddTrack(track);
    writer.Metadata().Write("TCRadix", 30);
    const uint32_t block = 8 + rec.trackBytes;
    const uint32_t perChunk = block > 0xFFFFFF ? 1 : (block + 0xFFFFFF) / block;
    if (!writer.SetupBuffer(size_t{block} * perChunk * 3, perChunk)) {
        std::fprintf(stderr, "SetupBuffer failed\n");
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    writer.Start();
    ql::Event* started[2] = {writer.Writing().Handle(), writer.Done().Handle()};
    if (ql::waitForAny(started, 2, INFINITE) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the writer could not create %s\n", rec.path.c_str());
        return -1;
    }
    const int64_t frames = rec.ringFrames + rec.postFrames;
    for (int64_t n = 0; n < frames; ++n) {
        if (n == rec.ringFrames && rec.postFrames > 0 && !writer.Trigger(rec.ringFrames))
            break;
        std::memcpy(picture.data(), &n, sizeof n);
        writer.FIFO().SpaceFree().Wait(INFINITE);
        writer.AppendFrame(data);
    }
    writer.Stop();
    const double secs = seconds(start);
    if (writer.Result() != 1) {
        std::fprintf(stderr, "the writer ended with %d\n", writer.Result());
        return -1;
    }
    return secs;
}

// Reads every frame, checking the number each one carries. Seconds, or -1.
double readRecording(const std::string& path)
{
    evict(path);
    const auto start = std::chrono::steady_clock::now();
    cqlVideoFileReader1 reader(ql::utf8ToUtf16(path));
    if (!reader.Open()) {
        std::fprintf(stderr, "the reader could not open the recording\n");
        return -1;
    }
    int64_t wrong = 0;
    for (int64_t n = 0; n < reader.Header().frameCount; ++n) {
        int64_t carried = -1;
        if (reader.ReadFrame(n))
            std::memcpy(&carried, reader.FrameBuffers()[0].Data(), sizeof carried);
        wrong += carried != n;
    }
    const double secs = seconds(start);
    if (wrong) {
        std::fprintf(stderr, "frames read back wrong: %lld\n", static_cast<long long>(wrong));
        return -1;
    }
    return secs;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--size-mb N] [--folder DIR] [--frame-kb K] [--ring-percent P] [--repeat R] [--keep]\n",
                     argv[0]);
        return 2;
    }
    // One track whose record (with the 8-byte common block) fills the frame size exactly.
    Recording rec;
    rec.path = o.folder + "/qlvideo-bench.qlvideo";
    rec.trackBytes = o.frameKiB * 1024 - 8;
    const int64_t frames = static_cast<int64_t>(o.sizeMiB * 1048576 / (o.frameKiB * 1024));
    rec.ringFrames = frames * o.ringPercent / 100;
    rec.postFrames = frames - rec.ringFrames;
    const std::string ddPath = o.folder + "/qlvideo-bench-dd.bin";

    std::vector<double> w, r, dw, dr, ddr;
    uint64_t bytes = 0;
    for (int run = 0; run < o.repeat; ++run) {
        // Alternate which side goes first, so that neither always meets the other's leftovers in
        // the device's caches.
        double writeSecs = 0, readSecs = 0, ddWriteSecs = 0, ddReadSecs = 0, ddDirectReadSecs = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side + run) % 2 == 0) {
                writeSecs = writeRecording(rec);
                if (writeSecs < 0)
                    return 1;
                bytes = fileSize(rec.path);
                readSecs = readRecording(rec.path);
                if (readSecs < 0)
                    return 1;
            } else {
                // Run 0 starts with the recording, so its size is known here.
                const uint64_t ddBytes = bytes;
                const std::string bs = "bs=16M";
                ddWriteSecs = runTimed({"dd", "if=/dev/zero", "of=" + ddPath, bs, "count=" + std::to_string(ddBytes),
                                        "iflag=count_bytes", "oflag=direct", "conv=fsync", "status=none"});
                evict(ddPath);
                ddReadSecs = runTimed({"dd", "if=" + ddPath, "of=/dev/null", bs, "status=none"});
                ddDirectReadSecs = runTimed({"dd", "if=" + ddPath, "of=/dev/null", bs, "iflag=direct", "status=none"});
                if (ddWriteSecs < 0 || ddReadSecs < 0 || ddDirectReadSecs < 0) {
                    std::fprintf(stderr, "dd failed\n");
                    return 1;
                }
            }
        }
        w.push_back(mibPerSecond(bytes, writeSecs));
        r.push_back(mibPerSecond(bytes, readSecs));
        dw.push_back(mibPerSecond(bytes, ddWriteSecs));
        dr.push_back(mibPerSecond(bytes, ddReadSecs));
        ddr.push_back(mibPerSecond(bytes, ddDirectReadSecs));
        std::printf("run %d: write %.1f / dd %.1f MiB/s, read %.1f / dd %.1f / dd direct %.1f MiB/s\n", run + 1,
                    w.back(), dw.back(), r.back(), dr.back(), ddr.back());
        ::unlink(ddPath.c_str());
        if (!o.keep || run + 1 < o.repeat)
            ::unlink(rec.path.c_str());
    }

    std::printf("recording: %lld frames of %u KiB, %.1f MiB (%lld ring + %lld post-trigger frames) in %s\n",
                static_cast<long long>(frames), o.frameKiB, bytes / 1048576.0,
                static_cast<long long>(rec.ringFrames), static_cast<long long>(rec.postFrames), o.folder.c_str());
    std::printf("median of %d runs:\n", o.repeat);
    std::printf("write: qlvideo %8.1f MiB/s   dd oflag=direct %8.1f MiB/s   ratio %.2f\n", median(w), median(dw),
                median(w) / median(dw));
    std::printf("read:  qlvideo %8.1f MiB/s   dd (cold cache) %8.1f MiB/s   ratio %.2f\n", median(r), median(dr),
                median(r) / median(dr));
    std::printf("       qlvideo %8.1f MiB/s   dd iflag=direct %8.1f MiB/s   ratio %.2f\n", median(r), median(ddr),
                median(r) / median(ddr));
    bench::printRatio("qlvideo_throughput", "write vs dd direct", median(w) / median(dw));
    bench::printRatio("qlvideo_throughput", "read vs dd", median(r) / median(dr));
    bench::printRatio("qlvideo_throughput", "read vs dd direct", median(r) / median(ddr));
    return 0;
}
