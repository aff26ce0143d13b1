/*
 * Graph-walking helpers for the filter graph and the capture graph builder: listing a filter's
 * pins, finding the filters connected to them, ordering filters downstream first, recognising
 * renderers, collecting the seeking interfaces upstream of the sinks, and connecting pins through
 * registered filters. The pin and type enumerations are capped, so a broken enumerator cannot loop
 * for ever. filterPins underlies every walk. intelligentConnect ranks the registered filters with
 * pinTypes and matchQuality, adds one with addRegistered, connects its first free input, then
 * calls itself on the new filter's outputs with one less level of depth.
 */
#include <algorithm>
#include <new>
#include <set>

#include "platform/media/graph_internal.h"
#include "platform/text/encoding.h"

namespace ql::media {

// QueryPinInfo hands the caller a reference in pFilter, so that reference passes straight to our
// caller; a null pin or a failed query gives null.
IBaseFilter* PinFilter(IPin* pin)
{
    if (!pin)
        return nullptr;
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    return info.pFilter;
}

// The result of QueryDirection is not checked, so a pin that fails without writing d counts as an
// input.
PIN_DIRECTION PinDirection(IPin* pin)
{
    PIN_DIRECTION d = PINDIR_INPUT;
    if (pin)
        pin->QueryDirection(&d);
    return d;
}

namespace {

// The pin's enumerated types (a bounded number; a broken enumerator cannot loop for ever).
std::vector<CMediaType> pinTypes(IPin* pin)
{
    // A fetch that is not exactly one type with S_OK ends the list; the normal end (S_FALSE), an
    // error and an out-of-sync enumerator all stop the list this way.
    constexpr size_t kMaxTypes = 64;
    std::vector<CMediaType> types;
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(throwIfOutOfMemory(pin->EnumMediaTypes(e.put()))) || !e)
        return types;
    while (types.size() < kMaxTypes) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &mt, &fetched) != S_OK || fetched != 1 || !mt)
            break;
        const OwnedMediaType owned(mt);
        types.emplace_back(*mt);
    }
    return types;
}

// GUID_NULL in a registration is a wildcard: a registration with major M and a null subtype
// matches every offered type whose major type is M.
bool typeMatches(const MediaPinType& registered, const CMediaType& offered)
{
    if (!(registered.major == GUID_NULL) && !(registered.major == offered.majortype))
        return false;
    return registered.subtype == GUID_NULL || registered.subtype == offered.subtype;
}

// 2: a registered type names the offered subtype exactly; 1: matches by wildcard; 0: no match.
int matchQuality(const std::vector<MediaPinType>& registered, const std::vector<CMediaType>& offered)
{
    int best = 0;
    // This is the best pair over all combinations: registrations {M, null} and {M, S} against an
    // offered {M, S} give 2.
    for (const auto& r : registered)
        for (const auto& o : offered)
            if (typeMatches(r, o))
                best = std::max(best, r.subtype == GUID_NULL ? 1 : 2);
    return best;
}

// Creates the filter from its clsid and adds it under its name converted to UTF-16; an empty name
// lets the graph choose one. If adding fails, out is left untouched and the new filter is released
// here.
HRESULT addRegistered(IGraphBuilder* graph, const FilterRegistration& r, ComPtr<IBaseFilter>* out)
{
    ComPtr<IBaseFilter> filter;
    HRESULT hr = CreateMediaObject(r.clsid, nullptr, IBaseFilter::iid, filter.putVoid());
    if (FAILED(hr))
        return hr;
    const std::u16string name = utf8ToUtf16(r.name);
    hr = graph->AddFilter(filter.get(), name.empty() ? nullptr : name.c_str());
    if (FAILED(hr))
        return hr;
    *out = std::move(filter);
    return S_OK;
}

// Any pin whose ConnectedTo fails is taken as free.
ComPtr<IPin> firstUnconnected(IBaseFilter* filter, PIN_DIRECTION direction)
{
    for (auto& pin : filterPins(filter, direction)) {
        ComPtr<IPin> other;
        if (FAILED(pin->ConnectedTo(other.put())))
            return pin;
    }
    return {};
}

} // namespace

bool PinHasMajorType(IPin* pin, const GUID* major)
{
    if (!pin)
        return false;
    // A null or GUID_NULL major type accepts any pin without enumerating its types.
    if (!major || *major == GUID_NULL)
        return true;
    for (const auto& t : pinTypes(pin))
        if (t.majortype == *major)
            return true;
    // A connected pin that enumerates nothing still has its connection's type.
    AM_MEDIA_TYPE mt{};
    // This fallback is only reached when no enumerated type matched.
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        const bool same = mt.majortype == *major;
        FreeMediaType(mt);
        return same;
    }
    return false;
}

