#pragma once
// The libavformat AVI muxer over a ByteWriter (OpenDML RIFF-AVIX parts and indexes beyond 1 GiB
// come with it). Streams are declared first, then begin() writes the header, write() adds
// chunks in any order of streams (libavformat interleaves them), end() writes the indexes and
// patches the header. Not thread-safe: the AVI mux filter serialises its input pins.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/media/ffmpeg/avio.h"

namespace ql::media::ff {

class Muxer {
public:
    static HRESULT create(std::unique_ptr<Muxer>& out);
    ~Muxer();

    // Declares a stream; par is copied. timeBase is one frame of a video stream (AVI's
    // dwScale / dwRate), one sample of an audio stream. bottomUp marks raw RGB bitmaps whose rows
    // run bottom-up (written with a positive biHeight). Answers the index or a failure.
    HRESULT addStream(const AVCodecParameters* par, AVRational timeBase, bool bottomUp,
                      int* index);

    // Writes the header through writer (borrowed until end() or destruction).
    HRESULT begin(ByteWriter& writer);
    // One chunk. pts counts time-base units (frames, samples); palette (256 B G R X entries)
    // goes with the first chunk of an 8-bit stream.
    HRESULT write(int stream, const uint8_t* data, int size, int64_t pts, bool keyFrame,
                  const uint32_t* palette = nullptr);
    // Flushes interleaved chunks, writes the indexes and the final header.
    HRESULT end();

    bool begun() const { return m_begun; }
    bool ended() const { return m_ended; }
    int64_t bytesWritten() const { return m_io.end; }

private:
    Muxer() = default;
    HRESULT fail(int averror);

    AvioState m_io;
    AvioPtr m_avio;  // declared before m_ctx
    OutputPtr m_ctx;
    PacketPtr m_pkt;
    std::vector<AVRational> m_timeBases;  // as declared, per stream
    bool m_begun = false;
    bool m_ended = false;
    HRESULT m_error = S_OK;
};

}  // namespace ql::media::ff
