#include "platform/media/sample.h"

#include <cstring>

#include <algorithm>
#include <new>

namespace ql::media {

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG length)
    : m_allocator(allocator), m_buffer(buffer), m_size(length), m_ownBuffer(buffer), m_ownSize(length)
{
}

CMediaSample::~CMediaSample()
{
    if (m_type)
        DeleteMediaType(m_type);
}

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (iid == IMediaSample::iid || iid == IUnknown::iid) {
        *out = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CMediaSample::Release()
{
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        clearProperties();
        m_allocator->sampleReturned(this);
    }
    return left;
}

void CMediaSample::LendBuffer(BYTE* data, LONG size, std::function<void()> returned)
{
    if (m_returned)
        m_returned();
    m_buffer = data;
    m_size = size;
    m_returned = std::move(returned);
}

void CMediaSample::clearProperties()
{
    if (m_returned) {
        std::function<void()> returned;
        returned.swap(m_returned);
        m_buffer = m_ownBuffer;
        m_size = m_ownSize;
        returned();
    }
    m_actual = 0;
    m_timeValid = m_stopValid = m_mediaTimeValid = false;
    m_sync = m_preroll = m_discontinuity = false;
    if (m_type) {
        DeleteMediaType(m_type);
        m_type = nullptr;
    }
}

