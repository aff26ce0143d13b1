/*
 * Builds filter graphs that read a movie file and connect its streams. openSourceGraph creates the
 * graph and a capture builder. addSource then adds the source, plus a fixed parser for AVI or WAV,
 * and returns the source's output pins. GraphWalk connects those outputs as the SourceGraphPlan
 * directs. Under ParserByType, an output whose type appears in kParsers gets that parser, and the
 * walk descends into the parser's outputs. Each accepted stream gets an optional sample grabber
 * and a renderer, and any out-of-memory result goes through ql::throwIfOutOfMemory. CueGraph,
 * CueGraphAt and StopGraph drive a graph that is already built.
 */
#include "movies/source_graph.h"

#include <thread>

#include "common/qlvideo_source.h"
#include "movies/andor_tiff_source.h"
#include "movies/file_kinds.h"

using ql::ComPtr;

namespace {

// Links a major/subtype pair to the class id of the parser to insert and the name it is given in
// the graph.
struct ParserOf {
    GUID major;
    GUID subtype;
    const CLSID* parser;
    const char16_t* name;
};

// The parsers that ParserByType puts behind an output offering one of these types.
const ParserOf kParsers[] = {
    {MEDIATYPE_Stream, MEDIASUBTYPE_Avi, &CLSID_AviSplitter, u"AVI Splitter"},
    {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, &CLSID_WAVEParser, u"Wave Parser"},
    {MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd, &CLSID_DVSplitter, u"DV Splitter"},
};

std::vector<ComPtr<IPin>> outputsOf(IEnumPins* pins)
{
    // Collected first: connecting a pin adds filters, which must not disturb the walk.
    std::vector<ComPtr<IPin>> found;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        // Enumeration ends on a null enumerator, on the end of the pins, or on an error.
        if (!pins || pins->Next(1, &pin, &fetched) != S_OK || fetched != 1)
            break;
        // adopt takes over the reference that Next returned; pins that are not outputs are
        // released at the end of the iteration.
        auto held = ComPtr<IPin>::adopt(pin);
        if (ql::media::PinDirection(held.get()) == PINDIR_OUTPUT)
            found.push_back(std::move(held));
    }
    return found;
}

std::vector<ComPtr<IPin>> outputsOf(IBaseFilter* filter)
{
    ComPtr<IEnumPins> pins;
    // A failure other than out-of-memory yields no outputs at all.
    if (FAILED(ql::throwIfOutOfMemory(filter->EnumPins(pins.put()))))
        return {};
    return outputsOf(pins.get());
}

// What an output is for: a parser of kParsers, one of the streams asked for, or neither.
enum class Use { Parser, Stream, None };

Use useOf(IPin* pin, const SourceGraphPlan& plan, const ParserOf** parser)
{
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(ql::throwIfOutOfMemory(pin->EnumMediaTypes(types.put()))))
        return Use::None;
    // The first type that says anything decides.
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        // Running out of types without a decision makes the output unused.
        if (types->Next(1, &type, &fetched) != S_OK || fetched != 1)
            return Use::None;
        const GUID major = type->majortype, sub = type->subtype;
        // Only the GUIDs are needed, so the type is freed before the comparisons.
        DeleteMediaType(type);
        // Parser types are checked before plan.major, so a type listed in kParsers always goes to
        // its parser.
        for (const ParserOf& p : kParsers)
            if (major == p.major && sub == p.subtype) {
                *parser = &p;
                return Use::Parser;
            }
        if (major == plan.major)
            return Use::Stream;
    }
}

class GraphWalk {
public:
    GraphWalk(const SourceGraphPlan& plan, const GraphStreamCheck& check, IGraphBuilder* graph,
              ICaptureGraphBuilder2* builder, std::vector<GraphStream>& streams)
        : m_plan(plan), m_check(check), m_graph(graph), m_builder(builder), m_streams(streams)
    {
    }

