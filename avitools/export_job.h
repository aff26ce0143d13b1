#pragma once
// cExportJob: the machine both AVI exporters share. It owns the export graph, the status and the
// error result, the status event (pulsed on every change), the worker thread field that builds
// the chains and runs the graph, and the event thread of each run that reads the graph's events.
//
// Threads: the owner's thread calls every public member; the worker and the event thread write
// the status and the error result, which the owner reads without a lock. Abort and the destructor
// return only when the worker is idle; the worker's end has stopped the graph (so an unfinished
// output is abandoned: no file, an older one untouched) and joined the event thread.
// Status: 0 created, 1 initialised, 2 running, 3 finished, 4 aborted, 5 failed. 4 and 5 are
// final; the first failure's HRESULT stays the error result. A graph's error notice that is no
// failure (not negative) becomes the error result while the run goes on. Abort acts only on a
// running worker: before Start and after the run it changes nothing.
//
// The output is written into a folder transaction of the job and committed by the worker once the
// graph has delivered the whole range. Whether an abort cancels is decided there, once: an abort
// before the decision leaves the older file as it was (status 4); one after it finds the new file
// in place and the status 3 it is answered with. A program that leaves while the job runs aborts
// it first (at exit); where exit() is called on the worker itself (a hook), that thread stops the
// graph and the event thread and removes the staging folder without waiting for itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "avitools/export_graph.h"
#include "common/events.h"
#include "common/threadfield.h"
#include "platform/kernel/exitcancel.h"
#include "platform/kernel/transaction.h"

// Where a completed run stands at its commit.
enum class ExportCommitPoint { kBeforeDecision, kAfterCommit };
// Test seam: called on a job's worker at both points of every completed run, with the job's abort
// event, so that a test can cancel around the commit. Set while no job runs; empty in the product.
using ExportCommitHook = std::function<void(ExportCommitPoint, const cSignalHandle& abort)>;
QLAVITOOLS_API void SetExportCommitHook(ExportCommitHook hook);
// Test seam: called on a job's worker once its graph runs, with the graph, so that a test can
// send events as the graph's filters do. Set while no job runs; empty in the product.
using ExportRunHook = std::function<void(IGraphBuilder* graph)>;
QLAVITOOLS_API void SetExportRunHook(ExportRunHook hook);

class cExportJob {
public:
    enum Status : int32_t { kCreated = 0, kInitialized = 1, kRunning = 2, kFinished = 3, kAborted = 4, kFailed = 5 };

    cExportJob();
    virtual ~cExportJob();
    cExportJob(const cExportJob&) = delete;
    cExportJob& operator=(const cExportJob&) = delete;

    // E_FAIL unless status 0, E_POINTER for a null path, E_INVALIDARG for last < first, else the
    // graph's first failure (source, output); S_OK sets status 1.
    HRESULT Initialize(const char16_t* source, const char16_t* target, int64_t first, int64_t last);
    Status GetStatus() const { return Status(m_status.load()); }
    HRESULT GetErrorResult() const { return m_error.load(); }
    uint32_t GetVideoStreamCount() const { return m_graph.VideoStreamCount(); }
    uint32_t GetAudioStreamCount() const { return m_graph.AudioStreamCount(); }
    // 0..100: 0 until the worker has set the range, 100 once finished.
    int GetProgress();
    // Throw std::invalid_argument("index が不正です。") for an index not below the count. Changes
    // after Start are ignored (the worker is using the options).
    void SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality);
    void SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value);
    // Periods of 0 or less are ignored.
    void SetCustomVideoRate(int64_t period);
    int64_t GetEstimatedFileSize() const { return m_estimate; }
    // Only in status 1: status 2 and the worker starts.
    void Start();
    void Abort();

    const cPulseSignal& StatusSignal() const { return m_statusEvent; }
    cExportGraph& Graph() { return m_graph; }

protected:
    // Before the chains are built, on the worker thread: owners add their own video head.
    virtual HRESULT PrepareChains() { return S_OK; }
    // The percent of a running export from the mux position (the range is set).
    virtual int RunningPercent() { return int(m_graph.Percent()); }
    bool HasCustomRate() const { return m_customRate; }
    int64_t CustomRate() const { return m_customPeriod; }
    void UpdateEstimate();

private:
    void SetStatus(Status status);
    void Fail(HRESULT hr);
    void Worker(const cSignalHandle& abort);
    // After a complete run: the commit, or the cancel when the abort came first.
    void Commit(const cSignalHandle& abort);
    void Events(const cSignalHandle& abort);
    // The cancel at exit: Abort, or on the worker's own thread what Abort would have it do.
    void LeaveAtExit();
    // The worker's: stops and drops the event thread of the run, if any.
    void StopEvents();

    std::atomic<int32_t> m_status{kCreated};
    std::atomic<HRESULT> m_error{S_OK};
    cExportGraph m_graph{true};
    bool m_customRate = false;
    int64_t m_customPeriod = 0;
    int64_t m_estimate = -1;
    std::string m_target; // UTF-8
    ql::FolderTransaction m_save; // the worker's
    std::atomic<bool> m_rangeSet{false};
    cPulseEvent m_statusEvent;
    // Set by the event thread when the graph completed or failed; wakes the worker.
    cBistateEvent m_reported{false};
    std::atomic<bool> m_complete{false}; // the graph delivered the whole range
    std::atomic<bool> m_cancelled{false}; // Abort was called: what stopping the graph reports is its consequence
    std::unique_ptr<cCOMSessionThreadField> m_events; // the worker's: the event thread of a run
    cCOMSessionThreadField m_worker; // its thread goes before the members it uses
    ql::ExitCancel m_atExit; // last: disarmed before anything its cancel uses goes
};
