#pragma once
// cExportGraph: the graph core shared by the stream extractor and the AVI exporters. It opens a
// movie file (".avi", ".mv" with its ".wav", ".qlvideo") as a filter graph, finds its video and
// audio streams, writes chosen streams of a frame range into a new AVI file through an optional
// encoder per stream, and reports progress from the AVI mux.
//
// Owners call, in this order: Create, OpenSource, SetOutput, the stream options, BuildChains,
// SeekRange, RunGraph, later StopGraph. All calls come from one owner thread; the graph's
// streaming threads do the copying. Paths are UTF-8.
//
// The output is written to a temporary file in the target's folder that takes the target's name
// only when every stream ended with every picture of the range and every write succeeded: a
// failed, stopped or short run (a source cut short) leaves no file and an older file at the path
// as it was. Nothing is created before RunGraph.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "avitools/export.h"
#include "platform/media/interfaces.h"

// The graph every AVI output of this library is written from (the export graphs, the modal crop
// export, the window snapshot): a filter graph with its capture graph builder and, once set, the
// AVI mux and file writer of one path. The output overwrites the path and abandons an incomplete
// file: a stopped or failed run, or one whose video ends short of the required pictures, leaves no
// file and an older one as it was. Calls come from one owner thread.
class QLAVITOOLS_API cAviOutputGraph {
public:
    // A new graph and builder (earlier ones and their output are let go).
    HRESULT Create();
    // Lets go of the output, the builder and the graph, in that order.
    void Reset();
    // The output for a UTF-16 path, replacing an earlier one. Nothing is written before the run.
    HRESULT SetOutput(const char16_t* path);
    void RemoveOutput();
    // Pictures each video stream must bring for the file to be kept (0: any number).
    HRESULT RequirePictures(int64_t pictures);
    // No reference clock: every frame is written as soon as it comes.
    HRESULT RemoveClock();

    IGraphBuilder* Graph() const { return m_graph.get(); }
    ICaptureGraphBuilder2* Builder() const { return m_builder.get(); }
    IBaseFilter* Mux() const { return m_mux.get(); }

protected:
    ql::ComPtr<IGraphBuilder> m_graph;
    ql::ComPtr<ICaptureGraphBuilder2> m_builder;
    ql::ComPtr<IBaseFilter> m_mux;
    ql::ComPtr<IBaseFilter> m_writer;
};

class QLAVITOOLS_API cExportGraph : private cAviOutputGraph {
public:
    static constexpr uint32_t kMaxStreams = 32;
    // The extractor's output timing of 29.97 pictures per second.
    static constexpr REFERENCE_TIME kNtscFramePeriod = 333666;

    // Compressor ids of the stream options.
    enum Compressor : uint32_t {
        kCopy = 0,
        kHuffyuv = 1,
        kDv = 2,
        kMjpeg = 3,
        kRgb24 = 4,
        kUyvy = 5,
        kRgb8 = 6,
    };

    struct StreamOptions {
        int32_t enabled = 0;
        uint32_t compressor = 0;
        uint32_t quality = 0;
    };

    // exporter: an AVI exporter's graph (records picture sizes and sound payloads for
    // EstimateSize, and takes the sound of a ".qlvideo" movie); else the stream extractor's.
    explicit cExportGraph(bool exporter = false);
    ~cExportGraph();
    cExportGraph(const cExportGraph&) = delete;
    cExportGraph& operator=(const cExportGraph&) = delete;

    HRESULT Create();
    // E_FAIL for a second call or an unknown extension; the source's own errors unchanged.
    HRESULT OpenSource(const std::string& path);
    // The AVI mux and file writer for path (overwriting). Before BuildChains a second call
    // replaces the output; after it VFW_E_WRONG_STATE. A path that names a file the graph reads
    // (ReadsFile) is refused with kOutputIsSource, and an earlier output stays.
    HRESULT SetOutput(const std::string& path);
    static constexpr HRESULT kOutputIsSource = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    // Writing path would replace a file the source reads: the movie file, its sound file, or the
    // information file and pictures of an MV set. One file by the platform's answer, whatever the
    // spelling of its folders.
    bool ReadsFile(const std::string& path) const;
    // Connects every stream by its options. fixedPeriod > 0: each enabled video stream is re-timed
    // to that frame period. An enabled stream that cannot be connected fails the call with the
    // connection's result; VFW_E_WRONG_STATE without an output or when called twice;
    // VFW_E_NOT_CONNECTED when no stream is enabled.
    HRESULT BuildChains(REFERENCE_TIME fixedPeriod = 0);
    // The encoder of a compressor id, added to the graph as "Encoder"; id 0 gives none and S_OK.
    HRESULT CreateEncoder(uint32_t id, IBaseFilter** encoder);
    // Seeks frames first..last (inclusive) and removes the reference clock. progressEnd: the end of
    // the progress in 100 ns units (null: the media time of last - first frames).
    HRESULT SeekRange(const int64_t* progressEnd = nullptr);
    HRESULT RunGraph();
    HRESULT StopGraph();
    // The AVI mux's position (100 ns units), or 0.
    int64_t GetMuxPosition();
    // Progress in percent (clamped 0..100); 0 while the end equals the base.
    int64_t Percent();
    // True when the video compressors include one named "Huffyuv..." (compressor 1).
    static bool HuffyuvAvailable();
    // Exporters: recomputes and answers the payload estimate in bytes (-1 unknown).
    int64_t EstimateSize();

