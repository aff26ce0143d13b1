#pragma once
// Graph walking shared by the filter graph and the capture graph builder.
#include <vector>

#include "platform/media/graph.h"

namespace ql::media {

// Filters on the other side of the filter's connected pins of that direction.
std::vector<ComPtr<IBaseFilter>> neighbours(IBaseFilter* filter, PIN_DIRECTION direction);
// The filters ordered so that every filter comes before those upstream of it.
std::vector<ComPtr<IBaseFilter>> downstreamFirst(const std::vector<ComPtr<IBaseFilter>>& filters);
// A filter whose end of stream the graph waits for: a connected input and either the renderer
// flag or no output pin at all.
bool isRenderer(IBaseFilter* filter);
// The seeking interfaces reached upstream from the graph's sinks (see graph.h), in order, each
// with the filter it belongs to.
struct Seeker {
    ComPtr<IMediaSeeking> seeking;
    IBaseFilter* owner; // identity only; the graph holds the filter
};
std::vector<Seeker> findSeekers(const std::vector<ComPtr<IBaseFilter>>& filters);
// The same walk from one filter's connected inputs (a filter that answers seeking for what
// feeds it).
std::vector<Seeker> seekersUpstreamOf(IBaseFilter* filter);
// Connects output to input (or to a registered renderer when input is null), directly or through
// up to depth registered transforms that are added to graph; what was added for a failed attempt
// is removed again.
HRESULT intelligentConnect(IGraphBuilder* graph, IPin* output, IPin* input, int depth);
constexpr int kMaxIntermediateFilters = 4;

} // namespace ql::media