HRESULT CMediaSample::GetPointer(BYTE** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

LONG CMediaSample::GetSize() { return m_size; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (!start || !end)
        return E_POINTER;
    if (!m_timeValid)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    if (!m_stopValid) {
        *end = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_end;
    return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (!start) {
        m_timeValid = m_stopValid = false;
        return S_OK;
    }
    m_timeValid = true;
    m_start = *start;
    m_stopValid = end != nullptr;
    if (end)
        m_end = *end;
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return m_sync ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL sync)
{
    m_sync = sync != 0;
    return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return m_preroll ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL preroll)
{
    m_preroll = preroll != 0;
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_actual; }

HRESULT CMediaSample::SetActualDataLength(LONG length)
{
    if (length < 0 || length > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!m_type)
        return S_FALSE;
    *type = CreateMediaType(m_type);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    if (m_type) {
        DeleteMediaType(m_type);
        m_type = nullptr;
    }
    if (!type)
        return S_OK;
    m_type = CreateMediaType(type);
    return m_type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::IsDiscontinuity() { return m_discontinuity ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    m_discontinuity = discontinuity != 0;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end)
{
    if (!start || !end)
        return E_POINTER;
    if (!m_mediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *end = m_mediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end)
{
    if (!start) {
        m_mediaTimeValid = false;
        return S_OK;
    }
    if (!end)
        return E_POINTER;
    m_mediaTimeValid = true;
    m_mediaStart = *start;
    m_mediaEnd = *end;
    return S_OK;
}

namespace {

// SIMD readers (libswscale, decoders) may load a little past the end of a picture: every buffer
// carries zeroed slack behind its reported size.
constexpr size_t kTailSlack = 64;
// Pictures are copied out of these buffers into page-aligned frame buffers (a movie's stream
// buffer). A source that starts a little below the destination within 4 KiB makes each load wait
// on a store just made to another address of the same low bits (4K aliasing), and halves the
// copy's speed; where the heap put the block then decided it, so the speed changed with the
// environment's size. Picture-sized buffers therefore start half a page into a page.
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kStartInPage = kPage / 2;

bool placedInPage(const ALLOCATOR_PROPERTIES& p)
{
    return size_t(p.cbBuffer) >= 4 * kPage && uintptr_t(p.cbAlign) <= kStartInPage;
}

// The bytes Commit allocates for one buffer of checked properties.
size_t blockBytes(const ALLOCATOR_PROPERTIES& p)
{
    return size_t(p.cbBuffer) + size_t(p.cbPrefix) + size_t(placedInPage(p) ? kPage : p.cbAlign) + kTailSlack;
}

} // namespace

CMemAllocator::CMemAllocator() = default;

CMemAllocator::~CMemAllocator() { freeAll(); }

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    std::lock_guard guard(m_lock);
    if (m_committed)
        return VFW_E_ALREADY_COMMITTED;
    if (m_outstanding > 0)
        return VFW_E_BUFFERS_OUTSTANDING;
    ALLOCATOR_PROPERTIES p = *request;
    if (p.cbAlign == 0)
        p.cbAlign = 1;
    if (p.cbAlign < 0 || (p.cbAlign & (p.cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (p.cBuffers <= 0 || p.cbBuffer <= 0 || p.cbPrefix < 0)
        return E_INVALIDARG;
    // The limits hold for what Commit allocates, the page a placement adds and the slack included.
    const size_t each = blockBytes(p);
    if (each > kMaxAllocatorBytes || size_t(p.cBuffers) > kMaxAllocatorTotalBytes / each)
        return E_INVALIDARG;
    // Buffers kept from an earlier commit serve only the properties they were made for.
    if (p.cBuffers != m_props.cBuffers || p.cbBuffer != m_props.cbBuffer ||
        p.cbAlign != m_props.cbAlign || p.cbPrefix != m_props.cbPrefix)
        freeAll();
    m_props = p;
    m_propsSet = true;
    *actual = p;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props)
{
    if (!props)
        return E_POINTER;
    std::lock_guard guard(m_lock);
    *props = m_props;
    return S_OK;
}

HRESULT CMemAllocator::Commit()
{
    std::lock_guard guard(m_lock);
    if (!m_propsSet)
        return VFW_E_SIZENOTSET;
    if (m_committed)
        return S_OK;
    if (!m_all.empty()) {
        // The buffers of the last commit, kept (samples still out come back to the pool).
        m_committed = true;
        return S_OK;
    }
    const bool placed = placedInPage(m_props);
    const size_t each = blockBytes(m_props);
    try {
        // Room first, so that a sample made is always listed and freed with the rest.
        const size_t count = size_t(std::max<LONG>(m_props.cBuffers, 0));
        m_blocks.reserve(count);
        m_all.reserve(count);
        m_pool.reserve(count);
        for (LONG i = 0; i < m_props.cBuffers; ++i) {
            std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[each]);
            if (!block) {
                freeAll();
                return E_OUTOFMEMORY;
            }
            uintptr_t at = reinterpret_cast<uintptr_t>(block.get()) + uintptr_t(m_props.cbPrefix);
            if (placed)
                at += (kStartInPage - at) & (kPage - 1); // cbAlign divides kStartInPage
            else
                at = (at + uintptr_t(m_props.cbAlign) - 1) & ~(uintptr_t(m_props.cbAlign) - 1);
            std::memset(reinterpret_cast<BYTE*>(at) + m_props.cbBuffer, 0, kTailSlack);
            auto* sample = new CMediaSample(this, reinterpret_cast<BYTE*>(at), m_props.cbBuffer);
            m_blocks.push_back(std::move(block));
            m_all.push_back(sample);
            m_pool.push_back(sample);
        }
    } catch (const std::bad_alloc&) {
        freeAll();
        return E_OUTOFMEMORY;
    }
    m_committed = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit()
{
    std::lock_guard guard(m_lock);
    if (!m_committed)
        return S_OK;
    // The buffers stay for the next Commit: a seek decommits and commits again, and freeing
    // them would fault in every picture buffer anew.
    m_committed = false;
    m_free.notify_all();
    return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    CMediaSample* got = nullptr;
    {
        std::unique_lock guard(m_lock);
        for (;;) {
            if (!m_committed)
                return VFW_E_NOT_COMMITTED;
            if (!m_pool.empty())
                break;
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_free.wait(guard);
        }
        got = m_pool.back();
        m_pool.pop_back();
        ++m_outstanding;
    }
    AddRef(); // dropped when the sample comes back
    got->AddRef();
    if (start)
        got->SetTime(start, end);
    *sample = got;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample)
{
    // Samples come back by their own Release; nothing else to do.
    return sample ? S_OK : E_POINTER;
}

LONG CMemAllocator::Outstanding() const
{
    std::lock_guard guard(m_lock);
    return m_outstanding;
}

void CMemAllocator::sampleReturned(CMediaSample* sample)
{
    {
        std::lock_guard guard(m_lock);
        --m_outstanding;
        m_pool.push_back(sample);
        m_free.notify_one();
    }
    Release();
}

void CMemAllocator::freeAll()
{
    for (CMediaSample* s : m_all)
        delete s;
    m_all.clear();
    m_pool.clear();
    m_blocks.clear();
}

} // namespace ql::media
