/*
 * Opens one file per filter and offers it through a single output pin, which a downstream parser
 * pulls from by position instead of receiving pushed samples. Load opens the file and reads its
 * first 12 bytes to choose a subtype unless the caller gave a type. Only then does it create the
 * pin, so the filter reports no pins until a load succeeds. The pin answers connection checks and
 * type queries from the filter's stored type, and it serves SyncRead and Length from the filter's
 * file descriptor. Filter and pin share the filter's m_lock, which guards the pin pointer and the
 * loaded state.
 */
#include "platform/media/ffmpeg/asyncsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/parallel.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/text/encoding.h"

namespace ql::media::ff {

namespace {

const OLECHAR kFilterName[] = u"File Source (Async.)";
const OLECHAR kPinName[] = u"Output";

class AsyncSource;

class AsyncOutputPin final : public CBasePin, public IAsyncReader {
public:
    AsyncOutputPin(AsyncSource* filter, CCritSec* lock, HRESULT* hr);
    QL_MEDIA_FORWARD_IUNKNOWN(CBasePin)

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    // Nothing flows through this pin.
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* read) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;

protected:
    void* queryExtra(REFIID iid) override;

private:
    AsyncSource* m_source;
};

class AsyncSource final : public CBaseFilter, public IFileSourceFilter {
public:
    AsyncSource() : CBaseFilter(kFilterName, nullptr, &m_lock, CLSID_AsyncReader) {}
    ~AsyncSource() override = default;
    QL_MEDIA_FORWARD_IUNKNOWN(CBaseFilter)

    int GetPinCount() override
    {
        CAutoLock lock(&m_lock);
        // There are no pins before a successful Load and one after it; GetPin answers null for any
        // index but 0.
        return m_pin ? 1 : 0;
    }
    CBasePin* GetPin(int n) override
    {
        CAutoLock lock(&m_lock);
        return n == 0 ? m_pin.get() : nullptr;
    }

    HRESULT Load(const OLECHAR* file, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) override;

    const CMediaType& streamType() const { return m_type; }
    int fd() const { return m_file.fd(); }
    int64_t size() const { return m_size; }

protected:
    void* queryExtra(REFIID iid) override
    {
        if (sameGuid(iid, IFileSourceFilter::iid))
            return static_cast<IFileSourceFilter*>(this);
        return nullptr;
    }

private:
    CCritSec m_lock;
    File m_file;
    int64_t m_size = 0;
    std::u16string m_path;
    CMediaType m_type;
    std::unique_ptr<AsyncOutputPin> m_pin;
};

AsyncOutputPin::AsyncOutputPin(AsyncSource* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin(kPinName, filter, lock, hr, PINDIR_OUTPUT), m_source(filter)
{
}

void* AsyncOutputPin::queryExtra(REFIID iid)
{
    if (sameGuid(iid, IAsyncReader::iid))
        return static_cast<IAsyncReader*>(this);
    return nullptr;
}

HRESULT AsyncOutputPin::CheckConnect(IPin* pin)
{
    // A pull pin: the other side must be an input pin; it needs no allocator from us.
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    if (!pin || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT AsyncOutputPin::CheckMediaType(const CMediaType* type)
{
    // The major type must match the loaded one, and a GUID_NULL subtype counts as a wildcard. For
    // an AVI file, MEDIATYPE_Stream with no subtype is accepted, while MEDIATYPE_Stream with
    // MEDIASUBTYPE_WAVE is refused.
    const CMediaType& mine = m_source->streamType();
    if (!sameGuid(type->majortype, mine.majortype))
        return S_FALSE;
    if (!sameGuid(type->subtype, GUID_NULL) && !sameGuid(type->subtype, mine.subtype))
        return S_FALSE;
    return S_OK;
}

HRESULT AsyncOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    // Only one type is offered: the one fixed at Load.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = m_source->streamType();
    return S_OK;
}

HRESULT AsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer, LONG* read)
{
    if (read)
        *read = 0;
    if (position < 0 || length < 0)
        return E_INVALIDARG;
    if (!buffer && length > 0)
        return E_POINTER;
    // A large read inside the file goes in parallel parts; one that may meet the end (or that
    // did) is read in order, so that the count of bytes before the end is exact.
    if (size_t(length) >= kParallelWorthBytes) {
        const ReadSegment whole{buffer, size_t(length), uint64_t(position)};
        if (readSegments(m_source->fd(), &whole, 1)) {
            if (read)
                *read = length;
            return S_OK;
        }
        // A failure that leaves errno at zero falls through to the ordered read below, which
        // counts the bytes up to the end.
        if (errno != 0)
            return hresultFromErrno(errno);
    }
    LONG done = 0;
    // The loop repeats because pread can return fewer bytes than asked. EINTR retries, and a zero
    // return is the end of the file. For a 100-byte file at position 90 with length 20, done is
    // 10, *read is 10 and the answer is S_FALSE.
    while (done < length) {
        const ssize_t n = ::pread(m_source->fd(), buffer + done, static_cast<size_t>(length - done),
                                  static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return hresultFromErrno(errno);
        }
        if (n == 0)
            break;
        done += static_cast<LONG>(n);
    }
    if (read)
        *read = done;
    return done == length ? S_OK : S_FALSE;
}

HRESULT AsyncOutputPin::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total || !available)
        return E_POINTER;
    struct stat st {};
    // The file may still grow (a recording in progress): ask each time.
    if (::fstat(m_source->fd(), &st) != 0)
        return hresultFromErrno(errno);
    *total = *available = st.st_size;
    return S_OK;
}

