/*
 * Provides page-aligned anonymous memory, a sector size per folder probed with a raw statx call,
 * and DirectFile. DirectFile uses O_DIRECT and falls back to buffered I/O when the kernel answers
 * EINVAL at open, adopt, write or read. A process-wide fault table guarded by g_faultLock lets
 * tests refuse direct opens, direct writes or memory locks, or fail one numbered write; installing
 * a table restarts the write count. An atomic sector override is checked before any statx probe.
 * Failures become HRESULTs built from errno, and errno is left set.
 */
#include "platform/kernel/directio.h"

#include "platform/kernel/files.h"
#include "platform/kernel/files_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace ql {

namespace {

// Guards g_faults and g_writesSinceFaults together, so counting a write and comparing it with
// failWriteNumber happen as one step across threads and DirectFiles.
std::mutex g_faultLock;
DirectIoFaults g_faults;
uint32_t g_writesSinceFaults = 0;
// A nonzero value forces sectorSizeOfFolder's answer. It is atomic because it is read without the
// fault lock.
std::atomic<uint32_t> g_sectorOverride{0};

DirectIoFaults currentFaults()
{
    std::lock_guard<std::mutex> lock(g_faultLock);
    return g_faults;
}

// 0, or the errno an injected fault gives this write.
int injectedWriteFault(bool direct)
{
    std::lock_guard<std::mutex> lock(g_faultLock);
    // A refused direct write returns before the count, so it uses no write number. The buffered
    // retry that writeAt makes next is counted.
    if (direct && g_faults.refuseDirectWrite)
        return EINVAL;
    ++g_writesSinceFaults;
    // Example: with failWriteNumber 3, the first two counted writes go through and the third
    // fails. Later writes pass again, because the counter keeps rising past 3.
    if (g_faults.failWriteNumber != 0 && g_writesSinceFaults == g_faults.failWriteNumber)
        return g_faults.failErrno;
    return 0;
}

HRESULT errnoResult(int err)
{
    errno = err;
    // A zero errno still yields a failure code, E_FAIL, so an error path never hands back a
    // success.
    return err == 0 ? E_FAIL : hresultFromErrno(err);
}

// v & (v - 1) clears the lowest set bit, which leaves zero only when exactly one bit was set. Zero
// itself is excluded first.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The statx record as the kernel ABI lays it out. Debian 12's C library predates the direct I/O
// fields, so the call goes through syscall() with our own copy of the layout.
struct KernelStatx {
    uint32_t mask;
    uint32_t blksize;
    uint64_t attributes;
    uint32_t nlink;
    uint32_t uid;
    uint32_t gid;
    uint16_t mode;
    uint16_t spare0;
    uint64_t ino;
    uint64_t size;
    uint64_t blocks;
    uint64_t attributesMask;
    uint8_t timestamps[4 * 16];
    uint32_t rdevMajor;
    uint32_t rdevMinor;
    uint32_t devMajor;
    uint32_t devMinor;
    uint64_t mountId;
    uint32_t dioMemAlign;
    uint32_t dioOffsetAlign;
    uint64_t spare[12];
};
// These pin the copy to the kernel's 256-byte record with dioOffsetAlign at byte 156, so a wrong
// field size fails the build instead of reading the wrong bytes.
static_assert(sizeof(KernelStatx) == 256);
static_assert(offsetof(KernelStatx, dioOffsetAlign) == 156);

constexpr uint32_t kStatxDioAlign = 0x2000;
constexpr uint32_t kDefaultSector = 4096;

uint32_t queryDioAlignment(const std::string& folder)
{
#ifdef SYS_statx
    KernelStatx st{};
    // An empty folder means the current directory.
    const char* path = folder.empty() ? "." : folder.c_str();
    if (::syscall(SYS_statx, AT_FDCWD, path, 0, kStatxDioAlign, &st) != 0)
        return 0;
    // A kernel that does not know the bit leaves it clear in the answer, and the alignment fields
    // then mean nothing. That case answers 0, as does a failed call.
    if ((st.mask & kStatxDioAlign) == 0)
        return 0;
    return st.dioOffsetAlign;
#else
    (void)folder;
    return 0;
#endif
}

} // namespace

size_t pageSize()
{
    // Queried once and cached. A failed sysconf falls back to 4096.
    static const size_t size = [] {
        const long v = ::sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<size_t>(v) : size_t{4096};
    }();
    return size;
}

