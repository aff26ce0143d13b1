#include "avitools/export_job.h"

#include <memory>
#include <stdexcept>

#include "platform/base/neverdestroyed.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"

namespace {

constexpr const char* kBadIndex = "index が不正です。";

ExportCommitHook& commitHook()
{
    static ql::NeverDestroyed<ExportCommitHook> hook;
    return *hook;
}

void atCommit(ExportCommitPoint point, const cSignalHandle& abort)
{
    if (const ExportCommitHook& hook = commitHook())
        hook(point, abort);
}

ExportRunHook& runHook()
{
    static ql::NeverDestroyed<ExportRunHook> hook;
    return *hook;
}

} // namespace

void SetExportCommitHook(ExportCommitHook hook) { commitHook() = std::move(hook); }
void SetExportRunHook(ExportRunHook hook) { runHook() = std::move(hook); }

cExportJob::cExportJob() { m_worker.AttachThreadProc(this, &cExportJob::Worker); }

cExportJob::~cExportJob() { Abort(); }

void cExportJob::SetStatus(Status status)
{
    if (m_status.exchange(status) != status)
        m_statusEvent.Pulse();
}

void cExportJob::Fail(HRESULT hr)
{
    // The first failure is the one reported; what follows it is its consequence.
    int32_t expected = m_status.load();
    if (expected == kFailed || expected == kAborted)
        return;
    m_error = hr;
    SetStatus(kFailed);
}

HRESULT cExportJob::Initialize(const char16_t* source, const char16_t* target, int64_t first, int64_t last)
{
    if (GetStatus() != kCreated)
        return E_FAIL;
    if (!source || !target)
        return E_POINTER;
    if (last < first)
        return E_INVALIDARG;
    HRESULT hr = m_graph.Graph() ? S_OK : m_graph.Create();
    if (SUCCEEDED(hr))
        hr = m_graph.OpenSource(ql::utf16ToUtf8(source));
    if (SUCCEEDED(hr))
        hr = m_graph.SetOutput(ql::utf16ToUtf8(target));
    if (FAILED(hr))
        return hr;
    m_target = ql::utf16ToUtf8(target);
    m_graph.SetRange(first, last);
    SetStatus(kInitialized);
    UpdateEstimate();
    return S_OK;
}

void cExportJob::UpdateEstimate() { m_estimate = m_graph.EstimateSize(); }

int cExportJob::GetProgress()
{
    const Status status = GetStatus();
    if (status == kFinished)
        return 100;
    if (!m_rangeSet.load())
        return 0;
    return RunningPercent();
}

void cExportJob::SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality)
{
    if (index >= m_graph.VideoStreamCount())
        throw std::invalid_argument(kBadIndex);
    if (GetStatus() >= kRunning)
        return;
    m_graph.SetVideoOptions(index, {enabled, compressor, quality});
    UpdateEstimate();
}

void cExportJob::SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value)
{
    if (index >= m_graph.AudioStreamCount())
        throw std::invalid_argument(kBadIndex);
    if (GetStatus() >= kRunning)
        return;
    m_graph.SetAudioOptions(index, {enabled, compressor, value});
    UpdateEstimate();
}

void cExportJob::SetCustomVideoRate(int64_t period)
{
    if (period <= 0 || GetStatus() >= kRunning)
        return;
    m_customRate = true;
    m_customPeriod = period;
}

void cExportJob::Start()
{
    if (GetStatus() != kInitialized)
        return;
    m_atExit.arm([this] { LeaveAtExit(); });
    SetStatus(kRunning);
    m_worker.Start();
}

void cExportJob::Abort()
{
    // Before Start and after the run there is nothing to cancel: a later run's failure must not
    // be taken for the consequence of a cancel.
    if (m_worker.IsIdle())
        return;
    m_cancelled = true;
    m_worker.Abort();
    m_worker.WaitIdle(INFINITE);
}