std::vector<ComPtr<IPin>> filterPins(IBaseFilter* filter)
{
    constexpr size_t kMaxPins = 1024;
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    // A list with pins left out would pass for the whole one (and misorder a graph's stop).
    if (!filter || FAILED(throwIfOutOfMemory(filter->EnumPins(e.put()))) || !e)
        return pins;
    // The loop stops at 1024 pins, or at the first fetch that is not a single pin with S_OK.
    while (pins.size() < kMaxPins) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &pin, &fetched) != S_OK || fetched != 1 || !pin)
            break;
        // adopt takes over the reference that Next gave, so no extra reference is held.
        pins.push_back(ComPtr<IPin>::adopt(pin));
    }
    return pins;
}

// Pins that cannot report their direction land in the input list (see PinDirection).
std::vector<ComPtr<IPin>> filterPins(IBaseFilter* filter, PIN_DIRECTION direction)
{
    std::vector<ComPtr<IPin>> pins;
    for (auto& pin : filterPins(filter))
        if (PinDirection(pin.get()) == direction)
            pins.push_back(pin);
    return pins;
}

// There is one entry per connected pin, so a filter reached through two pins appears twice. Each
// entry owns the reference that PinFilter returned.
std::vector<ComPtr<IBaseFilter>> neighbours(IBaseFilter* filter, PIN_DIRECTION direction)
{
    std::vector<ComPtr<IBaseFilter>> list;
    for (auto& pin : filterPins(filter, direction)) {
        ComPtr<IPin> other;
        if (SUCCEEDED(pin->ConnectedTo(other.put())) && other)
            if (IBaseFilter* f = PinFilter(other.get()))
                list.push_back(ComPtr<IBaseFilter>::adopt(f));
    }
    return list;
}

// Each pass places every filter whose downstream neighbours within the list are all placed;
// neighbours outside the list are ignored. For the list [source, transform, renderer]: pass 1
// places renderer, pass 2 places transform, pass 3 places source.
std::vector<ComPtr<IBaseFilter>> downstreamFirst(const std::vector<ComPtr<IBaseFilter>>& filters)
{
    std::vector<ComPtr<IBaseFilter>> ordered;
    std::vector<ComPtr<IBaseFilter>> left = filters;
    std::set<IBaseFilter*> placed;
    while (!left.empty()) {
        bool progress = false;
        for (auto it = left.begin(); it != left.end();) {
            bool ready = true;
            for (auto& down : neighbours(it->get(), PINDIR_OUTPUT)) {
                const bool inGraph = std::any_of(filters.begin(), filters.end(),
                                                 [&](const ComPtr<IBaseFilter>& f) { return f.get() == down.get(); });
                if (inGraph && !placed.count(down.get()))
                    ready = false;
            }
            if (ready) {
                placed.insert(it->get());
                ordered.push_back(*it);
                it = left.erase(it);
                progress = true;
            } else {
                ++it;
            }
        }
        if (!progress) {
            // A cycle cannot be ordered; take the rest as they stand.
            ordered.insert(ordered.end(), left.begin(), left.end());
            break;
        }
    }
    return ordered;
}

// A filter without a connected input is never a renderer. When the filter answers
// IAMFilterMiscFlags, the renderer flag alone decides, whatever its outputs; otherwise, having no
// output pins makes it a renderer.
bool isRenderer(IBaseFilter* filter)
{
    bool connectedInput = false;
    bool outputs = false;
    for (auto& pin : filterPins(filter)) {
        if (PinDirection(pin.get()) == PINDIR_OUTPUT) {
            outputs = true;
        } else {
            ComPtr<IPin> other;
            connectedInput = connectedInput || SUCCEEDED(pin->ConnectedTo(other.put()));
        }
    }
    if (!connectedInput)
        return false;
    ComPtr<IAMFilterMiscFlags> flags;
    if (SUCCEEDED(ComPtr<IBaseFilter>(filter).as(&flags)))
        return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
    return !outputs;
}

namespace {

// Upstream from filter: per connected input, the output pin (or its source filter) that seeks;
// through filters that do not. seen and visited are shared by every walk of one search.
void walkUpstream(IBaseFilter* filter, std::vector<Seeker>& seekers, std::set<IUnknown*>& seen,
                  std::set<IBaseFilter*>& visited)
{
    // Duplicates are judged by the IUnknown identity, so the same seeking object reached by two
    // paths is added once, with the owner found first.
    auto addSeeker = [&](ComPtr<IMediaSeeking> s, IBaseFilter* owner) {
        ComPtr<IUnknown> identity;
        s.as(&identity);
        if (seen.insert(identity.get()).second)
            seekers.push_back({std::move(s), owner});
    };
    // The shared visited set keeps a filter reached by two paths (a diamond, or a cycle) from
    // being walked twice.
    if (!visited.insert(filter).second)
        return;
    for (auto& input : filterPins(filter, PINDIR_INPUT)) {
        ComPtr<IPin> output;
        if (FAILED(input->ConnectedTo(output.put())) || !output)
            continue;
        auto up = ComPtr<IBaseFilter>::adopt(PinFilter(output.get()));
        if (!up)
            continue;
        ComPtr<IMediaSeeking> s;
        // The output pin's own seeking interface wins; a source filter with no input pins may
        // answer for itself; any other filter is walked through.
        if (SUCCEEDED(output.as(&s))) {
            addSeeker(std::move(s), up.get());
            continue;
        }
        if (filterPins(up.get(), PINDIR_INPUT).empty() && SUCCEEDED(up.as(&s))) {
            addSeeker(std::move(s), up.get());
            continue;
        }
        walkUpstream(up.get(), seekers, seen, visited);
    }
}

} // namespace