void* allocatePages(size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    // An anonymous private mapping starts on a page boundary and is zero-filled, which gives the
    // memory alignment that O_DIRECT transfers need.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void freePages(void* address, size_t bytes)
{
    if (address && bytes)
        ::munmap(address, bytes);
}

void prefaultForWriting(void* address, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    if (!address)
        return;
    const uintptr_t page = pageSize();
    // Only whole pages inside the block are populated: start rounds up and end rounds down.
    // Example with 4096-byte pages, address 0x1010 and 0x3000 bytes: start is 0x2000 and end is
    // 0x4000, so two pages are advised. The partial pages at both ends are left alone, and the
    // madvise result is ignored.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + bytes) & ~(page - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)address;
    (void)bytes;
#endif
}

bool lockPages(void* address, size_t bytes)
{
    if (!address || bytes == 0)
        return false;
    // An injected refusal sets errno as a failed mlock would, so callers go down the same path as
    // with a real refusal.
    if (currentFaults().refuseMemoryLock) {
        errno = ENOMEM;
        return false;
    }
    return ::mlock(address, bytes) == 0;
}

void unlockPages(void* address, size_t bytes)
{
    if (address && bytes)
        ::munlock(address, bytes);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    // Without this check a self-move would free the block it is about to keep.
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

bool PageBuffer::allocate(size_t bytes)
{
    // The old block is freed first, so a failed allocation leaves the buffer empty rather than
    // still holding the previous block.
    release();
    m_data = allocatePages(bytes);
    m_size = m_data ? bytes : 0;
    return m_data != nullptr;
}

void PageBuffer::release()
{
    freePages(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

uint32_t sectorSizeOfFolder(const std::string& folder)
{
    // A forced size skips the probe and the range checks below, so a test can choose any value.
    if (const uint32_t forced = g_sectorOverride.load())
        return forced;
    const uint32_t align = queryDioAlignment(folder);
    // Example: a reported 4096 is kept as it is. 0, 3000 or 131072 all give 4096, and 256 is
    // raised to 512.
    if (align == 0 || !isPowerOfTwo(align) || align > 65536)
        return kDefaultSector;
    return align < 512 ? 512 : align;
}

uint32_t setSectorSizeOverride(uint32_t bytes) { return g_sectorOverride.exchange(bytes); }

void setDirectIoFaults(const DirectIoFaults& faults)
{
    std::lock_guard<std::mutex> lock(g_faultLock);
    g_faults = faults;
    g_writesSinceFaults = 0;
}

void clearDirectIoFaults() { setDirectIoFaults(DirectIoFaults{}); }

DirectFile::~DirectFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DirectFile::DirectFile(DirectFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_direct(std::exchange(other.m_direct, false)),
      m_closeError(std::exchange(other.m_closeError, 0))
{
}

DirectFile& DirectFile::operator=(DirectFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_direct = std::exchange(other.m_direct, false);
        m_closeError = std::exchange(other.m_closeError, 0);
    }
    return *this;
}

HRESULT DirectFile::open(const std::string& path, Create create, bool direct)
{
    // Opening again closes the current descriptor first, and any error from that close is dropped.
    if (m_fd >= 0)
        close();
    int flags = O_RDWR | O_CLOEXEC;
    if (create == Create::openAlways)
        flags |= O_CREAT;
    else if (create == Create::exclusive)
        flags |= O_CREAT | O_EXCL;

    if (direct) {
        int fd = -1;
        // An injected refusal takes the same path as a kernel EINVAL: errno is set and fd stays
        // -1.
        if (currentFaults().refuseDirectOpen)
            errno = EINVAL;
        else
            fd = ::open(path.c_str(), flags | O_DIRECT, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_direct = true;
            return S_OK;
        }
        // Only EINVAL counts as a refusal of O_DIRECT itself. Any other errno, such as ENOENT or
        // EACCES, fails the open at once.
        if (errno != EINVAL)
            return errnoResult(errno);
        // Some file systems refuse O_DIRECT only after creating the file; open what is there.
    }
    m_fd = ::open(path.c_str(), flags, 0666);
    // Reached only after a direct open answered EINVAL. A buffered exclusive open of a file that
    // already exists still fails with EEXIST.
    if (m_fd < 0 && errno == EEXIST && direct && create == Create::exclusive)
        m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    m_direct = false;
    return m_fd >= 0 ? S_OK : errnoResult(errno);
}

HRESULT DirectFile::adopt(int fd, bool direct)
{
    if (m_fd >= 0)
        close();
    if (fd < 0)
        return errnoResult(EBADF);
    m_fd = fd;
    // The descriptor is owned from here on, so if enabling O_DIRECT fails below, the error result
    // still leaves the file open in this object.
    m_direct = false;
    if (!direct || currentFaults().refuseDirectOpen)
        return S_OK;
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0)
        return errnoResult(errno);
    // An EINVAL from F_SETFL means the file system refuses O_DIRECT. The file then stays buffered
    // and adopt succeeds.
    if (::fcntl(m_fd, F_SETFL, flags | O_DIRECT) == 0)
        m_direct = true;
    else if (errno != EINVAL)
        return errnoResult(errno);
    return S_OK;
}

HRESULT DirectFile::switchToBuffered()
{
    const int flags = ::fcntl(m_fd, F_GETFL);
    // Clears only O_DIRECT and keeps the descriptor's other status flags. If either fcntl fails,
    // the transfer ends with its errno.
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) != 0)
        return errnoResult(errno);
    m_direct = false;
    return S_OK;
}

HRESULT DirectFile::writeAt(const void* data, size_t bytes, uint64_t offset)
{
    if (m_fd < 0)
        return errnoResult(EBADF);
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        ssize_t done;
        // An injected fault is handled exactly like a pwrite failure with that errno, and it
        // writes nothing.
        if (const int fault = injectedWriteFault(m_direct)) {
            errno = fault;
            done = -1;
        } else {
            done = ::pwrite(m_fd, p, bytes, static_cast<off_t>(offset));
        }
        if (done < 0) {
            if (errno == EINTR)
                continue;
            // The retry goes on from the current offset with the bytes still left, so nothing
            // already written is written again.
            if (errno == EINVAL && m_direct) {
                const HRESULT hr = switchToBuffered();
                if (FAILED(hr))
                    return hr;
                continue;
            }
            return errnoResult(errno);
        }
        // A write that reports zero bytes with bytes still left would otherwise loop forever, so
        // it ends as ENOSPC.
        if (done == 0)
            return errnoResult(ENOSPC);
        p += done;
        bytes -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    reachWritePoint();
    return S_OK;
}

HRESULT DirectFile::readAt(void* data, size_t bytes, uint64_t offset)
{
    if (m_fd < 0)
        return errnoResult(EBADF);
    auto* p = static_cast<uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pread(m_fd, p, bytes, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL && m_direct) {
                const HRESULT hr = switchToBuffered();
                if (FAILED(hr))
                    return hr;
                continue;
            }
            return errnoResult(errno);
        }
        // The file ended before the range was filled. errno is cleared because no call failed, and
        // the bytes read so far stay in the buffer.
        if (done == 0) {
            errno = 0;
            return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        }
        p += done;
        bytes -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return S_OK;
}

