#pragma once
// One libavformat input over a ByteReader, with frame-accurate positioning. Used by the AVI
// splitter, the WAVE parser and the DV splitter; one thread at a time (the filter's lock or its
// demuxing thread).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/media/ffmpeg/aviframes.h"
#include "platform/media/ffmpeg/avio.h"

namespace ql::media::ff {

// 100-nanosecond units, as sample times are counted.
constexpr int64_t kUnitsPerSecond = 10'000'000;

class Demuxer {
public:
    // Opens `format` ("avi", "wav", "dv") over reader, which is borrowed and must outlive the
    // demuxer. Broken input answers VFW_E_INVALID_FILE_FORMAT, a failing reader its own HRESULT.
    static HRESULT open(ByteReader& reader, const char* format, std::unique_ptr<Demuxer>& out);
    ~Demuxer();

    AVFormatContext* context() const { return m_ctx.get(); }
    int streamCount() const { return static_cast<int>(m_ctx->nb_streams); }
    const AVStream* stream(int i) const { return m_ctx->streams[i]; }

    // The next packet of any stream (pkt is unreferenced first). S_OK, S_FALSE at the end of the
    // file (an AVI's last chunk cut by the end of the file is past it), or the failure.
    HRESULT read(AVPacket* pkt);

    // Frame timing of a video stream: frame n starts at frameStart(n) (100 ns from the stream's
    // start); frameAt(t) is the frame showing at time t.
    int64_t frameStart(int stream, int64_t frame) const;
    int64_t frameAt(int stream, int64_t time) const;
    // Number of frames of a video stream: for AVI the frames the file really holds (aviframes.h),
    // else its length in the header, else from its duration.
    int64_t frameCount(int stream) const;
    // The largest packet of a stream that its index lists; 0 without an index.
    int64_t largestIndexedPacket(int stream) const;
    // A packet's frame number on its stream, or -1 without a time stamp.
    int64_t packetFrame(int stream, const AVPacket* pkt) const;
    // Frames a video packet's picture is shown for: 1, or more after a capture dropped frames.
    int64_t packetFrames(int stream, const AVPacket* pkt) const;
    // A packet's time in 100 ns from the stream's start (AV_NOPTS_VALUE without a time stamp).
    int64_t packetTime(int stream, const AVPacket* pkt) const;

    // False when an AVI packet does not follow a chunk header of its stream and size: a damaged
    // index made libavformat take other bytes for the frame. True for other formats.
    bool fromItsChunk(const AVPacket* pkt) const;

    // Positions every stream so that the next packets of `stream` start at the key frame at or
    // before `frame` (the caller decodes forward from there).
    HRESULT seekFrame(int stream, int64_t frame);

    // The reader's failure when the last operation failed because of it, else S_OK.
    HRESULT ioError() const { return m_io.error; }

private:
    Demuxer() = default;
    HRESULT fail(int averror) const;
    AVRational framePeriod(int stream) const;  // seconds per frame
    int64_t startPts(int stream) const;
    // An AVI packet whose chunk runs past the end of the file.
    bool cutByTheEnd(const AVPacket* pkt) const;

    AvioState m_io;
    std::vector<AviFrames> m_heldFrames;  // per stream; a count of -1 where the header's length stands
    mutable int64_t m_knownLength = -1; // the file's length when last asked
    AvioPtr m_avio;   // declared before m_ctx: the context goes first
    InputPtr m_ctx;
};

}  // namespace ql::media::ff
