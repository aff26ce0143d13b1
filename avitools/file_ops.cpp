/*
 * Provides avitools' file helpers on top of the platform kernel calls. They cover deleting,
 * copying and moving with one read-only retry, splitting paths, building and matching numbered
 * picture names, and case-insensitive lookups. A FolderListing holds one folder's FolderIndex;
 * lookups given a listing for that same folder read the index, and otherwise go to the disk.
 * Copies are written through a pending file committed onto the target, except inside a
 * FolderTransaction staging folder, where they are written in place. FinalPath and FinalFolder map
 * staged paths to the folders they will be committed to.
 */
#include "avitools/file_ops.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "movies/side_file.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/transaction.h"
#include "platform/kernel/write_target.h"
#include "platform/text/ascii.h"

namespace ql::avitools {

namespace {

// Accepts ASCII '0' to '9' only.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

HRESULT copyThroughPendingFile(const std::string& target, const std::string& source)
{
    File in;
    if (HRESULT hr = in.open(source); FAILED(hr))
        return hr;
    PendingFile out;
    // The pending file is created in the target's own folder before anything is read.
    if (HRESULT hr = PendingFile::create(ParentFolder(target), ".ql", out); FAILED(hr))
        return hr;
    // Sized to the file, uninitialised: the pictures of a set are small and many.
    const size_t bufferSize = static_cast<size_t>(std::clamp<uint64_t>(in.size().value_or(0), 1, 1u << 20));
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    uint64_t offset = 0;
    for (;;) {
        size_t got = 0;
        // readSomeAt may return less than the buffer holds, so the loop runs until a read returns
        // 0 bytes. Each chunk is written at the same offset it was read from.
        if (HRESULT hr = in.readSomeAt(buffer.get(), bufferSize, offset, got); FAILED(hr))
            return hr;
        if (got == 0)
            break;
        if (HRESULT hr = out.writeAt(buffer.get(), got, offset); FAILED(hr))
            return hr;
        offset += got;
    }
    // Committing comes only after the whole source has been copied; any earlier failure returns
    // without committing onto the target.
    return out.commit(target);
}

// A file in a transaction's staging folder is written in place: nobody sees it before the
// commit, and a failure discards the whole folder.
HRESULT copyOnce(const std::string& target, const std::string& source)
{
    if (FolderTransaction::isStagedPath(target))
        return copyFile(source, target, true);
    return copyThroughPendingFile(target, source);
}

} // namespace

HRESULT ClearReadOnly(const std::string& path)
{
    return makeWritable(path);
}

HRESULT ForceDeleteFile(const std::string& path)
{
    // A plain delete is tried first. Only when it fails is the read-only flag cleared and the
    // delete tried once more. The first failure's code is not returned.
    if (SUCCEEDED(deleteFile(path)))
        return S_OK;
    if (HRESULT hr = ClearReadOnly(path); FAILED(hr))
        return hr;
    return deleteFile(path);
}

HRESULT DeleteEach(const std::vector<std::string>& paths)
{
    HRESULT result = S_OK;
    for (const std::string& path : paths) {
        // Keeps deleting after a failure. The first failing code is the one returned.
        if (HRESULT hr = ForceDeleteFile(path); FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT ForceCopyFile(const std::string& target, const std::string& source)
{
    // Into a staging folder the copy itself refuses its own source before touching anything, so
    // the many new pictures of a set need no look first.
    const bool staged = FolderTransaction::isStagedPath(target);
    // Outside staging, copying a file onto itself answers E_INVALIDARG before either file is
    // touched.
    if (!staged && isSameFile(target, source))
        return E_INVALIDARG;
    const HRESULT hr = copyOnce(target, source);
    if (SUCCEEDED(hr))
        return S_OK;
    // The source itself or no regular file: write permission would change nothing.
    if (staged && hr == E_INVALIDARG)
        return hr;
    // The read-only flag is cleared only on a target that exists. If clearing fails, that error is
    // returned instead of the copy's.
    if (fileExists(target)) {
        if (HRESULT hr = ClearReadOnly(target); FAILED(hr))
            return hr;
    }
    // The second attempt's result is final; there is no third try.
    return copyOnce(target, source);
}

HRESULT MovePath(const std::string& target, const std::string& source)
{
    // Takes the target first, while moveFile takes the source first.
    return moveFile(source, target, false);
}

bool PathTaken(const std::string& path)
{
    // True for any entry that exists, a folder as well as a file.
    return entryInfo(path).has_value();
}

HRESULT ForceRemoveFolder(const std::string& path)
{
    if (SUCCEEDED(removeFolder(path)))
        return S_OK;
    if (HRESULT hr = ClearReadOnly(path); FAILED(hr))
        return hr;
    return removeFolder(path);
}

std::string ParentFolder(const std::string& path)
{
    const std::string_view folder = parentFolder(path);
    // A bare name has no folder part and gives ".": "a.avi" becomes ".".
    return folder.empty() ? std::string(".") : std::string(folder);
}

std::string BasePath(const std::string& path)
{
    const std::string_view ext = extensionPart(path);
    // The -1 also drops the dot: "dir/movie.avi" becomes "dir/movie". A path with no extension
    // comes back unchanged.
    return ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
}

std::string BaseName(const std::string& path) { return std::string(baseName(path)); }

bool HasExtension(std::string_view path, std::string_view ext)
{
    // An empty extension never matches, even when ext is empty too.
    return equalsIgnoringAsciiCase(extensionPart(path), ext) && !extensionPart(path).empty();
}

bool EndsInFrameNumber(std::string_view path)
{
    const std::string_view ext = extensionPart(path);
    const std::string_view stem = ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
    size_t digits = 0;
    // Checks at most the last five characters of the stem. "clip00012.png" passes, "clip12" fails
    // on 'p', and a stem of fewer than five characters passes when it is all digits, e.g. "12".
    for (size_t i = stem.size(); i > 0 && digits < 5; --i, ++digits) {
        if (!isDigit(stem[i - 1]))
            return false;
    }
    return true;
}

std::optional<int> NumberedName(std::string_view name, std::string_view base, std::string_view ext)
{
    // The base is matched ignoring ASCII case; what follows it is parsed by NumberedSuffix.
    if (name.size() < base.size() || !startsWithIgnoringAsciiCase(name, base))
        return std::nullopt;
    return NumberedSuffix(name.substr(base.size()), ext);
}

void FolderListing::Take()
{
    auto index = std::make_shared<FolderIndex>();
    // The new index is kept only when it loaded. After a failure the listing holds none, so Of
    // answers null and callers read the disk.
    if (SUCCEEDED(index->load(m_folder)))
        m_index = std::move(index);
    else
        m_index.reset();
}

const FolderIndex* FolderListing::Of(std::string_view folder) const
{
    // Folders are compared as exact strings, so the same folder spelled differently gets null.
    return m_index && folder == m_folder ? m_index.get() : nullptr;
}

std::map<int, std::string> ListNumberedFiles(const std::string& folder, std::string_view base, std::string_view ext,
                                             const FolderListing* listing)
{
    return ListMovieNumberedFiles(folder, base, ext, listing ? listing->Of(folder) : nullptr);
}

std::string NumberedPath(const std::string& basePath, int64_t n, std::string_view ext)
{
    // Called for every picture of a set: one allocation, no formatting machinery.
    char digits[16];
    // Zero-padded to five digits: 7 gives "00007", and 123456 stays "123456". n goes through
    // uint32 to int32, so 4294967295 prints as "-0001".
    const int length = std::snprintf(digits, sizeof digits, "%05d", static_cast<int32_t>(static_cast<uint32_t>(n)));
    std::string path;
    // Reserving the exact final length means the appends below never reallocate.
    path.reserve(basePath.size() + static_cast<size_t>(length) + 1 + ext.size());
    // Example: "out/pic", 12, "png" gives "out/pic00012.png". ext is expected without its dot.
    path.append(basePath).append(digits, static_cast<size_t>(length)).append(1, '.').append(ext);
    return path;
}

std::string ExistingOrGiven(const std::string& folder, std::string_view name)
{
    // An existing file keeps its own spelling of case; otherwise the name is joined as given.
    if (std::optional<std::string> found = findFileIgnoringCase(folder, name))
        return *found;
    return joinPath(folder, name);
}

std::optional<std::string> FindSideFile(const std::string& moviePath, std::string_view newEnding,
                                        const FolderListing* listing)
{
    return FindMovieSideFile(moviePath, newEnding, listing ? listing->Of(ParentFolder(moviePath)) : nullptr);
}

std::optional<std::string> FindFolderFile(const std::string& folder, std::string_view name,
                                          const FolderListing* listing)
{
    if (const FolderIndex* index = listing ? listing->Of(folder) : nullptr)
        return findFileIgnoringCase(*index, folder, name);
    return findFileIgnoringCase(folder, name);
}

bool SameMovieName(const std::string& a, const std::string& b)
{
    // The textual comparison, ignoring ASCII case, comes first; the file system is asked only when
    // the names differ.
    return equalsIgnoringAsciiCase(std::string_view(a), std::string_view(b)) || isSameFile(a, b);
}

std::vector<std::string> FolderFiles(const std::string& folder, const FolderListing* listing,
                                     const std::function<bool(std::string_view name)>& keep)
{
    std::vector<std::string> names;
    if (const FolderIndex* index = listing ? listing->Of(folder) : nullptr) {
        // Few of a large folder's names are kept: those are sorted, not the whole listing.
        for (std::string_view name : index->files()) {
            if (!keep || keep(name))
                names.emplace_back(name);
        }
        // Only the index branch sorts; names read from the disk keep the order listFolderFiles
        // gives.
        std::sort(names.begin(), names.end());
    } else {
        // A listing failure returns an empty list, the same as an empty folder.
        if (FAILED(listFolderFiles(folder, names)))
            return {};
        if (keep)
            std::erase_if(names, [&keep](const std::string& name) { return !keep(name); });
    }
    // Paths are joined only after filtering, so keep always sees bare names.
    for (std::string& name : names)
        name = joinPath(folder, name);
    return names;
}

std::string FinalPath(const std::string& path)
{
    if (!FolderTransaction::isStagedPath(path))
        return path;
    return joinPath(FolderTransaction::finalFolderOf(path), fileNamePart(path));
}

std::string FinalFolder(const std::string& folder)
{
    // A dummy entry "-" is joined on because finalFolderOf takes a path inside a folder; its
    // result is the final folder itself.
    return FolderTransaction::finalFolderOf(joinPath(folder, "-"));
}

bool ReplacesSourceEntry(const std::string& path, const std::string& source, Writer writer)
{
    WriteTarget target;
    // A staged path always uses replacesEntry, whatever writer was passed.
    if (FolderTransaction::isStagedPath(path))
        writer = Writer::replacesEntry;
    // When the target cannot be resolved, the answer is true.
    if (FAILED(writeTargetOf(FinalPath(path), writer, target)))
        return true;
    // Only an existing target can reach the source. The source is passed as a one-element span.
    return target.exists && writeReaches(target, std::span(&source, 1));
}

} // namespace ql::avitools