void cExportJob::LeaveAtExit()
{
    if (!m_worker.OnOwnThread()) {
        Abort();
        return;
    }
    // exit() on the worker (from a hook, or a library it called): it never comes back to end the
    // run, and waiting for it would wait for ever. What it started stops here and the staging
    // folder goes; a committed file stays.
    m_cancelled = true;
    m_graph.StopGraph();
    StopEvents();
    m_save.rollback();
}

void cExportJob::StopEvents()
{
    if (!m_events)
        return;
    m_events->Abort();
    m_events->WaitIdle(INFINITE);
    m_events.reset();
}

void cExportJob::Worker(const cSignalHandle& abort)
{
    // The writer writes the staged file; the worker alone decides whether it takes the name.
    HRESULT hr = m_save.begin(ql::nativeFolderOf(m_target));
    if (SUCCEEDED(hr))
        hr = m_save.addOldFile(m_target);
    if (SUCCEEDED(hr))
        hr = m_graph.SetOutput(m_save.stagedPath(ql::fileNamePart(m_target)));
    if (SUCCEEDED(hr))
        hr = PrepareChains();
    if (SUCCEEDED(hr))
        hr = m_graph.BuildChains(m_customRate ? m_customPeriod : 0);
    int64_t end = (m_graph.LastFrame() - m_graph.FirstFrame()) * m_customPeriod;
    if (SUCCEEDED(hr))
        hr = m_graph.SeekRange(m_customRate ? &end : nullptr);
    if (FAILED(hr)) {
        Fail(hr);
        m_save.rollback();
        return;
    }
    m_rangeSet = true;
    m_reported.Reset();
    m_events = std::make_unique<cCOMSessionThreadField>();
    m_events->AttachThreadProc(this, &cExportJob::Events);
    m_events->Start();
    hr = m_graph.RunGraph();
    if (FAILED(hr)) {
        Fail(hr);
        m_graph.StopGraph();
        StopEvents();
        m_save.rollback();
        return;
    }
    if (const ExportRunHook& hook = runHook())
        hook(m_graph.Graph());
    ql::Event* const waits[2] = {m_reported.Handle(), abort.Handle()};
    ql::waitForAny(waits, 2, INFINITE);
    // Stopping an unfinished run abandons its output.
    m_graph.StopGraph();
    StopEvents();
    if (GetStatus() == kRunning && m_complete.load())
        Commit(abort);
    if (GetStatus() == kRunning)
        SetStatus(kAborted);
    m_save.rollback();
}

void cExportJob::Commit(const cSignalHandle& abort)
{
    atCommit(ExportCommitPoint::kBeforeDecision, abort);
    // The one decision: an abort set by now cancels; one set later is answered by the success.
    if (abort.Wait(0) == WAIT_OBJECT_0)
        return;
    const HRESULT hr = m_save.commit();
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    atCommit(ExportCommitPoint::kAfterCommit, abort);
    m_error = S_OK;
    SetStatus(kFinished);
}

void cExportJob::Events(const cSignalHandle& abort)
{
    ql::ComPtr<IMediaEvent> events;
    ql::Event* handle = nullptr;
    if (FAILED(m_graph.Graph()->QueryInterface(IMediaEvent::iid, events.putVoid())) ||
        FAILED(events->GetEventHandle(&handle)) || !handle) {
        Fail(E_UNEXPECTED);
        m_reported.Set();
        return;
    }
    ql::Event* const waits[2] = {abort.Handle(), handle};
    while (ql::waitForAny(waits, 2, INFINITE) == WAIT_OBJECT_0 + 1) {
        LONG code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        if (events->GetEvent(&code, &param1, &param2, 0) != S_OK)
            continue;
        if (code == EC_COMPLETE) {
            // Finished only once the worker has committed the file.
            m_complete = true;
            m_reported.Set();
        } else if (code == EC_ERRORABORT && !m_cancelled.load()) {
            if (HRESULT(param1) < 0) {
                Fail(HRESULT(param1));
                m_reported.Set();
            } else if (GetStatus() == kRunning) {
                m_error = HRESULT(param1); // a notice, not a failure: the run goes on
            }
        }
        events->FreeEventParams(code, param1, param2);
    }
}
