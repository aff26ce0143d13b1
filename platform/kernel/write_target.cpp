#include "platform/kernel/write_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/kernel/fileowner.h"
#include "platform/kernel/files.h"
#include "platform/kernel/files_internal.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/movie_files.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/transaction_internal.h"
#include "platform/text/ascii.h"

namespace ql {

namespace {

bool hasEnding(std::string_view name, std::string_view ending)
{
    return name.size() > ending.size() && endsWithIgnoringAsciiCase(name, ending);
}

// Spectra open under any name: the reader takes any file with a FITS header, whose first card is
// SIMPLE. A file that is there but cannot be read cannot tell: spectra.
bool isSpectraFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    if (!S_ISREG(st.st_mode))
        return false;
    File file;
    if (FAILED(file.open(path)))
        return true;
    static constexpr std::string_view kFirstCard = "SIMPLE  =";
    char head[kFirstCard.size()];
    size_t got = 0;
    if (FAILED(file.readSomeAt(head, sizeof head, 0, got)))
        return true;
    return std::string_view(head, got) == kFirstCard;
}

// The files every movie of a folder shares: the spectra (under any name) with their sync file and
// frames, and the sync files (a ".txt" only when it is one: other texts are the user's).
bool isSharedFile(const std::string& path, std::string_view name)
{
    if (equalsIgnoringAsciiCase(name, "DU920P_SYNC"))
        return true;
    for (std::string_view ending : {".qlspe", ".fits", ".qlbin", ".mtvl", ".mtavi"}) {
        if (hasEnding(name, ending))
            return true;
    }
    if (isSpectraFile(path))
        return true;
    if (!hasEnding(name, ".txt"))
        return false;
    const std::optional<std::string> tag = readIniValue(path, "Header Section", "識別");
    return tag && *tag == "ZEPTRA";
}

} // namespace

bool WriteTarget::isFile() const { return exists && S_ISREG(mode); }

HRESULT writeTargetOf(const std::string& path, Writer writer, WriteTarget& out)
{
    out = WriteTarget{};
    out.writer = writer;
    out.path = path;
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    // Ours is what has the owner the folder gives what we make there, not always the effective user.
    std::optional<uint32_t> own;
    for (int depth = 0; exists && S_ISLNK(st.st_mode) && writer != Writer::replacesEntry; ++depth) {
        if (writer == Writer::followsOwnLinks) {
            if (!own)
                own = ownerOfNewFiles(nativeFolderOf(out.path)).value_or(::geteuid());
            if (st.st_uid != *own)
                break;
        }
        char link[4096];
        const ssize_t got = ::readlink(out.path.c_str(), link, sizeof link - 1);
        if (got < 0)
            return fileio::errnoResult();
        if (depth == 40) {
            errno = ELOOP;
            return fileio::errnoResult();
        }
        const std::string text(link, static_cast<size_t>(got));
        out.path = text.starts_with('/') ? text : txn::join(nativeFolderOf(out.path), text);
        out.throughLink = true;
        exists = ::lstat(out.path.c_str(), &st) == 0;
    }
    if (!exists && errno != ENOENT)
        return fileio::errnoResult();
    out.exists = exists;
    out.mode = exists ? st.st_mode : 0;
    return S_OK;
}

bool writeReaches(const WriteTarget& target, std::span<const std::string> kept)
{
    if (target.writer == Writer::writesThrough) {
        FileKeys files;
        for (const std::string& path : kept)
            files.add(path);
        return files.holds(target.path);
    }
    // An entry is replaced: only a name of the same folder reaches it, never another link of its file.
    const std::string folder = nativeFolderOf(target.path);
    FolderEntries entries(folder);
    for (const std::string& path : kept) {
        const std::string keptFolder = nativeFolderOf(path);
        if (keptFolder == folder || isSameFile(keptFolder, folder))
            entries.add(fileNamePart(path));
    }
    return !entries.empty() && entries.holds(fileNamePart(target.path)).value_or(true);
}

bool isMovieOrSharedFile(const std::string& target, std::span<const std::string_view> ownEndings)
{
    const std::string_view name = fileNamePart(target);
    for (std::string_view ending : ownEndings) {
        if (hasEnding(name, ending))
            return false;
    }
    if (isSharedFile(target, name))
        return true;
    for (std::string_view ending : kMovieEndings) {
        if (hasEnding(name, ending))
            return true;
    }
    // A picture, sound, tracking or side file: a name that a movie of the folder claims.
    const std::string folder = nativeFolderOf(target);
    FolderIndex listing;
    if (FAILED(listing.load(folder)))
        return true; // cannot tell: the write is refused, nothing lost
    const std::vector<std::string_view> names = listing.files();
    for (std::string_view movie : names) {
        for (std::string_view ending : kMovieEndings) {
            if (!hasEnding(movie, ending))
                continue;
            const std::string_view base = movie.substr(0, movie.size() - ending.size());
            if (name.size() <= base.size() || !startsWithIgnoringAsciiCase(name, base))
                continue;
            const MovieNames movieNames(folder, std::string(base), listing, rivalEndings(name.substr(base.size())));
            if (movieNames.owns(name))
                return true;
        }
    }
    return false;
}

HRESULT checkLinkedWrite(const std::string& path, Writer writer, std::span<const std::string_view> ownEndings,
                         std::span<const std::string> sourceFolders)
{
    WriteTarget target;
    if (HRESULT hr = writeTargetOf(path, writer, target); FAILED(hr))
        return hr;
    if (!target.throughLink)
        return S_OK;
    if (isMovieOrSharedFile(target.path, ownEndings))
        return E_ACCESSDENIED;
    if (target.exists)
        return S_OK;
    const std::string folder = nativeFolderOf(target.path);
    for (const std::string& source : sourceFolders) {
        if (folder == source || isSameFile(folder, source))
            return E_ACCESSDENIED;
    }
    return S_OK;
}

} // namespace ql