    uint32_t VideoStreamCount() const { return m_videoCount; }
    uint32_t AudioStreamCount() const { return m_audioCount; }
    // E_INVALIDARG for an index beyond the streams.
    HRESULT SetVideoOptions(uint32_t index, const StreamOptions& options);
    HRESULT SetAudioOptions(uint32_t index, const StreamOptions& options);
    void SetRange(int64_t first, int64_t last)
    {
        m_first = first;
        m_last = last;
    }
    // The source's length in frames as its first stream tells it (a part frame counts), or -1.
    int64_t SourceFrameCount() const;
    int64_t FirstFrame() const { return m_first; }
    int64_t LastFrame() const { return m_last; }
    int64_t ProgressBase() const { return m_progressBase; }
    int64_t ProgressEnd() const { return m_progressEnd; }
    bool ChainsBuilt() const { return m_chainsBuilt; }
    using cAviOutputGraph::Graph;
    using cAviOutputGraph::Builder;

    // An owner's own head of every enabled video chain, in place of the frame-rate changer: called
    // with the stream's index and its source pin as the tail, it connects its filters and answers
    // the new tail. A failure ends BuildChains with it.
    using VideoHead = std::function<HRESULT(uint32_t index, ql::ComPtr<IUnknown>& tail)>;
    void SetVideoHead(VideoHead head) { m_videoHead = std::move(head); }

    // For owners and tests: the picture size of a video stream as discovered (0 when unknown).
    int32_t VideoWidth(uint32_t index) const { return index < m_videoCount ? m_width[index] : 0; }
    int32_t VideoHeight(uint32_t index) const { return index < m_videoCount ? m_height[index] : 0; }

private:
    void DiscoverStreams(IBaseFilter* filter, int depth);
    HRESULT AddSoundFile(const std::string& path, const OLECHAR* name);
    HRESULT OpenMv(const std::string& path);
    HRESULT OpenQlVideo(const std::string& path);
    HRESULT BuildVideoChain(uint32_t index, REFERENCE_TIME fixedPeriod);
    HRESULT BuildAudioChain(uint32_t index);
    HRESULT AddFilter(REFCLSID clsid, const OLECHAR* name, IBaseFilter** out);

    // The graph (the base) is released after every member.
    std::array<ql::ComPtr<IPin>, kMaxStreams> m_videoPins{};
    std::array<ql::ComPtr<IPin>, kMaxStreams> m_audioPins{};
    std::array<ql::ComPtr<IBaseFilter>, kMaxStreams> m_videoEncoders{};
    std::array<ql::ComPtr<IBaseFilter>, kMaxStreams> m_audioEncoders{};
    uint32_t m_videoCount = 0;
    uint32_t m_audioCount = 0;
    std::array<StreamOptions, kMaxStreams> m_video{};
    std::array<StreamOptions, kMaxStreams> m_audio{};
    int64_t m_first = 0;
    int64_t m_last = 0;
    int64_t m_progressBase = 0;
    int64_t m_progressEnd = 0;
    std::array<int32_t, kMaxStreams> m_width{};
    std::array<int32_t, kMaxStreams> m_height{};
    std::array<int64_t, kMaxStreams> m_audioPayload{};
    int64_t m_estimatedSize = -1;
    VideoHead m_videoHead;
    std::vector<std::string> m_readFiles; // the source and sound files opened
    std::string m_mvSet;                  // the information file of an MV source
    const bool m_exporter;
    bool m_sourceOpened = false;
    bool m_chainsBuilt = false;
};