HRESULT DirectFile::preallocate(uint64_t bytes)
{
    if (m_fd < 0)
        return errnoResult(EBADF);
    // fallocate rejects a zero length, so a size of 0 is handled by the truncate alone.
    if (bytes == 0)
        return truncate(0);
    int rc;
    do {
        rc = ::fallocate(m_fd, 0, 0, static_cast<off_t>(bytes));
    } while (rc != 0 && errno == EINTR);
    // fallocate never shrinks: the truncate below also cuts a longer file to size.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
        return errnoResult(errno);
    return truncate(bytes);
}

HRESULT DirectFile::truncate(uint64_t bytes)
{
    if (m_fd < 0)
        return errnoResult(EBADF);
    // The descriptor is lent to fileio::truncateOpen as a UniqueFd. release then takes back
    // whichever descriptor it ends with, and m_closeError can receive the errno of a descriptor
    // that was closed along the way.
    UniqueFd fd(std::exchange(m_fd, -1));
    const int rc = fileio::truncateOpen(fd, bytes, m_closeError);
    m_fd = fd.release();
    if (rc != 0)
        return errnoResult(errno);
    reachWritePoint();
    return S_OK;
}

HRESULT DirectFile::sync()
{
    if (m_fd < 0)
        return errnoResult(EBADF);
    if (FAILED(flushFile(m_fd)))
        return errnoResult(errno);
    // A close error left by truncate fails the sync even when the flush succeeded. It is not
    // cleared here, so close() reports it too.
    if (m_closeError != 0)
        return errnoResult(m_closeError);
    reachWritePoint();
    return S_OK;
}

HRESULT DirectFile::close()
{
    if (m_fd < 0)
        return S_OK;
    const int fd = std::exchange(m_fd, -1);
    m_direct = false;
    // A late error from a replaced descriptor takes precedence over this close's own result. Both
    // the descriptor and the stored error are cleared, so the object can be opened again.
    const int late = std::exchange(m_closeError, 0);
    if (::close(fd) == 0 && late == 0)
        return S_OK;
    return errnoResult(late != 0 ? late : errno);
}

} // namespace ql