    // Connects the outputs; false once the walk is to end.
    bool walk(const std::vector<ComPtr<IPin>>& outputs)
    {
        for (const ComPtr<IPin>& pin : outputs) {
            // The cap applies across nested walks, because m_streams is shared. Example: with
            // maxStreams 32, reaching the 33rd output ends the walk with false, and that result
            // passes up through addParser.
            if (int(m_streams.size()) >= m_plan.maxStreams)
                return false;
            // Without stopAtFailure, a failed output is skipped and the walk continues.
            if (!walkPin(pin.get()) && m_plan.stopAtFailure)
                return false;
        }
        return true;
    }

private:
    // False for an output that failed (a parser or a stream).
    bool walkPin(IPin* pin)
    {
        if (m_plan.source == GraphSource::ParserByType) {
            const ParserOf* parser = nullptr;
            switch (useOf(pin, m_plan, &parser)) {
            case Use::None:
                return true;
            case Use::Parser:
                return addParser(pin, *parser);
            case Use::Stream:
                break;
            }
        } else if (!(m_plan.major == GUID_NULL) && !ql::media::PinHasMajorType(pin, &m_plan.major)) {
            return true;
        }
        return addStream(pin);
    }

    bool addParser(IPin* pin, const ParserOf& parser)
    {
        ComPtr<IBaseFilter> filter;
        // The builder connects the pin to the new parser, and the walk then continues into the
        // parser's outputs; a failed nested walk counts as a failure of the parser.
        if (FAILED(must(ql::media::CreateMediaObject(*parser.parser, filter.put()))) ||
            FAILED(must(m_graph->AddFilter(filter.get(), parser.name))) ||
            FAILED(must(m_builder->RenderStream(nullptr, nullptr, pin, nullptr, filter.get()))))
            return false;
        return walk(outputsOf(filter.get()));
    }

    bool addStream(IPin* pin)
    {
        GraphStream stream;
        ComPtr<IBaseFilter> grabberFilter;
        if (!connect(pin, stream, grabberFilter)) {
            // A failed attempt of the builder takes its own filters back; these are ours.
            if (grabberFilter)
                m_graph->RemoveFilter(grabberFilter.get());
            if (stream.renderer)
                m_graph->RemoveFilter(stream.renderer.get());
            return false;
        }
        // A refused stream stays connected: it still plays to its end, so the graph completes.
        if (m_check && !m_check(stream))
            return false;
        m_streams.push_back(std::move(stream));
        return true;
    }

    bool connect(IPin* pin, GraphStream& stream, ComPtr<IBaseFilter>& grabberFilter)
    {
        // A grabber is inserted only when the plan lists grabber types.
        if (!m_plan.grabberTypes.empty()) {
            ComPtr<IBaseFilter> made;
            if (FAILED(must(ql::media::CreateMediaObject(CLSID_SampleGrabber, made.put()))) ||
                FAILED(made.as(&stream.grabber)) || FAILED(must(m_graph->AddFilter(made.get(), m_plan.grabberName))))
                return false;
            grabberFilter = std::move(made);
            // SetOneShot(FALSE) keeps samples flowing after the first one; buffering follows the
            // plan.
            stream.grabber->SetOneShot(FALSE);
            stream.grabber->SetBufferSamples(m_plan.bufferSamples ? TRUE : FALSE);
            // The types are tried in order until one connects, which relies on typeIndex starting
            // negative. Example: with types {A, B}, if A fails and B connects, typeIndex becomes
            // 1.
            for (size_t i = 0; i < m_plan.grabberTypes.size() && stream.typeIndex < 0; ++i) {
                stream.grabber->SetMediaType(&m_plan.grabberTypes[i]);
                // Inserts whatever decoder and colour converter the system offers.
                if (SUCCEEDED(must(m_builder->RenderStream(nullptr, nullptr, pin, nullptr, grabberFilter.get()))))
                    stream.typeIndex = int(i);
            }
            if (stream.typeIndex < 0)
                return false;
            // The connected type may own a format block, which FreeMediaType releases once the
            // type is stored in the stream.
            AM_MEDIA_TYPE connected{};
            if (FAILED(must(stream.grabber->GetConnectedMediaType(&connected))))
                return false;
            stream.connected = connected;
            FreeMediaType(connected);
        }

        if (m_plan.renderer == GraphRenderer::Audio) {
            HRESULT made = S_OK;
            // The renderer's constructor reports failure through made; on failure the half-made
            // renderer is dropped.
            stream.audio = ComPtr<ql::audio::AudioRenderer>::adopt(new ql::audio::AudioRenderer(&made));
            if (FAILED(must(made))) {
                stream.audio.reset();
                return false;
            }
            // The same renderer object is also the filter that is added to the graph.
            stream.renderer = ComPtr<IBaseFilter>(stream.audio.get());
        } else if (FAILED(must(ql::media::CreateMediaObject(CLSID_NullRenderer, stream.renderer.put())))) {
            return false;
        }
        if (FAILED(must(m_graph->AddFilter(stream.renderer.get(), m_plan.renderer == GraphRenderer::Audio ? u"Audio Renderer" : u"Null Renderer")))) {
            stream.renderer.reset();
            return false;
        }
        // The stream is rendered from the grabber when there is one, and otherwise directly from
        // the source pin.
        IUnknown* from = grabberFilter ? static_cast<IUnknown*>(grabberFilter.get()) : static_cast<IUnknown*>(pin);
        return SUCCEEDED(must(m_builder->RenderStream(nullptr, nullptr, from, nullptr, stream.renderer.get())));
    }

