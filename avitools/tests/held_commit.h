#pragma once
// Holds every export job at one point of its commit until the job's abort event is set (or ten
// seconds have passed), so that a test can cancel there. One at a time; gone with the object.
#include <atomic>
#include <chrono>
#include <thread>

#include "avitools/export_job.h"

namespace exporttest {

class HeldCommit {
public:
    explicit HeldCommit(ExportCommitPoint at)
    {
        SetExportCommitHook([this, at](ExportCommitPoint point, const cSignalHandle& abort) {
            if (point != at)
                return;
            m_reached = true;
            abort.Wait(10000);
        });
    }
    ~HeldCommit() { SetExportCommitHook({}); }
    HeldCommit(const HeldCommit&) = delete;
    HeldCommit& operator=(const HeldCommit&) = delete;

    // Whether a job has reached the point.
    bool reached() const { return m_reached; }
    // Waits up to ten seconds for a job to reach it.
    bool waitReached() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_reached && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_reached;
    }

private:
    std::atomic<bool> m_reached{false};
};

} // namespace exporttest
