/*
 * Implements the stream extractor over cExportGraph. Create opens the source. SetOutputFileName
 * and the stream options configure the graph, and Run builds the chains on its first call, then
 * seeks and runs. RunStatus polls the graph's events without waiting, and GetPosition, GetStatus
 * and Stop all go through it. It shares m_stoppedAt and m_completed with them, and Run resets
 * both.
 */
#include "avitools/stream_extractor.h"

#include <algorithm>
#include <new>

#include "platform/kernel/event.h"
#include "platform/text/encoding.h"

using ql::ComPtr;

namespace {

// The progress end of option 0: 1001/30000 s a picture, in 100 ns units, without rounding a
// period first.
int64_t ntscProgressEnd(int64_t frames) { return frames * 10010000000LL / 30000; }

}  // namespace

HRESULT cAVIStreamExtractor::Create(const OLECHAR* path, cAVIStreamExtractor** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_POINTER;
    auto* raw = new (std::nothrow) cAVIStreamExtractor();
    if (!raw)
        return E_OUTOFMEMORY;
    // Until detach, the new object belongs to extractor, so the early return on a failed Create or
    // OpenSource never hands a reference to *out.
    ComPtr<cAVIStreamExtractor> extractor = ComPtr<cAVIStreamExtractor>::adopt(raw);
    HRESULT hr = extractor->m_graph.Create();
    if (SUCCEEDED(hr))
        hr = extractor->m_graph.OpenSource(ql::utf16ToUtf8(path));
    if (FAILED(hr))
        return hr;
    *out = extractor.detach();
    return S_OK;
}

HRESULT cAVIStreamExtractor::SetOutputFileName(const OLECHAR* path, int64_t first, int64_t last)
{
    if (!path)
        return E_POINTER;
    // A range with nothing of the movie in it is refused before any output exists; one that
    // starts inside the movie ends with it.
    const int64_t frames = m_graph.SourceFrameCount();
    // A negative count skips the end check. With frames = 100, first = 100 gives E_INVALIDARG, and
    // first = 10, last = 500 keeps 10 and clamps last to 99.
    if (first < 0 || first > last || (frames >= 0 && first >= frames))
        return E_INVALIDARG;
    if (frames > 0 && last >= frames)
        last = frames - 1;
    const HRESULT hr = m_graph.SetOutput(ql::utf16ToUtf8(path));
    // The range is recorded only after the output was accepted, so a refused output leaves the
    // earlier range in place.
    if (SUCCEEDED(hr))
        m_graph.SetRange(first, last);
    return hr;
}

HRESULT cAVIStreamExtractor::GetVideoStreamCount(uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = m_graph.VideoStreamCount();
    return S_OK;
}

HRESULT cAVIStreamExtractor::GetAudioStreamCount(uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = m_graph.AudioStreamCount();
    return S_OK;
}

HRESULT cAVIStreamExtractor::SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor,
                                                   uint32_t quality)
{
    return m_graph.SetVideoOptions(index, {enabled, compressor, quality});
}

HRESULT cAVIStreamExtractor::SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor,
                                                   uint32_t value)
{
    return m_graph.SetAudioOptions(index, {enabled, compressor, value});
}

int32_t cAVIStreamExtractor::RunStatus()
{
    ComPtr<IMediaEvent> events;
    LONG code = 0;
    // Stays VFW_E_WRONG_STATE when there is no graph or no IMediaEvent, so those cases read as
    // "not running".
    HRESULT done = VFW_E_WRONG_STATE;
    if (m_graph.Graph() && SUCCEEDED(m_graph.Graph()->QueryInterface(IMediaEvent::iid, events.putVoid())))
        done = events->WaitForCompletion(0, &code);
    if (done == S_OK && code == EC_COMPLETE) {
        m_completed = true;
        return kStatusFinished;
    }
    if (done == S_OK) {
        // The mux position still says how far the copy got; after Stop it no longer does.
        if (m_stoppedAt < 0)
            m_stoppedAt = std::min<int64_t>(m_graph.Percent(), 99);
        return kStatusFailed;
    }
    if (done == VFW_E_WRONG_STATE)
        return m_completed ? kStatusFinished : m_stoppedAt >= 0 ? kStatusFailed : kStatusIdle;
    return kStatusRunning;
}

HRESULT cAVIStreamExtractor::GetPosition(int64_t* percent)
{
    if (!percent)
        return E_POINTER;
    switch (RunStatus()) {
    case kStatusRunning:
        *percent = m_graph.Percent();
        break;
    case kStatusFailed:
        *percent = m_stoppedAt;
        break;
    default:
        *percent = 100;
    }
    return S_OK;
}

HRESULT cAVIStreamExtractor::GetStatus(int32_t* status)
{
    if (!status)
        return E_POINTER;
    *status = RunStatus();
    return S_OK;
}

HRESULT cAVIStreamExtractor::Run()
{
    HRESULT hr = S_OK;
    if (!m_graph.ChainsBuilt()) {
        // Chains are built once, so the period chosen here is fixed by option 0 as it stood at the
        // first Run.
        hr = m_graph.BuildChains(m_option29_97 ? cExportGraph::kNtscFramePeriod : 0);
        if (FAILED(hr))
            return hr;
    }
    // Clears the last run's outcome so its failure or completion does not colour this run's
    // status.
    m_stoppedAt = -1;
    m_completed = false;
    // For example, LastFrame 300 and FirstFrame 0 give 300 × 10010000000 / 30000 = 100,100,000
    // units, which is 10.01 s.
    const int64_t ntscEnd = ntscProgressEnd(m_graph.LastFrame() - m_graph.FirstFrame());
    // With option 0 off, no end is passed to SeekRange.
    hr = m_graph.SeekRange(m_option29_97 ? &ntscEnd : nullptr);
    if (SUCCEEDED(hr))
        hr = m_graph.RunGraph();
    return hr;
}

HRESULT cAVIStreamExtractor::Stop()
{
    RunStatus(); // a failure not yet polled keeps its percent, a completion its answer
    return m_graph.StopGraph();
}

HRESULT cAVIStreamExtractor::EnableOption(int32_t id)
{
    if (id != 0)
        return E_INVALIDARG;
    if (m_option29_97)
        return S_FALSE;
    m_option29_97 = true;
    return S_OK;
}

HRESULT cAVIStreamExtractor::DisableOption(int32_t id)
{
    if (id != 0)
        return E_INVALIDARG;
    if (!m_option29_97)
        return S_FALSE;
    m_option29_97 = false;
    return S_OK;
}

HRESULT cAVIStreamExtractor::QueryOption(int32_t id)
{
    if (id != 0)
        return E_INVALIDARG;
    return m_option29_97 ? S_OK : S_FALSE;
}

HRESULT cAVIStreamExtractor::WaitForCompletion()
{
    ComPtr<IMediaEvent> events;
    HRESULT hr = m_graph.Graph() ? m_graph.Graph()->QueryInterface(IMediaEvent::iid, events.putVoid())
                                 : E_UNEXPECTED;
    LONG code = 0;
    if (SUCCEEDED(hr))
        hr = events->WaitForCompletion(-1, &code);
    if (FAILED(hr))
        return hr;
    switch (code) {
    case EC_COMPLETE:
        return S_OK;
    case EC_USERABORT:
        return E_ABORT;
    // Any event code other than EC_COMPLETE or EC_USERABORT, such as EC_ERRORABORT, becomes
    // E_FAIL.
    default:
        return E_FAIL;
    }
}
