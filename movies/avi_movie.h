#pragma once
// A movie read through a private filter graph: AVI files (file source, AVI splitter and the
// registered decoders), ".qlvideo" files (the ".qlvideo" source filter) and Andor TIFF files
// (their own source filter). Every video output
// of the source ends in a Sample Grabber forced to 32-bit RGB and a Null Renderer; each such
// output is one stream (at most 16; further outputs are left unconnected). Outputs that do not
// reach 32-bit RGB (audio) are dropped. Seeking cues the graph on one frame (StopWhenReady) and
// copies each grabber's sample into the stream's own buffer; there is no cache of other frames.
// A seek to the next frame steps the cued graph on (graph.h) instead of seeking its source.
//
// Threads: one thread opens and seeks (graph calls run on it; the graph's streaming threads fill
// the grabbers). The stream lock is held by Seek while it refills that stream's buffer, by
// SaveAsDIB while it writes, and by readers between LockBuffer and UnlockBuffer.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/qlvideo_support.h"
#include "movies/movie.h"
#include "movies/stream_lock.h"
#include "movies/source_graph.h"
#include "platform/media/graph.h"

class cPictureArrival;
struct IAndorTiffSourceFilter;

class cAVIMovie2 : public IqlMovie, public IqlMovie2, public iAndorTIFF, public iMovieFiles {
public:
    static constexpr int kMaxStreams = 16;
    enum class SourceKind { AVI, qlVideo, AndorTIFF };

    cAVIMovie2();
    ~cAVIMovie2() override;
    cAVIMovie2(const cAVIMovie2&) = delete;
    cAVIMovie2& operator=(const cAVIMovie2&) = delete;

    // Builds the graph for the file and seeks frame 0. False when the source cannot be built, no
    // output reaches a grabber, the frame count cannot be had, or the first seek fails; the
    // object is then only fit for Release. False as well when already open.
    bool Open(const char* path, SourceKind kind);
    // The private graph once open (null before), as built; the movie keeps it.
    IGraphBuilder* Graph() const { return m_graph.get(); }

    // Both faces.
    void Release() override;
    // False for a frame outside 0..count-1, a graph that fails to cue it, a stream to which the cue
    // brought no picture (the file has no data for that frame), or a buffer that cannot be
    // allocated; the buffers then keep what they held. The frame the buffers already hold is cued
    // and copied again like any other.
    bool Seek(int64_t frame) override;

    // IqlMovie: stream 0.
    int GetWidth() override;
    int GetHeight() override;
    int64_t GetFrameCount() override;
    bool GetDibPtr(BITMAPINFOHEADER** header, BYTE** bits) override;
    bool SaveAsDIB(const char* path) override;

    // IqlMovie2
    int GetStreamCount() override { return m_streamCount; }
    bool GetFrameCount(int64_t* count) override;
    bool GetWidth(int stream, int* width) override;
    bool GetHeight(int stream, int* height) override;
    bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) override;
    bool SaveAsDIB(int stream, const char* path) override;
    void LockBuffer(int stream) override;
    void UnlockBuffer(int stream) override;

    // iAndorTIFF: the answer is looked for upstream of the grabbers once, then kept.
    bool IsAndorTIFF() override;
    bool SetLevelMapping(int sourceLow, int sourceHigh, int outputLow, int outputHigh) override;

    // iMovieFiles: the one file the graph reads.
    void AddMovieFiles(ql::FileKeys& keys) override;

private:
    struct Stream {
        ql::ComPtr<ISampleGrabber> grabber;
        ql::ComPtr<cPictureArrival> arrival; // the grabber's callback
        // The 40-byte header of the grabber's connected format and the 4 bytes after it.
        struct {
            BITMAPINFOHEADER info;
            DWORD trailing;
        } header{};
        cVirtualAllocBuffer buffer; // the current frame; null until the first sample
        size_t imageBytes = 0;      // width x 4 x |height|
        cStreamLock lock;
    };

    bool ValidStream(int stream) const { return stream >= 0 && stream < m_streamCount; }
    // Takes a connected output as the next stream; false for a picture that is not usable 32-bit RGB.
    bool AddStream(const GraphStream& connected);
    // The Andor TIFF source that the first stream leading to one reads from, or null.
    ql::ComPtr<IAndorTiffSourceFilter> FindAndorTIFFSource() const;

    ql::ComPtr<IGraphBuilder> m_graph;
    std::array<std::unique_ptr<Stream>, kMaxStreams> m_streams;
    std::string m_path; // as opened
    int m_streamCount = 0;
    int64_t m_frameCount = 0;
    // IsAndorTIFF's answer, found once: the source a stream reads from, or null.
    ql::ComPtr<IAndorTiffSourceFilter> m_andorSource;
    bool m_andorAsked = false;
};
