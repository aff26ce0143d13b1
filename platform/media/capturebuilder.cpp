// The capture graph builder: rendering streams through intermediate and sink filters, searching
// a graph for interfaces and pins, and the AVI file output.
#include <algorithm>
#include <deque>
#include <set>

#include "platform/media/corefilters_internal.h"
#include "platform/media/graph_internal.h"

namespace ql::media {

namespace {

// ConnectedTo succeeds only for a connected pin. The peer reference it returns is released when
// other goes out of scope.
bool isConnected(IPin* pin)
{
    ComPtr<IPin> other;
    return SUCCEEDED(pin->ConnectedTo(other.put()));
}

class CaptureGraphBuilder final : public ComObject<ICaptureGraphBuilder2> {
public:
    HRESULT SetFiltergraph(IGraphBuilder* graph) override
    {
        if (!graph)
            return E_POINTER;
        // A graph can be given only once, and only before any call that creates one through
        // ensureGraph.
        if (m_graph)
            return E_UNEXPECTED;
        m_graph = ComPtr<IGraphBuilder>(graph);
        return S_OK;
    }

    HRESULT GetFiltergraph(IGraphBuilder** graph) override
    {
        if (!graph)
            return E_POINTER;
        // Asking for the graph creates one when none is set, after which SetFiltergraph answers
        // E_UNEXPECTED.
        HRESULT hr = ensureGraph();
        if (FAILED(hr))
            return hr;
        *graph = m_graph.get();
        (*graph)->AddRef();
        return S_OK;
    }

    HRESULT SetOutputFileName(const GUID* type, const OLECHAR* file, IBaseFilter** mux, IFileSinkFilter** sink) override
    {
        if (!type || !file)
            return E_POINTER;
        // The out parameters are cleared first, so on any failure the caller finds nulls.
        if (mux)
            *mux = nullptr;
        if (sink)
            *sink = nullptr;
        if (!(*type == MEDIASUBTYPE_Avi))
            return E_INVALIDARG;
        HRESULT hr = ensureGraph();
        if (FAILED(hr))
            return hr;
        ComPtr<IBaseFilter> muxer, writer;
        ComPtr<IFileSinkFilter> fileSink;
        // Each step runs only if the one before it succeeded, and the first failure returns before
        // anything is added to the graph.
        hr = CreateMediaObject(CLSID_AviDest, nullptr, IBaseFilter::iid, muxer.putVoid());
        if (SUCCEEDED(hr))
            hr = CreateMediaObject(CLSID_FileWriter, nullptr, IBaseFilter::iid, writer.putVoid());
        if (SUCCEEDED(hr))
            hr = writer.as(&fileSink);
        if (SUCCEEDED(hr))
            hr = fileSink->SetFileName(file, nullptr);
        if (FAILED(hr))
            return hr;
        hr = m_graph->AddFilter(muxer.get(), u"AVI Mux");
        if (FAILED(hr))
            return hr;
        hr = m_graph->AddFilter(writer.get(), u"File writer");
        if (FAILED(hr)) {
            // Whatever this call added is removed on failure, leaving the graph as it was before
            // the call.
            m_graph->RemoveFilter(muxer.get());
            return hr;
        }
        auto out = filterPins(muxer.get(), PINDIR_OUTPUT);
        auto in = filterPins(writer.get(), PINDIR_INPUT);
        // Only the first output of the mux and the first input of the writer are used. A filter
        // without such a pin counts as a failed connection.
        hr = out.empty() || in.empty() ? VFW_E_CANNOT_CONNECT
                                       : m_graph->ConnectDirect(out.front().get(), in.front().get(), nullptr);
        if (FAILED(hr)) {
            m_graph->RemoveFilter(writer.get());
            m_graph->RemoveFilter(muxer.get());
            return hr;
        }
        // Each pointer the caller asked for receives the reference held by the local ComPtr. A
        // pointer not asked for is released with the ComPtr.
        if (mux)
            *mux = muxer.detach();
        if (sink)
            *sink = fileSink.detach();
        return S_OK;
    }

