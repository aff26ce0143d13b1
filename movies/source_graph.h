#pragma once
// The private graphs of the movie library, built one way: a source for the file, its parser,
// and each chosen output through whatever decoders the graph builder inserts into either a
// Sample Grabber forced to a media type followed by a Null Renderer, or an audio renderer.
//
// Threads: built and cued on the caller's thread; the graph's streaming threads fill the
// grabbers and call the callbacks the caller sets on them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audiorenderer.h"
#include "platform/com/unknown.h"
#include "platform/media/graph.h"
#include "platform/media/mediatype.h"
#include "platform/media/samplegrabber.h"

// Where a graph's streams come from.
enum class GraphSource {
    AviSplitter,  // the file source and the AVI splitter (AVI, DV type 1)
    WaveParser,   // the file source and the WAVE parser
    ParserByType, // the file source; each output gets the parser its type asks for (AVI, WAVE, DV)
    FileOnly,     // the file source alone: the builder inserts whatever reaches the grabber
    qlVideo,      // the ".qlvideo" source filter
    AndorTIFF,    // the Andor TIFF source filter
};

// The source for a file by its name: ".qlvideo" and ".tif" have their own source filters, ".wav"
// the WAVE parser; anything else goes through the AVI splitter.
GraphSource GraphSourceOf(std::string_view path);

enum class GraphRenderer { Null, Audio };

struct SourceGraphPlan {
    GraphSource source = GraphSource::AviSplitter;
    // Outputs taken: those offering this major type (GUID_NULL: every output), in pin order.
    GUID major = GUID_NULL;
    // Accepted streams at the most; further outputs stay unconnected.
    int maxStreams = 1;
    // The grabber's forced types, tried in order until one connects. None: no grabber, the output
    // goes straight to the renderer.
    std::vector<ql::media::CMediaType> grabberTypes;
    bool bufferSamples = false;
    const char16_t* grabberName = u"Sample Grabber"; // each grabber's name in the graph
    GraphRenderer renderer = GraphRenderer::Null;
    // A stream that fails (or is refused) ends the walk; otherwise the walk goes on with the next.
    bool stopAtFailure = false;
};

struct GraphStream {
    ql::ComPtr<ISampleGrabber> grabber;                // null without grabber types
    int typeIndex = -1;                                // which grabber type connected
    ql::media::CMediaType connected;                   // the grabber's input type (empty without one)
    ql::ComPtr<IBaseFilter> renderer;
    ql::ComPtr<ql::audio::AudioRenderer> audio;        // the renderer, for GraphRenderer::Audio
};

struct SourceGraph {
    ql::ComPtr<IGraphBuilder> graph;
    std::vector<GraphStream> streams; // in the order of the outputs
};

// Looks at a connected stream before it counts: false refuses it (it stays connected, decoded into
// nothing, so that the graph still completes). The stream's grabber may be given its callback here.
// A stream that does not connect takes its grabber and renderer out of the graph again.
using GraphStreamCheck = std::function<bool(GraphStream&)>;

// Builds the graph for path. Fails (graph untouched in out) when the graph, the source or its
// parser cannot be had; streams that do not connect are left out, so the result may have none.
HRESULT openSourceGraph(const std::u16string& path, const SourceGraphPlan& plan, SourceGraph& out,
                        const GraphStreamCheck& check = {});
// The same for callers that keep only the graph (the check sees the streams).
HRESULT openSourceGraph(const std::u16string& path, const SourceGraphPlan& plan, ql::ComPtr<IGraphBuilder>& graph,
                        const GraphStreamCheck& check);

// A partial type for a grabber: major type, subtype and format type.
ql::media::CMediaType grabberType(const GUID& major, const GUID& subtype, const GUID& format);
// Every audio output of source, up to maxStreams, as PCM into a grabber and a Null Renderer.
SourceGraphPlan pcmGrabberPlan(GraphSource source, int maxStreams);

// Cues the graph's current position into its renderers (StopWhenReady) and waits until the graph has
// settled, at most `limit`. False when the cue fails or does not settle in time.
bool CueGraph(IGraphBuilder* graph, std::chrono::milliseconds limit);
// Moves to position (in the graph's time format) and cues it there.
bool CueGraphAt(IGraphBuilder* graph, int64_t position, std::chrono::milliseconds limit);

// Stops the graph, if there is one.
void StopGraph(IGraphBuilder* graph);
