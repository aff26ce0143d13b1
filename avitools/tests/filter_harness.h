#pragma once
// A bench for one filter of the export graphs: a source that pushes scripted samples of a given
// type, the filter under test, and a collector renderer that keeps a copy of every sample it
// gets; or a source filter under test straight into the collector. Graph runs are bounded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/media/filter.h"
#include "platform/media/graph.h"
#include "testsupport/scripted_source.h"

namespace filtertest {

using Scripted = qltest::ScriptedSample;
using qltest::ScriptedSource;

// What reached the collector.
struct Received {
    std::vector<uint8_t> bytes;
    bool hasTime = false;
    REFERENCE_TIME start = 0, end = 0;
    bool hasMediaTime = false;
    LONGLONG mediaStart = 0, mediaEnd = 0;
    bool discontinuity = false;
    bool sync = false;
};

class Collector final : public ql::media::CBaseRenderer {
public:
    Collector();
    HRESULT CheckMediaType(const ql::media::CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    std::vector<Received> samples() const;
    IPin* InputPin() { return GetPin(0); }
    // The type the input connected with.
    ql::media::CMediaType type() const;
    // Milliseconds each sample takes to render, so a test can act while a stream is under way.
    std::atomic<int> renderDelayMs{0};

private:
    mutable std::mutex m_lock;
    std::vector<Received> m_samples;
};

// A graph of [source ->] filter -> collector. With a type, a ScriptedSource of it feeds the
// filter's input; without one the filter is itself a source.
struct Bench {
    ql::ComPtr<IGraphBuilder> graph;
    ql::ComPtr<ScriptedSource> source;
    ql::ComPtr<Collector> collector;
    HRESULT connectInput = E_FAIL;  // source -> filter (S_OK for a source filter)
    HRESULT connectOutput = E_FAIL; // filter -> collector

    Bench(IBaseFilter* filter, const ql::media::CMediaType* type, std::vector<Scripted> samples = {});
    bool connected() const { return connectInput == S_OK && connectOutput == S_OK; }
    // Runs to completion (a few seconds at most) and stops; the completion code (EC_COMPLETE,
    // EC_ERRORABORT) and, for an abort, its HRESULT.
    LONG run(HRESULT* abortResult = nullptr);
};

// A video type with a VIDEOINFOHEADER of the given picture.
ql::media::CMediaType videoType(const GUID& subtype, int32_t width, int32_t height, uint16_t bits,
                                REFERENCE_TIME avgTimePerFrame = 400000, DWORD compression = 0);

} // namespace filtertest
