#include "platform/kernel/parallel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/neverdestroyed.h"

namespace ql {

namespace {

constexpr size_t kMaxThreads = 4;       // with the caller; more only fights over memory
constexpr size_t kMinPart = 1u << 20;   // smaller parts cost more to hand out than to do
constexpr size_t kStep = 64u * 1024;    // part boundaries, a multiple of any sector size

class PartPool {
public:
    static PartPool& instance()
    {
        // Never joined at exit: an object released then may still hand it work.
        static NeverDestroyed<PartPool> pool;
        return *pool;
    }

    size_t threads() const { return m_workers.size() + 1; }

    void run(size_t parts, const std::function<void(size_t)>& work)
    {
        std::unique_lock job(m_jobLock, std::try_to_lock);
        if (!job.owns_lock() || m_workers.empty() || parts < 2) {
            for (size_t i = 0; i < parts; ++i)
                work(i);
            return;
        }
        {
            std::lock_guard guard(m_lock);
            m_work = &work;
            m_parts = parts;
            m_next = 0;
            m_finished = 0;
            ++m_generation;
        }
        m_wake.notify_all();
        const size_t mine = take(work);
        std::unique_lock guard(m_lock);
        m_finished += mine;
        // Workers that joined this job are out of it before work goes out of scope.
        m_done.wait(guard, [&] { return m_finished == m_parts && m_active == 0; });
        m_work = nullptr;
    }

private:
    friend class NeverDestroyed<PartPool>;
    // The workers wait for jobs until the process ends.
    PartPool()
    {
        const size_t cpus = std::max(1u, std::thread::hardware_concurrency());
        const size_t workers = std::min(cpus, kMaxThreads) - 1;
        try {
            for (size_t i = 0; i < workers; ++i)
                m_workers.emplace_back([this] { workerMain(); });
        } catch (const std::system_error&) {
            // Fewer workers: the callers do the rest.
        }
    }

    // Parts done by this thread.
    size_t take(const std::function<void(size_t)>& work)
    {
        size_t done = 0;
        for (;;) {
            const size_t i = m_next.fetch_add(1);
            if (i >= m_parts)
                return done;
            work(i);
            ++done;
        }
    }

    void workerMain()
    {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(size_t)>* work = nullptr;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [&] { return m_work && m_generation != seen; });
                seen = m_generation;
                work = m_work;
                ++m_active;
            }
            const size_t mine = take(*work);
            std::lock_guard guard(m_lock);
            m_finished += mine;
            --m_active;
            if (m_finished == m_parts && m_active == 0)
                m_done.notify_all();
        }
    }

    std::mutex m_jobLock;  // one job at a time
    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    const std::function<void(size_t)>* m_work = nullptr;
    size_t m_parts = 0;
    std::atomic<size_t> m_next{0};
    size_t m_finished = 0;
    size_t m_active = 0;  // workers inside the current job
    uint64_t m_generation = 0;
    std::vector<std::thread> m_workers;
};

// How many parts a block of bytes is worth.
size_t partsFor(size_t bytes)
{
    // Too small to split: the pool is not started for it.
    if (bytes < 2 * kMinPart)
        return 1;
    return std::clamp<size_t>(bytes / kMinPart, 1, PartPool::instance().threads());
}

// Bytes of each part but the last, on kStep boundaries.
size_t partSize(size_t bytes, size_t parts)
{
    const size_t even = (bytes + parts - 1) / parts;
    return (even + kStep - 1) / kStep * kStep;
}

// errno of the failure, or 0 when the file ended first.
int readWhole(int fd, uint8_t* p, size_t bytes, uint64_t offset)
{
    while (bytes > 0) {
        const ssize_t done = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno ? errno : EIO;
        if (done == 0)
            return -1;
        p += done;
        bytes -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return 0;
}

} // namespace

void runParts(size_t parts, const std::function<void(size_t)>& work)
{
    PartPool::instance().run(parts, work);
}

void copyMemory(void* destination, const void* source, size_t bytes)
{
    if (bytes == 0)
        return;
    const size_t parts = partsFor(bytes);
    if (parts < 2) {
        std::memcpy(destination, source, bytes);
        return;
    }
    const size_t each = partSize(bytes, parts);
    auto* to = static_cast<uint8_t*>(destination);
    const auto* from = static_cast<const uint8_t*>(source);
    runParts(parts, [&](size_t i) {
        const size_t begin = std::min(bytes, i * each);
        const size_t end = std::min(bytes, begin + each);
        std::memcpy(to + begin, from + begin, end - begin);
    });
}

bool readSegments(int fd, const ReadSegment* segments, size_t count)
{
    struct Part {
        uint8_t* buffer;
        size_t bytes;
        uint64_t offset;
    };
    std::vector<Part> parts;
    for (size_t s = 0; s < count; ++s) {
        const ReadSegment& seg = segments[s];
        const size_t n = partsFor(seg.bytes);
        const size_t each = partSize(seg.bytes, n);
        for (size_t begin = 0; begin < seg.bytes; begin += each) {
            const size_t len = std::min(each, seg.bytes - begin);
            parts.push_back({static_cast<uint8_t*>(seg.buffer) + begin, len, seg.offset + begin});
        }
    }
    std::vector<int> results(parts.size(), 0);
    runParts(parts.size(), [&](size_t i) {
        results[i] = readWhole(fd, parts[i].buffer, parts[i].bytes, parts[i].offset);
    });
    for (int r : results) {
        if (r != 0) {
            errno = r > 0 ? r : 0;
            return false;
        }
    }
    return true;
}

} // namespace ql