    // A stream or parser that fails for want of memory fails the whole graph: dropping it as one
    // that does not fit would open the movie without it.
    static HRESULT must(HRESULT hr) { return ql::throwIfOutOfMemory(hr); }

    const SourceGraphPlan& m_plan;
    const GraphStreamCheck& m_check;
    IGraphBuilder* m_graph;
    ICaptureGraphBuilder2* m_builder;
    std::vector<GraphStream>& m_streams;
};

// The outputs the streams are taken from: the parser's, or the source's own.
HRESULT addSource(const std::u16string& path, GraphSource source, IGraphBuilder* graph, ICaptureGraphBuilder2* builder,
                  std::vector<ComPtr<IPin>>& outputs)
{
    // These two sources are added by their own functions, which return a pin enumerator that is
    // adopted here.
    if (source == GraphSource::qlVideo || source == GraphSource::AndorTIFF) {
        auto pins = ComPtr<IEnumPins>::adopt(source == GraphSource::qlVideo ? AddqlVideoSource(path.c_str(), graph)
                                                                            : AddAndorTIFFSource(path.c_str(), graph));
        if (!pins)
            return E_FAIL;
        outputs = outputsOf(pins.get());
        return S_OK;
    }
    ComPtr<IBaseFilter> file;
    HRESULT hr = graph->AddSourceFilter(path.c_str(), path.c_str(), file.put());
    if (FAILED(hr))
        return hr;
    // FileOnly and ParserByType take the file source's outputs directly; ParserByType adds its
    // parsers later, during the walk.
    if (source == GraphSource::FileOnly || source == GraphSource::ParserByType) {
        outputs = outputsOf(file.get());
        return S_OK;
    }
    // Every remaining source is given the AVI Splitter if it is AviSplitter, and the Wave Parser
    // otherwise.
    const bool avi = source == GraphSource::AviSplitter;
    ComPtr<IBaseFilter> parser;
    hr = ql::media::CreateMediaObject(avi ? CLSID_AviSplitter : CLSID_WAVEParser, parser.put());
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(parser.get(), avi ? u"AVI Splitter" : u"Wave Parser");
    if (SUCCEEDED(hr))
        hr = builder->RenderStream(nullptr, nullptr, file.get(), nullptr, parser.get());
    if (SUCCEEDED(hr))
        outputs = outputsOf(parser.get());
    // On failure outputs stays empty and the error is returned.
    return hr;
}

} // namespace

