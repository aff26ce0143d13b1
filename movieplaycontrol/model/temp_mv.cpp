#include "movieplaycontrol/model/temp_mv.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ql::model {

namespace {

// Without following a link: the name itself, which is what unlink removes.
std::optional<FileIdentity> entryIdentity(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Far more names than any number of live movies; ends the search in a folder we cannot write.
constexpr int kMaxNumber = 100000;

} // namespace

TemporaryMvFile::TemporaryMvFile(TemporaryMvFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_identity(std::exchange(other.m_identity, std::nullopt))
{
}

TemporaryMvFile& TemporaryMvFile::operator=(TemporaryMvFile&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, {});
        m_identity = std::exchange(other.m_identity, std::nullopt);
    }
    return *this;
}

bool TemporaryMvFile::claim(const std::string& folder)
{
    remove();
    if (folder.empty())
        return false;
    const std::string prefix = folder.back() == '/' ? folder + "temp" : folder + "/temp";
    for (int n = 0; n < kMaxNumber; ++n) {
        const std::string path = prefix + std::to_string(n) + ".mv";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        ::close(fd);
        m_path = path;
        m_identity = entryIdentity(path);
        return true;
    }
    return false;
}

void TemporaryMvFile::written()
{
    if (!m_path.empty())
        m_identity = entryIdentity(m_path);
}

void TemporaryMvFile::remove()
{
    if (!m_path.empty() && m_identity && entryIdentity(m_path) == m_identity)
        ::unlink(m_path.c_str());
    m_path.clear();
    m_identity.reset();
}

} // namespace ql::model
