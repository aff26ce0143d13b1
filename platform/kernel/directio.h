#pragma once
// Unbuffered file output for recordings: page-aligned memory, the sector size of a volume, and a
// file that writes with O_DIRECT where the file system allows it and with ordinary buffered I/O
// where it does not (tmpfs on older kernels, some FUSE mounts answer EINVAL).
//
// Direct transfers need the memory, the file offset and the length aligned: memory from
// allocatePages is aligned to the page, which covers every DIO memory alignment Linux reports;
// offsets and lengths are the caller's business (multiples of sectorSizeOfFolder()).
//
// The free functions are thread-safe. A DirectFile is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/export.h"
#include "platform/base/hresult.h"

namespace ql {

QLP_API size_t pageSize();

// Zero-filled anonymous memory aligned to the page; nullptr when bytes is 0 or the system refuses.
// Release with freePages and the same byte count.
QLP_API void* allocatePages(size_t bytes);
QLP_API void freePages(void* address, size_t bytes);
// Faults in, in one call, the whole pages inside a block about to be written whole: a fault per
// page during the first write costs several times as much. Best effort; kernels without
// MADV_POPULATE_WRITE fault as usual.
QLP_API void prefaultForWriting(void* address, size_t bytes);

// Keeps the pages in RAM (mlock). Best effort: ordinary users have a small RLIMIT_MEMLOCK, so a
// refusal is normal and callers must work without the lock.
QLP_API bool lockPages(void* address, size_t bytes);
QLP_API void unlockPages(void* address, size_t bytes);

// Owns one block from allocatePages.
class QLP_API PageBuffer {
public:
    PageBuffer() = default;
    explicit PageBuffer(size_t bytes) { allocate(bytes); }
    ~PageBuffer() { release(); }
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // Replaces the block; false (and empty) when the memory cannot be had.
    bool allocate(size_t bytes);
    void release();
    uint8_t* data() const { return static_cast<uint8_t*>(m_data); }
    size_t size() const { return m_size; }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

// Bytes per sector of the volume that holds folder: the file offset alignment that statx reports
// for direct I/O, else 4096 (old kernels, file systems without direct I/O, a folder that cannot be
// reached). Always a power of two between 512 and 65536. An override set for tests wins.
QLP_API uint32_t sectorSizeOfFolder(const std::string& folder);
// 0 removes the override; answers the previous one.
QLP_API uint32_t setSectorSizeOverride(uint32_t bytes);

class ScopedSectorSize {
public:
    explicit ScopedSectorSize(uint32_t bytes) : m_previous(setSectorSizeOverride(bytes)) {}
    ~ScopedSectorSize() { setSectorSizeOverride(m_previous); }
    ScopedSectorSize(const ScopedSectorSize&) = delete;
    ScopedSectorSize& operator=(const ScopedSectorSize&) = delete;

private:
    uint32_t m_previous;
};

// Faults that tests inject into the functions above, process-wide. Default: none.
struct DirectIoFaults {
    bool refuseDirectOpen = false;  // open with O_DIRECT answers EINVAL
    bool refuseDirectWrite = false; // every direct write answers EINVAL
    bool refuseMemoryLock = false;  // lockPages answers false
    // The failWriteNumber-th write (1-based, counted from installation, any DirectFile) fails with
    // failErrno and writes nothing; 0 disables.
    uint32_t failWriteNumber = 0;
    int failErrno = 28; // ENOSPC
};
QLP_API void setDirectIoFaults(const DirectIoFaults& faults);
QLP_API void clearDirectIoFaults();

class ScopedDirectIoFaults {
public:
    explicit ScopedDirectIoFaults(const DirectIoFaults& faults) { setDirectIoFaults(faults); }
    ~ScopedDirectIoFaults() { clearDirectIoFaults(); }
    ScopedDirectIoFaults(const ScopedDirectIoFaults&) = delete;
    ScopedDirectIoFaults& operator=(const ScopedDirectIoFaults&) = delete;
};

// A file opened for reading and writing. Results are S_OK or an HRESULT from the errno of the
// failing call; errno is left set.
class QLP_API DirectFile {
public:
    enum class Create { openExisting, openAlways, exclusive };

    DirectFile() = default;
    ~DirectFile(); // closes; an error of that close is lost, so call close() when it matters
    DirectFile(DirectFile&& other) noexcept;
    DirectFile& operator=(DirectFile&& other) noexcept;
    DirectFile(const DirectFile&) = delete;
    DirectFile& operator=(const DirectFile&) = delete;

    // New files get mode 0666 less the umask. With direct, O_DIRECT is tried first and a refusal
    // (EINVAL) opens the file for buffered I/O instead; isDirect() tells which it got.
    HRESULT open(const std::string& path, Create create, bool direct);
    // Takes over an open read-write descriptor (a PendingFile's duplicate, say); with direct,
    // O_DIRECT is switched on where the file system allows it, as open() does.
    HRESULT adopt(int fd, bool direct);
    bool isOpen() const { return m_fd >= 0; }
    bool isDirect() const { return m_direct; }
    int fd() const { return m_fd; }

    // The whole range or an error: short transfers are continued, EINTR is retried, a write that
    // makes no progress is ERROR_DISK_FULL, a read that meets the end of file ERROR_HANDLE_EOF.
    // A direct write refused with EINVAL (alignment the file system does not accept) turns the
    // file into a buffered one and is done again; everything already written stays valid.
    HRESULT writeAt(const void* data, size_t bytes, uint64_t offset);
    HRESULT readAt(void* data, size_t bytes, uint64_t offset);

    // Sizes the file to bytes with its blocks reserved (fallocate), so that later writes inside
    // it cannot run out of space; where the file system cannot reserve, only sets the size.
    // A full disk is an error.
    HRESULT preallocate(uint64_t bytes);
    // As File::truncate: on a FUSE mount the file is opened anew with the same flags (O_DIRECT
    // kept), fd() changes, and a write error the old open reports at its close is answered by the
    // next sync() and by close().
    HRESULT truncate(uint64_t bytes);
    HRESULT sync();
    // Closes; the result reports a failed close (a late write error on some file systems).
    HRESULT close();

private:
    HRESULT switchToBuffered();

    int m_fd = -1;
    bool m_direct = false;
    int m_closeError = 0; // errno of a replaced open's close, for sync() and close()
};

} // namespace ql
