// The filter graph manager: membership, connections, state, events and seeking of a graph.
#include "platform/media/graph.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/neverdestroyed.h"
#include "platform/kernel/event.h"
#include "platform/media/corefilters_internal.h"
#include "platform/media/graph_internal.h"
#include "platform/media/renderer.h"

namespace ql::media {

namespace {

class FilterGraph;

// Parked graphs keep streaming threads between calls; a fork copies none of them, so a child
// would wait for ever on a step or a stop. Before a fork every parked graph that is not busy is
// stopped as a plain StopWhenReady would have left it.
std::recursive_mutex& parkedLock()
{
    static std::recursive_mutex lock;
    return lock;
}
std::set<FilterGraph*>& parkedGraphs()
{
    static NeverDestroyed<std::set<FilterGraph*>> graphs;
    return *graphs;
}
void unparkBeforeFork();

class FilterEnumerator final : public ComObject<IEnumFilters> {
public:
    explicit FilterEnumerator(std::vector<ComPtr<IBaseFilter>> list, size_t position = 0)
        : m_list(std::move(list)), m_position(position)
    {
    }
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override
    {
        if (!filters)
            return E_POINTER;
        ULONG got = 0;
        while (got < count && m_position < m_list.size()) {
            IBaseFilter* f = m_list[m_position++].get();
            f->AddRef();
            filters[got++] = f;
        }
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        m_position = std::min(m_list.size(), m_position + count);
        return m_position < m_list.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFilters** out) override
    {
        if (!out)
            return E_POINTER;
        auto c = makeObject<FilterEnumerator>(m_list, m_position);
        if (!c)
            return E_OUTOFMEMORY;
        *out = c.detach();
        return S_OK;
    }

private:
    std::vector<ComPtr<IBaseFilter>> m_list;
    size_t m_position;
};

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class FilterGraph final
    : public ComObject<IGraphBuilder, IMediaControl, IMediaEvent, IMediaSeeking, IMediaFilter, IMediaEventSink> {
public:
    FilterGraph() = default;

    // Allocates nothing: a graph often goes while an out-of-memory exception is on its way out.
    ~FilterGraph() override
    {
        std::lock_guard guard(m_lock);
        m_parked = false;
        {
            std::lock_guard parked(parkedLock());
            parkedGraphs().erase(this);
        }
        stopFilters();
        for (auto& entry : m_filters)
            forEachPin(entry.filter.get(), [](IPin* pin) { disconnectBoth(pin); });
        for (auto& entry : m_filters)
            entry.filter->JoinFilterGraph(nullptr, nullptr);
        m_filters.clear();
    }

    // The fork handler's stop; false when another thread is inside the graph.
    bool unparkIfIdle()
    {
        std::unique_lock guard(m_lock, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
        unpark();
        return true;
    }

    // IFilterGraph ---------------------------------------------------------------------------

    HRESULT AddFilter(IBaseFilter* filter, const OLECHAR* name) override
    {
        if (!filter)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        for (auto& e : m_filters)
            if (e.filter.get() == filter)
                return VFW_E_DUPLICATE_NAME;
        std::u16string wanted;
        if (name && *name) {
            wanted = name;
        } else {
            FILTER_INFO info{};
            if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
                wanted = info.achName;
                if (info.pGraph)
                    info.pGraph->Release();
            }
            if (wanted.empty())
                wanted = u"Filter";
        }
        std::u16string unique = wanted;
        HRESULT result = S_OK;
        for (int n = 1; nameTaken(unique); ++n) {
            unique = wanted + u" ";
            for (char c : std::to_string(n))
                unique.push_back(char16_t(c));
            result = VFW_S_DUPLICATE_NAME;
        }
        try {
            m_filters.push_back(Entry{ComPtr<IBaseFilter>(filter), unique});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
        if (FAILED(hr)) {
            m_filters.pop_back();
            return hr;
        }
        if (m_clock)
            filter->SetSyncSource(m_clock.get());
        return result;
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override
    {
        if (!filter)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.get() == filter; });
        if (it == m_filters.end())
            return VFW_E_NOT_FOUND;
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        ComPtr<IBaseFilter> keep = it->filter;
        for (auto& pin : filterPins(filter))
            disconnectBoth(pin.get());
        m_filters.erase(it);
        keep->JoinFilterGraph(nullptr, nullptr);
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** out) override
    {
        if (!out)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        auto e = makeObject<FilterEnumerator>(filterList());
        if (!e)
            return E_OUTOFMEMORY;
        *out = e.detach();
        return S_OK;
    }

    HRESULT FindFilterByName(const OLECHAR* name, IBaseFilter** filter) override
    {
        if (!name || !filter)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        *filter = nullptr;
        for (auto& e : m_filters) {
            if (e.name == name) {
                *filter = e.filter.get();
                (*filter)->AddRef();
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }

    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override
    {
        if (!output || !input)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        if (!inGraph(output) || !inGraph(input))
            return VFW_E_NOT_IN_GRAPH;
        if (PinDirection(output) != PINDIR_OUTPUT || PinDirection(input) != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        return output->Connect(input, type);
    }

    HRESULT Disconnect(IPin* pin) override
    {
        if (!pin)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        return pin->Disconnect();
    }

    // IGraphBuilder --------------------------------------------------------------------------

    HRESULT Connect(IPin* output, IPin* input) override
    {
        if (!output || !input)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        return intelligentConnect(this, output, input, kMaxIntermediateFilters);
    }

    HRESULT Render(IPin* output) override
    {
        if (!output)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        return intelligentConnect(this, output, nullptr, kMaxIntermediateFilters);
    }

    HRESULT AddSourceFilter(const OLECHAR* file, const OLECHAR* name, IBaseFilter** filter) override
    {
        if (!file || !filter)
            return E_POINTER;
        *filter = nullptr;
        ComPtr<IBaseFilter> source;
        HRESULT hr = CreateMediaObject(CLSID_AsyncReader, nullptr, IBaseFilter::iid, source.putVoid());
        if (FAILED(hr))
            return hr;
        ComPtr<IFileSourceFilter> load;
        hr = source.as(&load);
        if (FAILED(hr))
            return hr;
        hr = load->Load(file, nullptr);
        if (FAILED(hr))
            return hr;
        hr = AddFilter(source.get(), name ? name : file);
        if (FAILED(hr))
            return hr;
        *filter = source.detach();
        return S_OK;
    }

    // IMediaControl / IMediaFilter -------------------------------------------------------------

    HRESULT Run() override
    {
        std::lock_guard guard(m_lock);
        unpark();
        m_nextCue = -1; // sources move on while running
        if (m_state == State_Stopped) {
            HRESULT hr = pauseFromStopped();
            if (FAILED(hr))
                return hr;
        }
        return runFilters();
    }

    HRESULT Run(REFERENCE_TIME) override { return Run(); }

    HRESULT Pause() override
    {
        std::lock_guard guard(m_lock);
        unpark();
        m_nextCue = -1;
        if (m_state == State_Stopped)
            return pauseFromStopped();
        return pauseFilters();
    }

    HRESULT Stop() override
    {
        std::lock_guard guard(m_lock);
        if (m_parked) {
            unpark();
            return S_OK;
        }
        return stopFilters();
    }

    HRESULT GetState(LONG ms, OAFilterState* state) override
    {
        if (!state)
            return E_POINTER;
        std::vector<ComPtr<IBaseFilter>> filters;
        {
            std::lock_guard guard(m_lock);
            *state = m_state;
            // Parked filters are cued: the graph answers for them.
            if (m_parked)
                return S_OK;
            filters = filterList();
        }
        return waitForFilters(filters, ms < 0 ? INFINITE : DWORD(ms));
    }

    HRESULT GetState(DWORD ms, FILTER_STATE* state) override
    {
        OAFilterState s = State_Stopped;
        HRESULT hr = GetState(ms == INFINITE ? LONG(-1) : LONG(std::min<DWORD>(ms, 0x7FFFFFFF)), &s);
        if (state)
            *state = FILTER_STATE(s);
        return hr;
    }

    HRESULT StopWhenReady() override
    {
        std::lock_guard guard(m_lock);
        if (m_parked && m_stepPending) {
            if (stepToNextFrame())
                return S_OK;
            // The ordinary seek the step stood for.
            LONGLONG next = m_cuedFrame + 1;
            unpark();
            const HRESULT hr = applyPositions(&next, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            if (FAILED(hr))
                return hr;
            m_nextCue = next;
        } else {
            unpark();
        }
        return cueAndStop();
    }

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_FilterGraph;
        return S_OK;
    }

    HRESULT SetSyncSource(IReferenceClock* clock) override
    {
        std::lock_guard guard(m_lock);
        unpark();
        m_clock = ComPtr<IReferenceClock>(clock);
        for (auto& e : m_filters)
            e.filter->SetSyncSource(clock);
        return S_OK;
    }

    HRESULT GetSyncSource(IReferenceClock** clock) override
    {
        if (!clock)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        *clock = m_clock.get();
        if (*clock)
            (*clock)->AddRef();
        return S_OK;
    }

    // IMediaEvent / IMediaEventSink ------------------------------------------------------------

    HRESULT GetEventHandle(ql::Event** handle) override
    {
        if (!handle)
            return E_POINTER;
        *handle = &m_eventHandle;
        return S_OK;
    }

    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG ms) override
    {
        if (!code || !param1 || !param2)
            return E_POINTER;
        std::unique_lock guard(m_eventLock);
        auto ready = [&] { return !m_events.empty(); };
        if (ms < 0)
            m_eventChanged.wait(guard, ready);
        else
            m_eventChanged.wait_for(guard, std::chrono::milliseconds(ms), ready);
        if (m_events.empty()) {
            *code = 0;
            *param1 = *param2 = 0;
            return E_ABORT;
        }
        const GraphEvent e = m_events.front();
        m_events.pop_front();
        if (m_events.empty())
            m_eventHandle.reset();
        *code = e.code;
        *param1 = e.param1;
        *param2 = e.param2;
        return S_OK;
    }

    HRESULT WaitForCompletion(LONG ms, LONG* code) override
    {
        if (!code)
            return E_POINTER;
        *code = 0;
        std::unique_lock guard(m_eventLock);
        auto done = [&] { return m_completion != 0 || m_state.load() != State_Running; };
        if (m_state.load() != State_Running)
            return VFW_E_WRONG_STATE;
        if (ms < 0)
            m_eventChanged.wait(guard, done);
        else
            m_eventChanged.wait_for(guard, std::chrono::milliseconds(ms), done);
        if (m_completion != 0) {
            *code = m_completion;
            return S_OK;
        }
        return m_state.load() != State_Running ? VFW_E_WRONG_STATE : E_ABORT;
    }

    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override
    {
        std::lock_guard guard(m_eventLock);
        switch (code) {
        case EC_COMPLETE: {
            auto* sender = reinterpret_cast<IBaseFilter*>(param2);
            if (m_rendererTotal == 0) {
                // A graph without renderers passes completion notices on as they come.
                queue({EC_COMPLETE, param1, 0});
                complete(EC_COMPLETE);
            } else if (m_renderers.erase(sender) && m_renderers.empty()) {
                queue({EC_COMPLETE, S_OK, 0});
                complete(EC_COMPLETE);
            }
            break;
        }
        case EC_ERRORABORT:
        case EC_USERABORT:
            ++m_aborts;
            queue({code, param1, param2});
            complete(code);
            break;
        default:
            queue({code, param1, param2});
            break;
        }
        m_eventChanged.notify_all();
        return S_OK;
    }

    // IMediaSeeking ----------------------------------------------------------------------------

    HRESULT GetCapabilities(DWORD* capabilities) override
    {
        return withPrimary([&](IMediaSeeking* s) { return s->GetCapabilities(capabilities); });
    }
    HRESULT CheckCapabilities(DWORD* capabilities) override
    {
        return withPrimary([&](IMediaSeeking* s) { return s->CheckCapabilities(capabilities); });
    }
    HRESULT IsFormatSupported(const GUID* format) override
    {
        if (!format)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        for (auto& s : findSeekers(filterList()))
            if (s.seeking->IsFormatSupported(format) == S_OK)
                return S_OK;
        return S_FALSE;
    }
    HRESULT QueryPreferredFormat(GUID* format) override
    {
        if (!format)
            return E_POINTER;
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    HRESULT GetTimeFormat(GUID* format) override
    {
        if (!format)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        *format = m_timeFormat;
        return S_OK;
    }
    HRESULT IsUsingTimeFormat(const GUID* format) override
    {
        if (!format)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        return *format == m_timeFormat ? S_OK : S_FALSE;
    }
    HRESULT SetTimeFormat(const GUID* format) override
    {
        if (!format)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        unpark();
        auto seekers = findSeekers(filterList());
        if (seekers.empty())
            return E_NOTIMPL;
        HRESULT first = S_OK;
        int accepted = 0;
        for (auto& s : seekers) {
            HRESULT hr = s.seeking->SetTimeFormat(format);
            if (SUCCEEDED(hr))
                ++accepted;
            else if (SUCCEEDED(first))
                first = hr;
        }
        if (accepted == 0)
            return first;
        // Those that cannot use it work in media time; values are converted for them.
        for (auto& s : seekers)
            if (s.seeking->IsUsingTimeFormat(format) != S_OK)
                s.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
        m_timeFormat = *format;
        return S_OK;
    }
    HRESULT GetDuration(LONGLONG* duration) override
    {
        return withPrimary([&](IMediaSeeking* s) { return s->GetDuration(duration); });
    }
    HRESULT GetStopPosition(LONGLONG* stop) override
    {
        return withPrimary([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
    }
    HRESULT GetCurrentPosition(LONGLONG* current) override
    {
        if (!current)
            return E_POINTER;
        return withPrimary([&](IMediaSeeking* s) { return currentPosition(s, current); });
    }
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override
    {
        if (!target)
            return E_POINTER;
        std::lock_guard guard(m_lock);
        const GUID to = targetFormat ? *targetFormat : m_timeFormat;
        const GUID from = sourceFormat ? *sourceFormat : m_timeFormat;
        if (to == from) {
            *target = source;
            return S_OK;
        }
        return withPrimary([&](IMediaSeeking* s) { return s->ConvertTimeFormat(target, &to, source, &from); });
    }
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override
    {
        std::lock_guard guard(m_lock);
        if (m_parked && isNextFrame(current, currentFlags, stopFlags)) {
            // Taken by the next StopWhenReady; answered in frames, as asked.
            m_stepPending = true;
            return S_OK;
        }
        unpark();
        const HRESULT hr = applyPositions(current, currentFlags, stop, stopFlags);
        m_cuedFrame = -1;
        if (SUCCEEDED(hr) && current && m_timeFormat == TIME_FORMAT_FRAME &&
            (currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
            m_nextCue = *current;
        else
            m_nextCue = -1;
        return hr;
    }

    HRESULT applyPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
    {
        auto seekers = findSeekers(filterList());
        if (seekers.empty())
            return E_NOTIMPL;
        IMediaSeeking* primary = primaryOf(seekers);
        const bool wasRunning = m_state == State_Running;
        if (wasRunning)
            pauseFilters();
        resetCompletion();
        HRESULT result = S_OK;
        // One pin per filter: the filter's positions are shared by its pins, and a second call
        // would restart a stream that the first one already restarted.
        std::set<IBaseFilter*> done;
        for (auto& candidate : seekers) {
            if (done.count(candidate.owner))
                continue;
            IMediaSeeking* s = candidate.seeking.get();
            for (auto& other : seekers)
                if (other.owner == candidate.owner && other.seeking->IsUsingTimeFormat(&m_timeFormat) == S_OK) {
                    s = other.seeking.get();
                    break;
                }
            done.insert(candidate.owner);
            LONGLONG c = current ? *current : 0;
            LONGLONG t = stop ? *stop : 0;
            if (s->IsUsingTimeFormat(&m_timeFormat) != S_OK) {
                // Through media time, converted by a seeker that uses the graph's format.
                if (current && FAILED(primary->ConvertTimeFormat(&c, &TIME_FORMAT_MEDIA_TIME, c, &m_timeFormat)))
                    continue;
                if (stop && FAILED(primary->ConvertTimeFormat(&t, &TIME_FORMAT_MEDIA_TIME, t, &m_timeFormat)))
                    continue;
            }
            HRESULT hr = s->SetPositions(current ? &c : nullptr, currentFlags, stop ? &t : nullptr, stopFlags);
            if (candidate.owner == primaryOwner(seekers)) {
                result = hr;
                if (current && (currentFlags & AM_SEEKING_ReturnTime))
                    *current = c;
                if (stop && (stopFlags & AM_SEEKING_ReturnTime))
                    *stop = t;
            }
        }
        if (wasRunning)
            runFilters();
        return result;
    }
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override
    {
        return withPrimary([&](IMediaSeeking* s) {
            HRESULT hr = s->GetPositions(nullptr, stop);
            if (SUCCEEDED(hr) && current)
                hr = currentPosition(s, current);
            return hr;
        });
    }
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override
    {
        return withPrimary([&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
    }
    HRESULT SetRate(double rate) override
    {
        std::lock_guard guard(m_lock);
        unpark();
        auto seekers = findSeekers(filterList());
        if (seekers.empty())
            return E_NOTIMPL;
        HRESULT result = S_OK;
        for (auto& s : seekers) {
            HRESULT hr = s.seeking->SetRate(rate);
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        return result;
    }
    HRESULT GetRate(double* rate) override
    {
        return withPrimary([&](IMediaSeeking* s) { return s->GetRate(rate); });
    }
    HRESULT GetPreroll(LONGLONG* preroll) override
    {
        return withPrimary([&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
    }

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    std::vector<ComPtr<IBaseFilter>> filterList() const
    {
        std::vector<ComPtr<IBaseFilter>> list;
        for (auto& e : m_filters)
            list.push_back(e.filter);
        return list;
    }

    bool nameTaken(const std::u16string& name) const
    {
        return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
    }

    bool inGraph(IPin* pin) const
    {
        auto f = ComPtr<IBaseFilter>::adopt(PinFilter(pin));
        return f && std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.get() == f.get(); });
    }

    // Every pin of a filter. The platform's filters are walked without allocating, as the
    // destructor needs; any other through its enumerator, left alone when that cannot be made.
    template <class Visit>
    static void forEachPin(IBaseFilter* filter, Visit visit) noexcept
    {
        if (auto* base = dynamic_cast<CBaseFilter*>(filter)) {
            for (int i = 0, count = base->GetPinCount(); i < count; ++i)
                if (CBasePin* pin = base->GetPin(i))
                    visit(pin);
            return;
        }
        try {
            for (auto& pin : filterPins(filter))
                visit(pin.get());
        } catch (...) {
        }
    }

    static void disconnectBoth(IPin* pin) noexcept
    {
        ComPtr<IPin> other;
        if (SUCCEEDED(pin->ConnectedTo(other.put())) && other)
            other->Disconnect();
        pin->Disconnect();
    }

    // The first seeker that works in the graph's format.
    const Seeker& primarySeeker(const std::vector<Seeker>& seekers) const
    {
        for (auto& s : seekers)
            if (s.seeking->IsUsingTimeFormat(&m_timeFormat) == S_OK)
                return s;
        return seekers.front();
    }
    IMediaSeeking* primaryOf(const std::vector<Seeker>& seekers) const { return primarySeeker(seekers).seeking.get(); }
    IBaseFilter* primaryOwner(const std::vector<Seeker>& seekers) const { return primarySeeker(seekers).owner; }

    // Stopped: the position the sources start from. Running (or paused after running): how far
    // the stream has got, that is the slowest renderer that has not ended; the stop position
    // once all have ended. Until every renderer rendered a sample it is still the start.
    HRESULT currentPosition(IMediaSeeking* primary, LONGLONG* current)
    {
        HRESULT hr = primary->GetCurrentPosition(current);
        if (FAILED(hr) || m_state == State_Stopped)
            return hr;
        bool any = false, waiting = false;
        LONGLONG slowest = 0;
        int ended = 0;
        for (auto& e : m_filters) {
            ComPtr<IRendererPosition> renderer;
            if (!isRenderer(e.filter.get()) || FAILED(e.filter.as(&renderer)))
                continue;
            REFERENCE_TIME reached = 0;
            const HRESULT answer = renderer->StreamReached(&reached);
            if (answer == S_FALSE) {
                ++ended;
            } else if (answer != S_OK) {
                waiting = true;
            } else if (!any || reached < slowest) {
                slowest = reached;
                any = true;
            }
        }
        if (waiting || (!any && ended == 0))
            return hr;
        LONGLONG stop = 0;
        if (FAILED(primary->GetStopPosition(&stop)))
            return hr;
        if (!any) {
            *current = std::max(*current, stop);
            return hr;
        }
        LONGLONG position = slowest;
        if (m_timeFormat != TIME_FORMAT_MEDIA_TIME &&
            FAILED(primary->ConvertTimeFormat(&position, &m_timeFormat, slowest, &TIME_FORMAT_MEDIA_TIME)))
            return hr;
        // Never before the start; a last sample may end past the stop.
        *current = std::max(*current, std::min(position, stop));
        return hr;
    }

    template <class F>
    HRESULT withPrimary(F&& call)
    {
        std::lock_guard guard(m_lock);
        unpark();
        auto seekers = findSeekers(filterList());
        if (seekers.empty())
            return E_NOTIMPL;
        return call(primaryOf(seekers));
    }

    // Cueing and stepping; graph lock held. ----------------------------------------------------
    //
    // A cue of a frame (StopWhenReady after an absolute seek in frames) whose renderers all step
    // leaves the graph parked: it answers Stopped, but its filters stay paused with the frame
    // cued, so that a seek to the next frame steps the renderers instead of flushing and
    // restarting the sources. The upstream filters then run (reading on); the renderers still
    // hold one sample each. Anything else first ends the park with the stop it deferred, so
    // every other call sees the graph as a plain StopWhenReady leaves it.

    HRESULT cueAndStop()
    {
        // Counted before the streams start: a filter may give up while the graph is pausing.
        const uint64_t abortsBefore = abortCount();
        HRESULT hr = m_state == State_Stopped ? pauseFromStopped() : pauseFilters();
        if (FAILED(hr))
            return hr;
        // Until every filter cued its picture, or an abort says none will come.
        const std::vector<ComPtr<IBaseFilter>> filters = filterList();
        bool cued = false;
        for (;;) {
            if (waitForFilters(filters, 10) == S_OK) {
                cued = true;
                break;
            }
            if (abortCount() != abortsBefore)
                break;
        }
        if (cued && m_nextCue >= 0 && park(filters))
            return S_OK;
        return stopFilters();
    }

    // The cue stays: true when every renderer holds a sample it can step from.
    bool park(const std::vector<ComPtr<IBaseFilter>>& filters)
    {
        std::vector<ComPtr<IRendererStep>> steppers;
        for (auto& f : filters) {
            if (!isRenderer(f.get()))
                continue;
            ComPtr<IRendererStep> step;
            if (FAILED(f.as(&step)) || !step->HoldsSample())
                return false;
            steppers.push_back(std::move(step));
        }
        if (steppers.empty())
            return false;
        static const bool atFork = ::pthread_atfork(unparkBeforeFork, nullptr, nullptr) == 0;
        if (!atFork)
            return false;
        {
            std::lock_guard parked(parkedLock());
            parkedGraphs().insert(this);
        }
        m_steppers = std::move(steppers);
        m_abortsAtPark = abortCount();
        m_cuedFrame = m_nextCue;
        m_parked = true;
        m_stepPending = false;
        m_upstreamRunning = false;
        setState(State_Stopped);
        return true;
    }

    bool isNextFrame(const LONGLONG* current, DWORD currentFlags, DWORD stopFlags) const
    {
        return current && m_cuedFrame >= 0 && *current == m_cuedFrame + 1 && m_timeFormat == TIME_FORMAT_FRAME &&
               currentFlags == AM_SEEKING_AbsolutePositioning &&
               (stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning;
    }

    // The renderers let their cued samples go and cue the next ones. False when that did not
    // give every renderer a new sample (an end of stream, a failure, a filter that cannot run):
    // the caller then seeks and cues the frame the ordinary way.
    bool stepToNextFrame()
    {
        m_stepPending = false;
        // A picture that stands for more than one frame is the next frame's too: a step would pass
        // it by, so the ordinary seek cues it again.
        if (std::any_of(m_steppers.begin(), m_steppers.end(), [this](const ComPtr<IRendererStep>& step) {
                ComPtr<IRendererCue> cue;
                return SUCCEEDED(step.as(&cue)) && cue->CueCovers(m_cuedFrame + 1);
            }))
            return false;
        if (!m_upstreamRunning) {
            // A renderer fed by a filter that reads ahead takes each step's sample on this thread.
            m_feeders.assign(m_steppers.size(), nullptr);
            for (size_t i = 0; i < m_steppers.size(); ++i) {
                ComPtr<IStepFeeder> feeder = startFeeder(m_steppers[i].get());
                if (!feeder)
                    continue;
                if (FAILED(m_steppers[i]->HoldWithoutBlocking()))
                    return false;
                m_feeders[i] = std::move(feeder);
            }
            for (auto& f : downstreamFirst(filterList())) {
                if (!isRenderer(f.get()) && FAILED(f->Run(0)))
                    return false;
            }
            m_upstreamRunning = true;
        }
        for (auto& step : m_steppers)
            if (FAILED(step->StepCue()))
                return false;
        for (size_t i = 0; i < m_feeders.size(); ++i) {
            if (!m_feeders[i])
                continue;
            ComPtr<IBaseFilter> renderer;
            if (FAILED(m_steppers[i].as(&renderer)))
                return false;
            // Until the renderer holds a new sample: a filter on the way may skip one.
            for (;;) {
                const HRESULT hr = m_feeders[i]->FeedNext(10);
                if (hr == VFW_S_STATE_INTERMEDIATE) {
                    if (abortCount() != m_abortsAtPark)
                        return false;
                    continue;
                }
                if (hr != S_OK)
                    return false;
                FILTER_STATE s;
                if (renderer->GetState(0, &s) == S_OK)
                    break;
            }
        }
        for (auto& step : m_steppers) {
            ComPtr<IBaseFilter> filter;
            if (FAILED(step.as(&filter)))
                return false;
            FILTER_STATE s;
            // A source reading on may have given up since the park (a damaged frame further on):
            // what it delivered before still steps, then the ordinary seek reports the failure.
            while (filter->GetState(10, &s) == VFW_S_STATE_INTERMEDIATE)
                if (abortCount() != m_abortsAtPark)
                    return false;
            if (!step->HoldsSample())
                return false;
        }
        ++m_cuedFrame;
        m_moved = true;
        return true;
    }

    // Of the feeders in a line of pass-through filters ending in a renderer's input, the farthest
    // upstream that starts reading ahead (a converter of small pictures before the grabber).
    static ComPtr<IStepFeeder> startFeeder(IRendererStep* step)
    {
        ComPtr<IBaseFilter> filter;
        if (FAILED(step->QueryInterface(IBaseFilter::iid, filter.putVoid())))
            return {};
        std::vector<ComPtr<IStepFeeder>> line; // nearest first
        for (;;) {
            auto inputs = filterPins(filter.get(), PINDIR_INPUT);
            ComPtr<IPin> upstream;
            if (inputs.size() != 1 || FAILED(inputs[0]->ConnectedTo(upstream.put())) || !upstream)
                break;
            filter = ComPtr<IBaseFilter>::adopt(PinFilter(upstream.get()));
            ComPtr<IStepFeeder> feeder;
            if (!filter || FAILED(filter.as(&feeder)) || filterPins(filter.get(), PINDIR_OUTPUT).size() != 1)
                break;
            line.push_back(std::move(feeder));
        }
        for (auto it = line.rbegin(); it != line.rend(); ++it)
            if ((*it)->BeginReadAhead() == S_OK)
                return *it;
        return {};
    }

    // Ends a park with the stop StopWhenReady deferred; the sources then learn where the steps
    // went, so that positions and the next run start at the frame shown.
    // Cannot fail, as releasing a parked movie stops its graph through here.
    void unpark() noexcept
    {
        if (!m_parked)
            return;
        {
            std::lock_guard parked(parkedLock());
            parkedGraphs().erase(this);
        }
        m_parked = false;
        m_stepPending = false;
        m_steppers.clear();
        m_feeders.clear();
        stopFilters();
        // A source that counts its own position has moved past the cue: it is known only after steps.
        m_nextCue = -1;
        if (m_moved) {
            m_moved = false;
            LONGLONG at = m_cuedFrame;
            // Without memory for it the position stays unknown, and the next cue seeks anew.
            try {
                if (SUCCEEDED(applyPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
                    m_nextCue = m_cuedFrame;
            } catch (...) {
            }
        }
    }

    // State changes; graph lock held. ---------------------------------------------------------

    HRESULT pauseFromStopped()
    {
        resetCompletion();
        return pauseFilters();
    }

    HRESULT pauseFilters()
    {
        return changeFilters([](IBaseFilter* f) { return f->Pause(); }, State_Paused);
    }

    HRESULT runFilters()
    {
        return changeFilters([](IBaseFilter* f) { return f->Run(0); }, State_Running);
    }

    // The order is found before any filter changes and kept for the stop, which then needs no
    // memory; whatever fails part way (a filter's answer or an exception) stops them all again.
    template <class Change>
    HRESULT changeFilters(Change change, FILTER_STATE to)
    {
        m_active = downstreamFirst(filterList());
        try {
            for (auto& f : m_active) {
                const HRESULT hr = change(f.get());
                if (FAILED(hr)) {
                    stopFilters();
                    return hr;
                }
            }
        } catch (...) {
            stopFilters();
            throw;
        }
        setState(to);
        return S_OK;
    }

    // Downstream first in the order of the last pause or run, then any other member (a filter
    // changed behind the graph's back). Allocates nothing, so it cannot fail: the destructor and
    // every failure path rely on it.
    HRESULT stopFilters() noexcept
    {
        HRESULT result = S_OK;
        const auto stop = [&](IBaseFilter* f) {
            HRESULT hr = E_OUTOFMEMORY;
            try {
                hr = f->Stop();
            } catch (...) {
            }
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        };
        for (auto& f : m_active)
            stop(f.get());
        for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
            IBaseFilter* f = it->filter.get();
            if (std::none_of(m_active.begin(), m_active.end(), [f](const ComPtr<IBaseFilter>& a) { return a.get() == f; }))
                stop(f);
        }
        m_active.clear();
        setState(State_Stopped);
        return result;
    }

    void setState(FILTER_STATE state)
    {
        std::lock_guard guard(m_eventLock);
        m_state = state;
        m_eventChanged.notify_all();
    }

    // S_OK once every filter completed its change, else VFW_S_STATE_INTERMEDIATE after ms.
    static HRESULT waitForFilters(const std::vector<ComPtr<IBaseFilter>>& filters, DWORD ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (auto& f : filters) {
            DWORD left = INFINITE;
            if (ms != INFINITE) {
                const auto now = std::chrono::steady_clock::now();
                left = now >= deadline
                           ? 0
                           : DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            }
            FILTER_STATE s;
            HRESULT hr = f->GetState(left, &s);
            if (hr == VFW_S_STATE_INTERMEDIATE)
                return hr;
        }
        return S_OK;
    }

    void resetCompletion()
    {
        std::set<IBaseFilter*> renderers;
        for (auto& e : m_filters)
            if (isRenderer(e.filter.get()))
                renderers.insert(e.filter.get());
        std::lock_guard guard(m_eventLock);
        m_rendererTotal = renderers.size();
        m_renderers = std::move(renderers);
        m_completion = 0;
    }

    uint64_t abortCount()
    {
        std::lock_guard guard(m_eventLock);
        return m_aborts;
    }

    void queue(const GraphEvent& e)
    {
        m_events.push_back(e);
        m_eventHandle.set();
    }

    void complete(LONG code)
    {
        if (m_completion == 0)
            m_completion = code;
    }

    std::recursive_mutex m_lock;
    std::vector<Entry> m_filters;
    std::vector<ComPtr<IBaseFilter>> m_active; // downstream first, while they may be paused or running
    // The park (see cueAndStop).
    bool m_parked = false;
    bool m_stepPending = false;     // SetPositions asked for the next frame
    bool m_upstreamRunning = false; // the filters other than the renderers run
    bool m_moved = false;           // stepped since the sources were last positioned
    LONGLONG m_nextCue = -1;        // the frame the sources are positioned at, when known
    LONGLONG m_cuedFrame = -1;      // the frame parked on
    uint64_t m_abortsAtPark = 0;
    std::vector<ComPtr<IRendererStep>> m_steppers;
    std::vector<ComPtr<IStepFeeder>> m_feeders; // per stepper: its feeder reading ahead, or null
    ComPtr<IReferenceClock> m_clock;
    GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
    std::atomic<FILTER_STATE> m_state{State_Stopped};

    std::mutex m_eventLock;
    std::condition_variable m_eventChanged;
    std::deque<GraphEvent> m_events;
    ql::Event m_eventHandle{false};
    std::set<IBaseFilter*> m_renderers; // not yet at end of stream
    size_t m_rendererTotal = 0;
    LONG m_completion = 0;
    uint64_t m_aborts = 0;
};

void unparkBeforeFork()
{
    std::lock_guard parked(parkedLock());
    const std::vector<FilterGraph*> graphs(parkedGraphs().begin(), parkedGraphs().end());
    for (FilterGraph* graph : graphs)
        graph->unparkIfIdle();
}

} // namespace

HRESULT createFilterGraphObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<FilterGraph>(outer, iid, out);
}

HRESULT CreateFilterGraph(IGraphBuilder** out)
{
    return createFilterGraphObject(nullptr, IGraphBuilder::iid, reinterpret_cast<void**>(out));
}

} // namespace ql::media
