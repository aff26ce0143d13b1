#include "movieplaycontrol/model/temp_mv.h"

#include <cerrno>

#include <utility>

namespace ql::model {

namespace {

// Without following a link: the name itself, which is what unlink removes.
std::optional<FileIdentity> entryIdentity(const std::string& path)
{
    const std::optional<EntryInfo> entry = entryInfo(path);
    if (!entry || !entry->regularFile)
        return std::nullopt;
    return entry->identity;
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
        if (FAILED(createNewFile(path, 0600))) {
            if (errno == EEXIST)
                continue;
            return false;
        }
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
        deleteFile(m_path);
    m_path.clear();
    m_identity.reset();
}

} // namespace ql::model
