#pragma once
// Work on large pictures split across processors: one picture of a high-resolution recording is
// several megabytes, and a single thread copying or reading it leaves memory bandwidth unused.
//
// A few shared worker threads (at most four with the caller) take the parts of one job at a time;
// a caller that finds them busy runs its parts itself, so nested and concurrent use never waits
// on another job.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/base/export.h"

namespace ql {

// Below this size a copy or read is done faster in one piece than handed out in parts.
inline constexpr size_t kParallelWorthBytes = size_t(2) << 20;

// Runs work(0) ... work(parts - 1), on the calling thread and the workers, and returns when every
// part has run. work must not throw.
QLP_API void runParts(size_t parts, const std::function<void(size_t)>& work);

// memcpy, in parallel parts for blocks of a megabyte and more. The ranges must not overlap.
QLP_API void copyMemory(void* destination, const void* source, size_t bytes);

struct ReadSegment {
    void* buffer;
    size_t bytes;
    uint64_t offset;
};

// Reads every segment whole from fd (pread, large ones in parallel parts that keep the alignment
// of 64 KiB steps, so O_DIRECT buffers stay aligned). False when a read fails, with errno set, or
// when the file ends before a segment does (errno 0).
QLP_API bool readSegments(int fd, const ReadSegment* segments, size_t count);

} // namespace ql
