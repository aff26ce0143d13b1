// The files of an MV set: one folder listing, literal name matching, copies and moves.
#include "apputilities/mvfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "apputilities/automation_error.h"
#include "platform/kernel/files.h"

namespace ql::apputil {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

[[noreturn]] void raiseErrno()
{
    raise(hresultFromErrno(errno ? errno : EIO));
}

struct FolderAndName {
    std::string folder; // "." when the path has no '/'
    std::string name;
};

FolderAndName splitOnDisk(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string joinOnDisk(const std::string& folder, const std::string& name)
{
    if (folder == ".")
        return name;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Regular-file names of a folder in byte order; none when the folder does not exist.
std::vector<std::string> listFolder(const std::string& folder)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        raiseErrno();
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = readdir(dir.get())) {
        if (e->d_type == DT_DIR)
            continue;
        names.emplace_back(e->d_name);
    }
    if (errno != 0)
        raiseErrno();
    std::sort(names.begin(), names.end());
    return names;
}

// The number of a picture name's digits, when they are the text pictureNumberText gives.
std::optional<int32_t> pictureNumber(std::string_view digits)
{
    if (digits.size() < 5 || digits.size() > 10)
        return std::nullopt;
    if (digits.size() > 5 && digits[0] == '0')
        return std::nullopt;
    int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX)
        return std::nullopt;
    return int32_t(v);
}

// Exact spelling first, then the others in byte order.
void exactFirst(std::vector<std::string>& paths, const std::string& exact)
{
    auto it = std::find(paths.begin(), paths.end(), exact);
    if (it != paths.end())
        std::rotate(paths.begin(), it, it + 1);
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool close()
    {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

void copyBytes(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            raiseErrno();
        }
        if (got == 0)
            return;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                raiseErrno();
            }
            done += put;
        }
    }
}

} // namespace

bool isInformationFileName(std::string_view path)
{
    if (path.size() < 3 || !equalsIgnoringAsciiCase(path.substr(path.size() - 3), ".mv"))
        return false;
    return path.find_first_of("/\\") != std::string_view::npos;
}

std::string basePathOf(std::string_view mvPath)
{
    return std::string(mvPath.substr(0, mvPath.size() >= 3 ? mvPath.size() - 3 : 0));
}

std::string textFolderOf(std::string_view path)
{
    size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

SetFiles listSet(const std::string& basePath)
{
    SetFiles set;
    const FolderAndName where = splitOnDisk(basePath);
    const std::string& stem = where.name;
    for (const std::string& name : listFolder(where.folder)) {
        if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0)
            continue;
        const std::string_view rest = std::string_view(name).substr(stem.size());
        const std::string path = joinOnDisk(where.folder, name);
        if (equalsIgnoringAsciiCase(rest, ".wav")) {
            set.sounds.push_back(path);
        } else if (equalsIgnoringAsciiCase(rest, ".mv")) {
            set.headers.push_back(path);
        } else if (rest.size() > 4 && equalsIgnoringAsciiCase(rest.substr(rest.size() - 4), ".bmp")) {
            const std::string_view digits = rest.substr(0, rest.size() - 4);
            std::optional<int32_t> n = pictureNumber(digits);
            if (!n)
                continue;
            set.allPictures.emplace_back(*n, path);
            auto [it, added] = set.pictures.emplace(*n, path);
            if (!added && rest.substr(rest.size() - 4) == ".bmp")
                it->second = path;
        }
    }
    exactFirst(set.sounds, basePath + ".WAV");
    exactFirst(set.headers, basePath + ".MV");
    return set;
}

std::vector<std::string> deletableFiles(const SetFiles& set)
{
    std::vector<std::string> paths;
    for (const auto& [n, path] : set.allPictures) {
        if (n < 100000)
            paths.push_back(path);
    }
    paths.insert(paths.end(), set.sounds.begin(), set.sounds.end());
    paths.insert(paths.end(), set.headers.begin(), set.headers.end());
    return paths;
}

std::string diskFolderOf(const std::string& path)
{
    return splitOnDisk(path).folder;
}

std::string makeStagingFolder(const std::string& folder, const char* purpose)
{
    std::string name = joinOnDisk(folder, std::string(".qlmv-") + purpose + "-XXXXXX");
    if (!::mkdtemp(name.data()))
        raiseErrno();
    return name;
}

void removeFolder(const std::string& path)
{
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        raiseErrno();
}

std::optional<std::string> findSideFile(const std::string& stemPath, std::string_view ext)
{
    const std::string exact = stemPath + std::string(ext);
    if (fileExists(exact))
        return exact;
    const FolderAndName where = splitOnDisk(exact);
    const size_t stemLength = where.name.size() - ext.size();
    for (const std::string& name : listFolder(where.folder)) {
        if (name.size() == where.name.size() && name.compare(0, stemLength, where.name, 0, stemLength) == 0 &&
            equalsIgnoringAsciiCase(std::string_view(name).substr(stemLength), ext)) {
            std::string path = joinOnDisk(where.folder, name);
            if (fileExists(path))
                return path;
        }
    }
    return std::nullopt;
}

void removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        raiseErrno();
}

void copyFile(const std::string& from, const std::string& to)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        raiseErrno();
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        raiseErrno();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        raiseErrno();
    }
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (out.get() < 0)
        raiseErrno();
    struct stat target;
    if (::fstat(out.get(), &target) != 0)
        raiseErrno();
    if (target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
        // Truncating would destroy the source; callers refuse this before, so it is a fault.
        errno = EINVAL;
        raiseErrno();
    }
    try {
        if (::ftruncate(out.get(), 0) != 0)
            raiseErrno();
        copyBytes(in.get(), out.get());
        if (!out.close())
            raiseErrno();
    } catch (...) {
        int saved = errno;
        ::unlink(to.c_str());
        errno = saved;
        throw;
    }
}

void moveFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return;
    if (errno != EXDEV)
        raiseErrno();
    copyFile(from, to);
    removeFile(from);
}

void linkOrCopyFile(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) == 0)
        return;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        raiseErrno();
    copyFile(from, to);
}

} // namespace ql::apputil
