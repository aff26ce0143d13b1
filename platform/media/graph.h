#pragma once
// The filter graph manager and the capture graph builder.
//
// The graph (CLSID_FilterGraph) answers IGraphBuilder (IFilterGraph), IMediaControl,
// IMediaEvent, IMediaSeeking, IMediaFilter and IMediaEventSink (for its filters). It holds a
// reference on each filter it contains; releasing the graph stops it, disconnects and removes
// every filter.
//
// State changes go to the filters downstream first (renderers, then towards the sources), so a
// filter is ready before samples reach it. Pause from Stopped resets completion: EC_COMPLETE is
// queued once every renderer (IAMFilterMiscFlags IS_RENDERER with a connected input) reported
// its end of stream; EC_ERRORABORT and EC_USERABORT are queued as they come and also complete
// WaitForCompletion. Other events pass through. There is no reference clock unless one is set
// with IMediaFilter::SetSyncSource: the graph runs as fast as its filters allow.
//
// Seeking goes to the filters that seek: walking upstream from each filter without connected
// outputs, the first output pin (or its source filter) that answers IMediaSeeking on each path.
// SetPositions goes to one such pin per filter (its positions are the filter's; preferably a pin
// using the graph's time format); SetTimeFormat and SetRate go to all of them. Values in a time
// format that a pin does not use are converted through media time by a pin that does. Getters
// answer from the first pin that uses the graph's format, but for the current position of a graph
// that runs (or paused after running): how far the stream got, by the renderers' IRendererPosition
// (the slowest one that has not ended; the stop position once all ended). A seek while running pauses the graph
// around it; any seek restarts completion.
//
// StopWhenReady after an absolute seek in frames, when every renderer steps (IRendererStep)
// and holds its cued sample, leaves the filters paused on that frame while the graph answers
// Stopped ("parked"). An absolute seek to the next frame followed by StopWhenReady then steps
// the renderers instead of seeking the sources again (no flush, no restart of their threads);
// the filters upstream run on meanwhile. Any other call first ends the park with the stop it
// deferred and positions the sources on the frame shown, so it sees the graph as a plain
// StopWhenReady leaves it; a step that brings no sample to every renderer (an end of stream, a
// failure), or one from a cue that stands for the next frame too, is done as an ordinary seek
// instead. While it steps, one filter in the line of
// pass-through filters before each renderer may read ahead (IStepFeeder): the one farthest
// upstream that can, so that the work after it (a conversion, say) runs on the stepping thread.
//
// Threads: the graph's members are called from application threads (serialised by the graph
// lock); filters report events from any thread through IMediaEventSink, which never takes the
// graph lock.
#include <new>
#include <vector>

#include "platform/media/interfaces.h"
#include "platform/media/systemfilters.h"

namespace ql::media {

QLP_API HRESULT CreateFilterGraph(IGraphBuilder** out);
QLP_API HRESULT CreateCaptureGraphBuilder(ICaptureGraphBuilder2** out);

// The filter a pin belongs to (one reference), or null.
QLP_API IBaseFilter* PinFilter(IPin* pin);
// The pin's direction, or PINDIR_INPUT when it cannot say.
QLP_API PIN_DIRECTION PinDirection(IPin* pin);
// Every pin of a filter, in enumeration order. Throws bad_alloc when the filter has no memory to
// enumerate them.
QLP_API std::vector<ComPtr<IPin>> filterPins(IBaseFilter* filter);
// The filter's pins of one direction.
QLP_API std::vector<ComPtr<IPin>> filterPins(IBaseFilter* filter, PIN_DIRECTION direction);
// True when one of the pin's enumerated types has this major type (any when major is null).
QLP_API bool PinHasMajorType(IPin* pin, const GUID* major);

// Makes a file source Filter(path, &hr) and adds it to graph under the path as its name; answers
// its pin enumerator (the caller releases it; the graph holds the filter), or null when the file
// does not load or the graph refuses the filter.
template <class Filter>
IEnumPins* addFileSource(const OLECHAR* path, IGraphBuilder* graph)
{
    if (!path || !graph)
        return nullptr;
    HRESULT hr = S_OK;
    // Ours until the graph holds it, also when adding it runs out of memory.
    const auto filter = ComPtr<Filter>::adopt(new (std::nothrow) Filter(path, &hr));
    if (!filter)
        return nullptr;
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(filter.get(), path);
    if (SUCCEEDED(hr))
        hr = filter->EnumPins(&pins);
    return SUCCEEDED(hr) ? pins : nullptr;
}

} // namespace ql::media
