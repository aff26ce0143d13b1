#pragma once
// Media samples and the memory allocator that pools them.
//
// A sample belongs to its allocator. GetBuffer hands it out with one reference and a reference
// on the allocator; when the last reference goes the sample's properties are cleared and it
// returns to the pool (decommitted or not), and the allocator reference is dropped. So samples
// may outlive the pins that used them.
//
// Thread-safe: GetBuffer, sample release and Commit/Decommit may come from any thread.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/object.h"
#include "platform/media/interfaces.h"

namespace ql::media {

class CMemAllocator;

class QLP_API CMediaSample final : public IMediaSample {
public:
    // buffer: length bytes owned by the allocator.
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG length);
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // Carries memory that is not the allocator's until the sample comes back, when `returned`
    // runs and the sample has its own buffer again: a producer that already holds the data (a
    // demuxed packet) passes it on without a copy. The memory must stay valid, unchanged and
    // readable 64 bytes past size until then.
    void LendBuffer(BYTE* data, LONG size, std::function<void()> returned);

private:
    friend class CMemAllocator;
    ~CMediaSample();
    void clearProperties();

    CMemAllocator* m_allocator;
    BYTE* m_buffer;
    LONG m_size;
    BYTE* m_ownBuffer;
    LONG m_ownSize;
    std::function<void()> m_returned;  // while lent memory is in place
    std::atomic<ULONG> m_refs{0};
    LONG m_actual = 0;
    bool m_timeValid = false, m_stopValid = false, m_mediaTimeValid = false;
    bool m_sync = false, m_preroll = false, m_discontinuity = false;
    REFERENCE_TIME m_start = 0, m_end = 0;
    LONGLONG m_mediaStart = 0, m_mediaEnd = 0;
    AM_MEDIA_TYPE* m_type = nullptr;
};

// Buffers of cbPrefix + cbBuffer bytes aligned to cbAlign (a power of two). SetProperties only
// while decommitted (VFW_E_ALREADY_COMMITTED) or with no sample outstanding
// (VFW_E_BUFFERS_OUTSTANDING); counts and sizes must be positive, each buffer at most
// kMaxAllocatorBytes and all of them at most kMaxAllocatorTotalBytes (E_INVALIDARG), counted as
// Commit allocates them (prefix, alignment or the page a picture's placement adds, slack), so a size
// read from a file cannot reserve all memory while two of the largest pictures still fit.
// Commit allocates (E_OUTOFMEMORY) unless buffers of an earlier commit are kept; Decommit makes
// GetBuffer fail (waiters too) but keeps the buffers, so that Decommit/Commit around a seek costs
// no allocation. They are freed when SetProperties changes the properties, and with the allocator.
class QLP_API CMemAllocator : public ComObject<IMemAllocator> {
public:
    static constexpr size_t kMaxAllocatorBytes = size_t(1) << 31;
    static constexpr size_t kMaxAllocatorTotalBytes = size_t(1) << 33;

    CMemAllocator();

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    // Samples handed out and not yet back (for tests and diagnostics).
    LONG Outstanding() const;

private:
    ~CMemAllocator() override;
    friend class CMediaSample;
    void sampleReturned(CMediaSample* sample);
    void freeAll();

    mutable std::mutex m_lock;
    std::condition_variable m_free;
    ALLOCATOR_PROPERTIES m_props{};
    bool m_propsSet = false;
    bool m_committed = false;
    LONG m_outstanding = 0;
    std::vector<CMediaSample*> m_pool;   // free samples
    std::vector<CMediaSample*> m_all;    // every sample made at Commit
    std::vector<std::unique_ptr<BYTE[]>> m_blocks;
};

} // namespace ql::media
