#pragma once
// Our own AVIOContexts: libavformat reads through a positioned reader (the async source's reader
// interface) and writes through a positioned writer (the file writer's input pin), so that every
// byte goes through the graph and every I/O failure is kept as the HRESULT that caused it.
#include <cstdint>

#include "platform/base/hresult.h"
#include "platform/media/ffmpeg/avptr.h"

namespace ql::media::ff {

// Positioned reads. Called on the demuxing thread only.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads up to len bytes at pos into buffer; *got is what was read. S_OK for a full read,
    // S_FALSE for a short read at the end, a failure HRESULT otherwise.
    virtual HRESULT readAt(int64_t pos, uint8_t* buffer, int32_t len, int32_t* got) = 0;
    // Total length in bytes, or a negative value when unknown.
    virtual int64_t length() = 0;
};

// Positioned writes. Called on the muxing thread only.
class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual HRESULT writeAt(int64_t pos, const uint8_t* data, int32_t len) = 0;
};

// The state behind one custom AVIOContext. It must outlive the context.
struct AvioState {
    ByteReader* reader = nullptr;
    ByteWriter* writer = nullptr;
    int64_t pos = 0;
    int64_t end = 0;           // writing: the highest byte written + 1
    HRESULT error = S_OK;      // the first I/O failure, kept for the caller
};

// A read context over state.reader; null when out of memory.
AvioPtr makeReadContext(AvioState& state);
// A seekable write context over state.writer; null when out of memory.
AvioPtr makeWriteContext(AvioState& state);

// Routes FFmpeg's own messages (errors only) to the debug output; once per process, from the
// engines' open functions.
void installLogging();

// The HRESULT for an FFmpeg error code (AVERROR(errno) keeps its errno meaning).
HRESULT hresultFromAv(int averror);

}  // namespace ql::media::ff