HRESULT AsyncSource::Load(const OLECHAR* file, const AM_MEDIA_TYPE* type)
{
    if (!file)
        return E_POINTER;
    // The lock covers the whole load, so GetPin or GetCurFile on another thread sees either no pin
    // or a fully loaded filter.
    CAutoLock lock(&m_lock);
    // One file per filter: pins handed out must stay valid while the filter lives.
    if (m_pin)
        return E_UNEXPECTED;
    const std::string path = utf16ToUtf8(file);
    // Through File: a FIFO at the path is refused instead of blocking the open.
    File opened;
    HRESULT hr = opened.open(path);
    if (FAILED(hr))
        return hr;
    const std::optional<uint64_t> size = opened.size();
    if (!size)
        return hresultFromErrno(errno);
    // Only 12 bytes are needed for the RIFF check. A shorter file leaves n below 12 and gets
    // GUID_NULL.
    BYTE head[12] = {};
    size_t n = 0;
    hr = opened.readSomeAt(head, sizeof head, 0, n);
    if (FAILED(hr))
        return hr;

    CMediaType mt;
    if (type) {
        // A type from the caller is used as given, without being checked against the file's
        // header.
        mt = *type;
    } else {
        mt.SetType(&MEDIATYPE_Stream);
        const GUID subtype = streamSubtypeFromHeader(head, static_cast<size_t>(n));
        mt.SetSubtype(&subtype);
    }
    hr = S_OK;
    // The pin is made before any member changes. If that fails, the filter stays unloaded and a
    // later Load can try again.
    auto pin = std::unique_ptr<AsyncOutputPin>(new (std::nothrow) AsyncOutputPin(this, &m_lock, &hr));
    if (!pin)
        return E_OUTOFMEMORY;
    // The opened file and its details are committed together, only after every step has succeeded.
    m_file = std::move(opened);
    m_size = int64_t(*size);
    m_path = file;
    m_type = mt;
    m_pin = std::move(pin);
    IncrementPinVersion();
    return S_OK;
}

HRESULT AsyncSource::GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type)
{
    if (!name)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *name = nullptr;
    if (!m_pin)
        return E_FAIL;
    // The size includes the terminator; a 10-character path copies 22 bytes.
    const size_t bytes = (m_path.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc(bytes));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, m_path.c_str(), bytes);
    *name = copy;
    // The copied name stays with the caller even if copying the type fails.
    if (type)
        return CopyMediaType(type, &m_type);
    return S_OK;
}

}  // namespace

GUID streamSubtypeFromHeader(const BYTE* head, size_t length)
{
    // "RIFF", then any 4 bytes, then "WAVE" gives MEDIASUBTYPE_WAVE; bytes 4 to 7 are never looked
    // at.
    if (length >= 12 && std::memcmp(head, "RIFF", 4) == 0) {
        if (std::memcmp(head + 8, "AVI ", 4) == 0)
            return MEDIASUBTYPE_Avi;
        if (std::memcmp(head + 8, "WAVE", 4) == 0)
            return MEDIASUBTYPE_WAVE;
    }
    return GUID_NULL;
}

HRESULT createAsyncSource(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<AsyncSource>(outer, iid, out);
}

}  // namespace ql::media::ff