// The sinks are the filters with no connected output. Seekers come out in the order of filters,
// then pins, and a seeker shared by several sinks is listed once.
std::vector<Seeker> findSeekers(const std::vector<ComPtr<IBaseFilter>>& filters)
{
    std::vector<Seeker> seekers;
    std::set<IUnknown*> seen;
    std::set<IBaseFilter*> visited;
    for (auto& f : filters) {
        bool connectedOutput = false;
        for (auto& pin : filterPins(f.get(), PINDIR_OUTPUT)) {
            ComPtr<IPin> other;
            connectedOutput = connectedOutput || SUCCEEDED(pin->ConnectedTo(other.put()));
        }
        if (!connectedOutput)
            walkUpstream(f.get(), seekers, seen, visited);
    }
    return seekers;
}

std::vector<Seeker> seekersUpstreamOf(IBaseFilter* filter)
{
    std::vector<Seeker> seekers;
    std::set<IUnknown*> seen;
    std::set<IBaseFilter*> visited;
    if (filter)
        walkUpstream(filter, seekers, seen, visited);
    return seekers;
}

// A connected output fails at once. With a target input, the direct connection is tried first;
// only out of memory stops there, and any other failure falls through to the search through
// registered filters.
HRESULT intelligentConnect(IGraphBuilder* graph, IPin* output, IPin* input, int depth)
{
    ComPtr<IPin> already;
    if (SUCCEEDED(output->ConnectedTo(already.put())))
        return VFW_E_ALREADY_CONNECTED;
    if (input) {
        HRESULT hr = graph->ConnectDirect(output, input, nullptr);
        if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY)
            return hr;
    }
    const std::vector<CMediaType> offered = pinTypes(output);
    std::vector<FilterRegistration> all = registeredFilters();

    // Candidates: renderers when rendering, transforms while depth is left.
    struct Candidate {
        const FilterRegistration* reg;
        int quality;
        size_t order;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < all.size(); ++i) {
        const FilterRegistration& r = all[i];
        // Registrations at or below MERIT_DO_NOT_USE, or with no input types, are skipped.
        // Renderers (no output types) are only candidates when input is null; transforms only
        // while depth is above zero.
        if (r.merit <= MERIT_DO_NOT_USE || r.inputs.empty())
            continue;
        const bool renderer = r.outputs.empty();
        if (renderer ? input != nullptr : depth <= 0)
            continue;
        if (const int q = matchQuality(r.inputs, offered))
            candidates.push_back({&r, q, i});
    }
    // The sort is stable, so ties keep registry order. When rendering, a renderer of low merit is
    // tried before a transform of high merit.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Renderers first: rendering prefers the short way; then merit, then exact subtypes.
        const bool ra = a.reg->outputs.empty(), rb = b.reg->outputs.empty();
        if (ra != rb)
            return ra;
        if (a.reg->merit != b.reg->merit)
            return a.reg->merit > b.reg->merit;
        return a.quality > b.quality;
    });

    // Out of memory ends the search: another candidate would only hide it.
    for (const Candidate& c : candidates) {
        ComPtr<IBaseFilter> filter;
        HRESULT hr = addRegistered(graph, *c.reg, &filter);
        if (hr == E_OUTOFMEMORY)
            return hr;
        if (FAILED(hr))
            continue;
        ComPtr<IPin> in = firstUnconnected(filter.get(), PINDIR_INPUT);
        hr = in ? graph->ConnectDirect(output, in.get(), nullptr) : VFW_E_CANNOT_CONNECT;
        if (SUCCEEDED(hr)) {
            if (c.reg->outputs.empty())
                return S_OK; // a renderer: done
            // Pins of a splitter may appear only once its input is connected.
            for (auto& out : filterPins(filter.get(), PINDIR_OUTPUT)) {
                ComPtr<IPin> other;
                if (SUCCEEDED(out->ConnectedTo(other.put())))
                    continue;
                hr = intelligentConnect(graph, out.get(), input, depth - 1);
                if (SUCCEEDED(hr))
                    return S_OK;
                if (hr == E_OUTOFMEMORY)
                    break;
            }
        }
        // A failed candidate is removed, which also disconnects it; filters a deeper call added
        // were already removed by that call when it failed.
        graph->RemoveFilter(filter.get());
        if (hr == E_OUTOFMEMORY)
            return hr;
    }
    // Without an input this is a failed render, so the code reports VFW_E_CANNOT_RENDER rather
    // than VFW_E_CANNOT_CONNECT.
    return input ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
}

} // namespace ql::media