    HRESULT FindInterface(const GUID* category, const GUID*, IBaseFilter* filter, REFIID iid, void** out) override
    {
        if (!filter || !out)
            return E_POINTER;
        *out = nullptr;
        // The filter itself and its own pins are tried before any other filter.
        if (found(filter, iid, out))
            return S_OK;
        // A null category searches both ways, downstream first. Any category other than the two
        // LOOK_ values searches neither way, so only the filter and its pins are tried. The second
        // GUID is not used.
        const bool up = !category || *category == LOOK_UPSTREAM_ONLY;
        const bool down = !category || *category == LOOK_DOWNSTREAM_ONLY;
        if (down && search(filter, PINDIR_OUTPUT, iid, out))
            return S_OK;
        if (up && search(filter, PINDIR_INPUT, iid, out))
            return S_OK;
        return E_NOINTERFACE;
    }

    HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                         IBaseFilter* sink) override
    {
        if (!source)
            return E_POINTER;
        // Any category is refused, so only a null category renders.
        if (category)
            return E_INVALIDARG; // no capture categories here
        HRESULT hr = ensureGraph();
        if (FAILED(hr))
            return hr;
        std::vector<ComPtr<IPin>> candidates;
        ComPtr<IPin> pin;
        ComPtr<IBaseFilter> filter;
        // The pin interface is tried first, so an object that answers to both IPin and IBaseFilter
        // is rendered as a single pin.
        if (SUCCEEDED(source->QueryInterface(IPin::iid, pin.putVoid())) && pin) {
            if (PinDirection(pin.get()) != PINDIR_OUTPUT)
                return VFW_E_INVALID_DIRECTION;
            if (isConnected(pin.get()))
                return VFW_E_ALREADY_CONNECTED;
            candidates.push_back(pin);
        } else if (SUCCEEDED(source->QueryInterface(IBaseFilter::iid, filter.putVoid())) && filter) {
            // For a filter, every unconnected output whose major type fits is a candidate, tried
            // in pin order.
            for (auto& p : filterPins(filter.get(), PINDIR_OUTPUT))
                if (!isConnected(p.get()) && PinHasMajorType(p.get(), type))
                    candidates.push_back(p);
        } else {
            return E_NOINTERFACE;
        }
        if (candidates.empty())
            return E_FAIL;
        HRESULT last = E_FAIL;
        for (auto& p : candidates) {
            hr = renderFrom(p.get(), intermediate, sink);
            // The first success ends the search, and so does running out of memory. Otherwise the
            // next candidate is tried and the last failure is returned.
            if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY)
                return hr;
            last = hr;
        }
        return last;
    }

    HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                    BOOL unconnected, int index, IPin** out) override
    {
        if (!source || !out)
            return E_POINTER;
        *out = nullptr;
        if (category)
            return E_FAIL; // no pin has a capture category
        auto fits = [&](IPin* p) {
            // With unconnected FALSE, connected pins also fit.
            return PinDirection(p) == direction && (!unconnected || !isConnected(p)) && PinHasMajorType(p, type);
        };
        ComPtr<IPin> pin;
        if (SUCCEEDED(source->QueryInterface(IPin::iid, pin.putVoid())) && pin) {
            // A pin given as the source can match only index 0.
            if (index != 0 || !fits(pin.get()))
                return E_FAIL;
            *out = pin.detach();
            return S_OK;
        }
        ComPtr<IBaseFilter> filter;
        if (FAILED(source->QueryInterface(IBaseFilter::iid, filter.putVoid())) || !filter)
            return E_NOINTERFACE;
        int n = 0;
        for (auto& p : filterPins(filter.get())) {
            if (!fits(p.get()))
                continue;
            // Index counts only pins that fit, so index 1 returns the second fitting pin in pin
            // order. The caller gets its own reference.
            if (n++ == index) {
                *out = p.get();
                (*out)->AddRef();
                return S_OK;
            }
        }
        return E_FAIL;
    }

