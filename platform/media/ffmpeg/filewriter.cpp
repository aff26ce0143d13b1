/*
 * A renderer-type sink whose only pin takes no samples: the upstream mux writes through the pin's
 * IFileStreamWriter, and the pin forwards WriteAt and Finish into the filter. Pause from Stopped,
 * with the pin connected, opens the file, either at a staged path of the caller's folder
 * transaction or in a new transaction of its own. Writes and finish are serialised by m_io, apart
 * from the filter lock. The first write failure sticks and is answered by every later write.
 * Finish either syncs, closes and commits, or discards everything, and an exit hook discards an
 * unfinished file.
 */
#include "platform/media/ffmpeg/filewriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/exitcancel.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/text/encoding.h"

namespace ql::media::ff {

namespace {

class FileWriter;

// Input pin whose IFileStreamWriter methods simply forward to the owning FileWriter.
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
        // Only the move out of Stopped opens the file; Pause while already paused or running keeps
        // the current one.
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
        // A name the file system refuses is refused now, not after the whole encode.
        if (const HRESULT hr = checkFinalPath(utf16ToUtf8(file)); FAILED(hr))
            return hr;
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
        // The copy includes the terminator: an 8-character name takes 18 bytes.
        const size_t bytes = (m_name.size() + 1) * sizeof(OLECHAR);
        auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc(bytes));
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, m_name.c_str(), bytes);
        *name = copy;
        if (type) {
            CMediaType mt(&MEDIATYPE_Stream);
            mt.SetSubtype(&MEDIASUBTYPE_Avi);
            // The type reported is always Stream/Avi, whatever SetFileName was given.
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
        // m_io, not m_lock, guards the file, because writes arrive on the upstream thread while
        // state changes hold the filter lock.
        std::lock_guard io(m_io);
        if (!m_file.isOpen())
            return VFW_E_WRONG_STATE;
        // After one failed write, every later write answers that same failure without touching the
        // file.
        if (FAILED(m_error))
            return m_error;
        if (position < 0 || length < 0)
            return E_INVALIDARG;
        const HRESULT hr = m_file.writeAt(data, static_cast<size_t>(length), static_cast<uint64_t>(position));
        if (FAILED(hr))
            m_error = hr;
        return hr;
    }

    HRESULT finish(HRESULT status)
    {
        std::lock_guard io(m_io);
        // A second Finish finds the file closed and answers the first outcome again.
        if (!m_file.isOpen())
            return FAILED(m_error) ? m_error : S_OK;
        // The order matters: sync, close, then commit. Each step runs only if the one before
        // succeeded, and the first failure becomes m_error.
        if (SUCCEEDED(status) && SUCCEEDED(m_error)) {
            // The data must be on disk before the name replaces the older file.
            m_error = m_file.sync();
            if (SUCCEEDED(m_error))
                m_error = m_file.close();
            if (SUCCEEDED(m_error) && !m_direct)
                m_error = m_save.commit();
            if (SUCCEEDED(m_error))
                return S_OK;
        }
        discard();
        // The result is a write or commit failure if there was one, otherwise the caller's status.
        // For example, Finish(E_ABORT) with clean writes answers E_ABORT.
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
    void discard()
    {
        // Only a direct file is deleted by hand. A staged one is dropped by the rollback below.
        if (m_file.isOpen() && m_direct)
            deleteFile(m_path);
        m_file.close();
        m_save.rollback();
    }

    HRESULT open()
    {
        std::lock_guard io(m_io);
        if (m_name.empty())
            return E_FAIL;
        // A run that was never finished leaves nothing behind.
        discard();
        m_error = S_OK;
        const std::string target = utf16ToUtf8(m_name);
        const size_t slash = target.rfind('/');
        // Examples: "clip.avi" gives folder "." and base "clip.avi"; "/clip.avi" gives "/" and
        // "clip.avi". "out/" leaves an empty base and is refused.
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        if (base.empty())
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        // Written in the folder's staging area under its own name, and renamed over an older file
        // only when complete: a failed or killed run leaves the folder as it was.
        // A target that is already staged belongs to the caller's transaction.
        m_direct = FolderTransaction::isStagedPath(target);
        if (m_direct) {
            m_path = target;
            return m_file.open(target, File::readWrite | File::exclusive);
        }
        // A program that leaves while the graph writes abandons the file as a stopped graph does.
        m_atExit.arm([this] {
            std::lock_guard io(m_io);
            m_error = E_ABORT;
            discard();
        });
        // The transaction is begun in the target's folder, the existing target is registered as
        // the old file, and the staged file is opened. Any failure rolls the transaction back.
        HRESULT hr = m_save.begin(folder);
        if (SUCCEEDED(hr))
            hr = m_save.addOldFile(target);
        if (SUCCEEDED(hr))
            hr = m_file.open(m_save.stagedPath(base), File::readWrite | File::exclusive);
        if (FAILED(hr))
            m_save.rollback();
        return FAILED(hr) ? hr : S_OK;
    }

    CCritSec m_lock;
    std::unique_ptr<WriterInputPin> m_pin;
    std::u16string m_name;
    DWORD m_mode = 0;
    std::mutex m_io;
    FolderTransaction m_save;
    File m_file;
    bool m_direct = false; // written at a staged path of the caller's transaction
    std::string m_path;
    HRESULT m_error = S_OK;
    ExitCancel m_atExit; // last: gone before what its cancel uses
};

// The pin shares the filter's lock. The HRESULT passed to the base pin is ignored by the filter.
WriterInputPin::WriterInputPin(FileWriter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin(u"in", filter, lock, hr, PINDIR_INPUT), m_writer(filter)
{
}

HRESULT WriterInputPin::WriteAt(LONGLONG position, const BYTE* data, LONG length)
{
    // A null buffer is accepted only with a length of 0.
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
    // End of stream only reports completion; the file is kept or removed by Finish.
    m_writer->notifyComplete();
    return S_OK;
}

}  // namespace

HRESULT createFileWriter(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<FileWriter>(outer, iid, out);
}

}  // namespace ql::media::ff
