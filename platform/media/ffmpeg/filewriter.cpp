#include "platform/media/ffmpeg/filewriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/files.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/text/encoding.h"

namespace ql::media::ff {

namespace {

// The permission bits a newly created file gets: 0666 less the process's umask (read without
// changing it, as other threads may create files meanwhile).
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return 0666 & ~static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0644;
}

class FileWriter;

class WriterInputPin final : public CBasePin, public IFileStreamWriter {
public:
    WriterInputPin(FileWriter* filter, CCritSec* lock, HRESULT* hr);
    QL_MEDIA_FORWARD_IUNKNOWN(CBasePin)

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return sameGuid(type->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT EndOfStream() override;

    HRESULT WriteAt(LONGLONG position, const BYTE* data, LONG length) override;
    HRESULT Finish(HRESULT status) override;

protected:
    void* queryExtra(REFIID iid) override
    {
        if (sameGuid(iid, IFileStreamWriter::iid))
            return static_cast<IFileStreamWriter*>(this);
        return nullptr;
    }

private:
    FileWriter* m_writer;
};

class FileWriter final : public CBaseFilter, public IFileSinkFilter2, public IAMFilterMiscFlags {
public:
    FileWriter() : CBaseFilter(u"File writer", nullptr, &m_lock, CLSID_FileWriter)
    {
        HRESULT hr = S_OK;
        m_pin.reset(new WriterInputPin(this, &m_lock, &hr));
    }
    QL_MEDIA_FORWARD_IUNKNOWN(CBaseFilter)

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

    HRESULT Pause() override
    {
        CAutoLock lock(&m_lock);
        if (IsStopped() && m_pin->IsConnected()) {
            const HRESULT hr = open();
            if (FAILED(hr))
                return hr;
        }
        return CBaseFilter::Pause();
    }

    // The file stays open: the filter upstream finishes it when it stops (after us).
    HRESULT Stop() override { return CBaseFilter::Stop(); }

    // IFileSinkFilter2.
    HRESULT SetFileName(const OLECHAR* file, const AM_MEDIA_TYPE*) override
    {
        if (!file)
            return E_POINTER;
        if (!*file)
            return E_INVALIDARG;
        CAutoLock lock(&m_lock);
        m_name = file;
        return S_OK;
    }
    HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) override
    {
        if (!name)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        *name = nullptr;
        if (m_name.empty())
            return E_FAIL;
        const size_t bytes = (m_name.size() + 1) * sizeof(OLECHAR);
        auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc(bytes));
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, m_name.c_str(), bytes);
        *name = copy;
        if (type) {
            CMediaType mt(&MEDIATYPE_Stream);
            mt.SetSubtype(&MEDIASUBTYPE_Avi);
            return CopyMediaType(type, &mt);
        }
        return S_OK;
    }
    HRESULT SetMode(DWORD flags) override
    {
        if (flags & ~AM_FILE_OVERWRITE)
            return E_INVALIDARG;
        m_mode = flags;
        return S_OK;
    }
    HRESULT GetMode(DWORD* flags) override
    {
        if (!flags)
            return E_POINTER;
        *flags = m_mode;
        return S_OK;
    }
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    HRESULT writeAt(LONGLONG position, const BYTE* data, LONG length)
    {
        std::lock_guard io(m_io);
        if (!m_file.isOpen())
            return VFW_E_WRONG_STATE;
        if (FAILED(m_error))
            return m_error;
        if (position < 0 || length < 0)
            return E_INVALIDARG;
        LONG done = 0;
        while (done < length) {
            const ssize_t n = ::pwrite(m_file.fd(), data + done, static_cast<size_t>(length - done),
                                       static_cast<off_t>(position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_error = hresultFromErrno(n < 0 ? errno : ENOSPC);
                return m_error;
            }
            done += static_cast<LONG>(n);
        }
        return S_OK;
    }

    HRESULT finish(HRESULT status)
    {
        std::lock_guard io(m_io);
        if (!m_file.isOpen())
            return FAILED(m_error) ? m_error : S_OK;
        if (SUCCEEDED(status) && SUCCEEDED(m_error)) {
            if (::fdatasync(m_file.fd()) != 0)
                m_error = hresultFromErrno(errno);
            else if (!m_file.close())
                m_error = hresultFromErrno(errno);
            else
                m_error = renameFile(m_file.path(), m_target, true);
            if (SUCCEEDED(m_error)) {
                m_file.keep();
                m_file = TempFile();
                return S_OK;
            }
        }
        m_file.discard();
        m_file = TempFile();
        return FAILED(m_error) ? m_error : status;
    }

    void notifyComplete() { NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this))); }

protected:
    void* queryExtra(REFIID iid) override
    {
        if (sameGuid(iid, IFileSinkFilter::iid) || sameGuid(iid, IFileSinkFilter2::iid))
            return static_cast<IFileSinkFilter2*>(this);
        if (sameGuid(iid, IAMFilterMiscFlags::iid))
            return static_cast<IAMFilterMiscFlags*>(this);
        return nullptr;
    }

private:
    HRESULT open()
    {
        std::lock_guard io(m_io);
        if (m_name.empty())
            return E_FAIL;
        // A run that was never finished leaves nothing behind.
        m_file.discard();
        m_file = TempFile();
        m_error = S_OK;
        m_target = utf16ToUtf8(m_name);
        const size_t slash = m_target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : m_target.substr(0, slash == 0 ? 1 : slash);
        const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
        if (base.empty())
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        HRESULT hr = TempFile::create(folder, "." + base + ".", m_file);
        if (FAILED(hr))
            return hr;
        if (::fchmod(m_file.fd(), newFileMode()) != 0) {
            hr = hresultFromErrno(errno);
            m_file.discard();
            return hr;
        }
        return S_OK;
    }

    CCritSec m_lock;
    std::unique_ptr<WriterInputPin> m_pin;
    std::u16string m_name;
    DWORD m_mode = 0;
    std::mutex m_io;
    TempFile m_file;
    std::string m_target;
    HRESULT m_error = S_OK;
};

WriterInputPin::WriterInputPin(FileWriter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin(u"in", filter, lock, hr, PINDIR_INPUT), m_writer(filter)
{
}

HRESULT WriterInputPin::WriteAt(LONGLONG position, const BYTE* data, LONG length)
{
    if (!data && length > 0)
        return E_POINTER;
    return m_writer->writeAt(position, data, length);
}

HRESULT WriterInputPin::Finish(HRESULT status)
{
    return m_writer->finish(status);
}

HRESULT WriterInputPin::EndOfStream()
{
    m_writer->notifyComplete();
    return S_OK;
}

}  // namespace

HRESULT createFileWriter(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<FileWriter>(outer, iid, out);
}

}  // namespace ql::media::ff
