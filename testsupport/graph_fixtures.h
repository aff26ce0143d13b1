#pragma once
// Graph pieces for the decoder tests: a source that pushes given samples, a collector of what a
// Sample Grabber sees, a renderer whose allocator can ask for a new output type mid-stream, and
// a helper that runs a graph to its end.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/media/filter.h"
#include "platform/media/graph.h"
#include "platform/media/samplegrabber.h"
#include "testsupport/scripted_source.h"

namespace graphtest {

// One output pin "Out" of the given type; delivers the samples in order (start times i x 10 ms,
// media times i and i + 1, sync points), then an end of stream.
class PushSource final : public qltest::ScriptedSource {
public:
    PushSource(const ql::media::CMediaType& type, std::vector<std::vector<uint8_t>> samples);
};

struct Frame {
    std::vector<uint8_t> bytes;
    LONGLONG mediaStart = -1, mediaEnd = -1;
    bool discontinuity = false;
    GUID subtype{}; // of a type the sample carried, else GUID_NULL
};

// Sample Grabber callback keeping a copy of every sample.
class FrameCollector final : public ql::ComObject<ISampleGrabberCB> {
public:
    HRESULT SampleCB(double time, IMediaSample* sample) override;
    HRESULT BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    std::vector<Frame> frames() const;

private:
    mutable std::mutex m_lock;
    std::vector<Frame> m_frames;
};

// Renders RGB32, RGB24 or UYVY video by keeping copies. Before the delivery of sample number
// switchAt (0-based, counted at GetBuffer) its allocator puts switchTo on the sample, as a
// downstream filter does when it wants another format.
class SwitchingRenderer final : public ql::media::CBaseRenderer {
public:
    SwitchingRenderer(int switchAt, const ql::media::CMediaType& switchTo);
    HRESULT CheckMediaType(const ql::media::CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    std::vector<Frame> frames() const;
    IPin* InputPin() { return GetPin(0); }

private:
    class Pin;
    class TypeAllocator;
    mutable std::mutex m_lock;
    std::vector<Frame> m_frames;
};

// Runs the graph until completion (at most a few seconds); answers the completion code
// (EC_COMPLETE, EC_ERRORABORT...) and, for an abort, the HRESULT in *abortResult.
LONG runToEnd(IGraphBuilder* graph, HRESULT* abortResult = nullptr);

// A graph with source -> decoder -> Sample Grabber (whose partial type is outputSubtype), all
// connected directly. Answers the collector; null pointers on failure (with a gtest failure).
struct DecoderGraph {
    ql::ComPtr<IGraphBuilder> graph;
    ql::ComPtr<ISampleGrabber> grabber;
    ql::ComPtr<FrameCollector> collector;
    HRESULT connectResult = E_FAIL;
};
DecoderGraph buildDecoderGraph(IBaseFilter* source, IPin* sourcePin, IBaseFilter* decoder, const GUID& outputSubtype);

// First pin of the filter with that direction (one reference), or null.
ql::ComPtr<IPin> findPin(IBaseFilter* filter, PIN_DIRECTION direction);

} // namespace graphtest
