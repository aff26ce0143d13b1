// Read-only mappings of whole files.
#include "platform/kernel/files.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <limits>
#include <utility>

#include "platform/kernel/files_internal.h"

namespace ql {

using fileio::errnoResult;

MappedFile::~MappedFile()
{
    close();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_open(std::exchange(other.m_open, false))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    // Without this guard, a self-move would call close() and unmap the very mapping it is about to
    // take over.
    if (this != &other) {
        close();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

HRESULT MappedFile::open(const std::string& path)
{
    // Closing first means a failed open leaves the object closed. The descriptor is released on
    // return, but under POSIX the mapping stays valid after its descriptor closes.
    close();
    struct stat st{};
    UniqueFd fd = fileio::openRegular(path, File::readOnly, st);
    if (!fd.valid())
        return errnoResult();
    return mapDescriptor(fd.get(), st.st_size);
}

HRESULT MappedFile::map(const File& file)
{
    close();
    const std::optional<uint64_t> size = file.size();
    if (!size)
        return errnoResult();
    // Sizes above the int64_t maximum are refused before the narrowing conversion.
    if (*size > uint64_t(std::numeric_limits<int64_t>::max()))
        return E_OUTOFMEMORY;
    return mapDescriptor(file.fd(), int64_t(*size));
}

HRESULT MappedFile::mapDescriptor(int fd, int64_t size)
{
    // A zero-length mmap fails, so a 0-byte file leaves m_data null and m_size 0 but still counts
    // as open.
    if (size > 0) {
        void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED)
            return errnoResult();
        m_data = data;
        m_size = static_cast<size_t>(size);
    }
    m_open = true;
    return S_OK;
}

void MappedFile::close()
{
    // m_data is null both when closed and for an empty file, so munmap runs only on a real
    // mapping.
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_open = false;
}

} // namespace ql