// Plans audio streams that are grabbed as PCM with a WAVEFORMATEX format; the renderer keeps the
// plan's default.
SourceGraphPlan pcmGrabberPlan(GraphSource source, int maxStreams)
{
    SourceGraphPlan plan;
    plan.source = source;
    plan.major = MEDIATYPE_Audio;
    plan.maxStreams = maxStreams;
    plan.grabberTypes = {grabberType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx)};
    return plan;
}

// The extension decides the source, and anything not matched is read as AVI.
GraphSource GraphSourceOf(std::string_view path)
{
    if (MatchesExtension(path, ".qlvideo"))
        return GraphSource::qlVideo;
    if (MatchesExtension(path, ".tif"))
        return GraphSource::AndorTIFF;
    if (MatchesExtension(path, ".wav"))
        return GraphSource::WaveParser;
    return GraphSource::AviSplitter;
}

HRESULT openSourceGraph(const std::u16string& path, const SourceGraphPlan& plan, SourceGraph& out,
                        const GraphStreamCheck& check)
{
    if (path.empty())
        return E_INVALIDARG;
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    HRESULT hr = ql::media::CreateFilterGraph(graph.put());
    if (SUCCEEDED(hr))
        hr = ql::media::CreateCaptureGraphBuilder(builder.put());
    if (SUCCEEDED(hr))
        hr = builder->SetFiltergraph(graph.get());
    std::vector<ComPtr<IPin>> outputs;
    if (SUCCEEDED(hr))
        hr = addSource(path, plan.source, graph.get(), builder.get(), outputs);
    if (FAILED(hr))
        return hr;
    std::vector<GraphStream> streams;
    // The walk's result is not checked, so a graph with some streams or none still returns S_OK;
    // callers see how many connected through out.streams.
    GraphWalk(plan, check, graph.get(), builder.get(), streams).walk(outputs);
    out.graph = std::move(graph);
    out.streams = std::move(streams);
    return S_OK;
}

// This overload keeps only the graph and drops the stream list.
HRESULT openSourceGraph(const std::u16string& path, const SourceGraphPlan& plan, ComPtr<IGraphBuilder>& graph,
                        const GraphStreamCheck& check)
{
    SourceGraph built;
    const HRESULT hr = openSourceGraph(path, plan, built, check);
    if (SUCCEEDED(hr))
        graph = std::move(built.graph);
    return hr;
}

ql::media::CMediaType grabberType(const GUID& major, const GUID& subtype, const GUID& format)
{
    ql::media::CMediaType type(&major);
    type.SetSubtype(&subtype);
    type.SetFormatType(&format);
    return type;
}

bool CueGraph(IGraphBuilder* graph, std::chrono::milliseconds limit)
{
    ComPtr<IMediaControl> control;
    // StopWhenReady lets the filters cue their data and then come to rest stopped.
    if (!graph || FAILED(ComPtr<IGraphBuilder>(graph).as(&control)) || FAILED(control->StopWhenReady()))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    OAFilterState state = State_Running;
    for (;;) {
        // Each GetState waits up to 100 ms. VFW_S_STATE_INTERMEDIATE means the transition is still
        // under way; any other result ends the loop with its success or failure. With a limit of
        // 0, one intermediate answer returns false.
        const HRESULT hr = control->GetState(100, &state);
        if (hr != VFW_S_STATE_INTERMEDIATE)
            return SUCCEEDED(hr);
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CueGraphAt(IGraphBuilder* graph, int64_t position, std::chrono::milliseconds limit)
{
    ComPtr<IMediaSeeking> seeking;
    if (!graph || FAILED(ComPtr<IGraphBuilder>(graph).as(&seeking)))
        return false;
    // The position is in 100-ns units, as the seeking interface expects.
    LONGLONG at = position;
    if (FAILED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
        return false;
    return CueGraph(graph, limit);
}

void StopGraph(IGraphBuilder* graph)
{
    ComPtr<IMediaControl> control;
    // A null graph, or one without IMediaControl, is left alone.
    if (graph && SUCCEEDED(ComPtr<IGraphBuilder>(graph).as(&control)))
        control->Stop();
}
