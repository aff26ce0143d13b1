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
    // dwScale / dwRate, written as given at any rate), one sample of an audio stream. bottomUp
    // marks raw RGB bitmaps whose rows run bottom-up (written with a positive biHeight). Answers
    // the index or a failure.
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

    // Passes every write on; while the header is written it also keeps a copy of its bytes, so
    // that the stream rates libavformat cannot write can be put in afterwards.
    class HeaderTap final : public ByteWriter {
    public:
        HRESULT writeAt(int64_t pos, const uint8_t* data, int32_t len) override;
        ByteWriter* inner = nullptr;
        bool capturing = false;
        std::vector<uint8_t> bytes;
    };
    struct Patch {
        int64_t pos;
        uint32_t value;
    };
    // Above 1000 pictures per second libavformat's writer replaces a video stream's rate by 600:
    // every stream is then declared to it slowed down by one whole factor, which keeps the
    // interleaving by time, and the true rates are patched into the header afterwards.
    void slowDown();
    void findPatches();

    HeaderTap m_tap;
    std::vector<AVRational> m_trueBases;  // per stream, as added
    std::vector<Patch> m_patches;
    int m_slowdown = 1;
    AvioState m_io;
    AvioPtr m_avio;  // declared before m_ctx
    OutputPtr m_ctx;
    PacketPtr m_pkt;
    std::vector<AVRational> m_timeBases;  // per stream, as declared to libavformat
    bool m_begun = false;
    bool m_ended = false;
    HRESULT m_error = S_OK;
};

}  // namespace ql::media::ff