private:
    HRESULT ensureGraph()
    {
        if (m_graph)
            return S_OK;
        return CreateFilterGraph(m_graph.put());
    }

    static bool found(IBaseFilter* filter, REFIID iid, void** out)
    {
        // The filter is asked first, then each of its pins in order. When none answers, out is
        // left null.
        if (SUCCEEDED(filter->QueryInterface(iid, out)) && *out)
            return true;
        for (auto& pin : filterPins(filter))
            if (SUCCEEDED(pin->QueryInterface(iid, out)) && *out)
                return true;
        *out = nullptr;
        return false;
    }

    // Breadth first through connected pins of one direction.
    static bool search(IBaseFilter* start, PIN_DIRECTION direction, REFIID iid, void** out)
    {
        // The start filter is marked seen so a path leading back to it is not followed. A filter
        // queued twice is skipped when it is popped the second time.
        std::set<IBaseFilter*> seen{start};
        std::deque<ComPtr<IBaseFilter>> next;
        for (auto& f : neighbours(start, direction))
            next.push_back(f);
        while (!next.empty()) {
            ComPtr<IBaseFilter> f = next.front();
            next.pop_front();
            if (!seen.insert(f.get()).second)
                continue;
            if (found(f.get(), iid, out))
                return true;
            for (auto& n : neighbours(f.get(), direction))
                next.push_back(n);
        }
        return false;
    }

    std::vector<ComPtr<IBaseFilter>> graphFilters()
    {
        std::vector<ComPtr<IBaseFilter>> list;
        ComPtr<IEnumFilters> e;
        // A graph whose filters cannot be enumerated yields an empty list.
        if (FAILED(throwIfOutOfMemory(m_graph->EnumFilters(e.put()))))
            return list;
        IBaseFilter* f = nullptr;
        ULONG fetched = 0;
        while (e->Next(1, &f, &fetched) == S_OK && fetched == 1)
            list.push_back(ComPtr<IBaseFilter>::adopt(f));
        return list;
    }

    // to: an unconnected input of target (through transforms), or a renderer when target is null.
    HRESULT connectTo(IPin* from, IBaseFilter* target)
    {
        // With no target, the graph's own Render picks the downstream path.
        if (!target)
            return m_graph->Render(from);
        HRESULT last = VFW_E_CANNOT_CONNECT;
        for (auto& in : filterPins(target, PINDIR_INPUT)) {
            if (isConnected(in.get()))
                continue;
            // Each free input of the target is tried in order until one connects. Only running out
            // of memory stops the loop early.
            HRESULT hr = m_graph->Connect(from, in.get());
            if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY)
                return hr;
            last = hr;
        }
        return last;
    }

    HRESULT renderFrom(IPin* pin, IBaseFilter* intermediate, IBaseFilter* sink)
    {
        // What this attempt adds is taken away again when it fails.
        const auto before = graphFilters();
        HRESULT hr = S_OK;
        if (!intermediate) {
            hr = connectTo(pin, sink);
        } else {
            hr = connectTo(pin, intermediate);
            if (SUCCEEDED(hr)) {
                // An intermediate that has no free output that connects counts as a failure.
                hr = VFW_E_CANNOT_CONNECT;
                for (auto& out : filterPins(intermediate, PINDIR_OUTPUT)) {
                    if (isConnected(out.get()))
                        continue;
                    hr = connectTo(out.get(), sink);
                    if (SUCCEEDED(hr) || hr == E_OUTOFMEMORY)
                        break;
                }
            }
        }
        if (SUCCEEDED(hr))
            return hr;
        // Filters are compared by pointer against the snapshot taken before the attempt, and only
        // those that were not in it are removed.
        for (auto& f : graphFilters()) {
            const bool old = std::any_of(before.begin(), before.end(), [&](auto& b) { return b.get() == f.get(); });
            if (!old)
                m_graph->RemoveFilter(f.get());
        }
        ComPtr<IPin> other;
        // If the source pin still has a connection, both ends are disconnected. For example, when
        // the pin reached the intermediate but the intermediate found no path to the sink, the pin
        // becomes free again for the next candidate.
        if (SUCCEEDED(pin->ConnectedTo(other.put()))) {
            m_graph->Disconnect(other.get());
            m_graph->Disconnect(pin);
        }
        return hr;
    }

    ComPtr<IGraphBuilder> m_graph;
};

} // namespace

HRESULT createCaptureGraphBuilderObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<CaptureGraphBuilder>(outer, iid, out);
}

HRESULT CreateCaptureGraphBuilder(ICaptureGraphBuilder2** out)
{
    return createCaptureGraphBuilderObject(nullptr, ICaptureGraphBuilder2::iid, reinterpret_cast<void**>(out));
}

} // namespace ql::media
