// The files of an MV set: one folder listing, literal name matching, copies and moves.
#include "apputilities/mvfiles.h"

#include <algorithm>
#include <cerrno>

#include "apputilities/automation_error.h"
#include "platform/kernel/files.h"
#include "platform/kernel/movie_files.h"
#include "platform/text/ascii.h"

namespace ql::apputil {

namespace {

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
    std::vector<std::string> names;
    if (FAILED(listFolderFiles(folder, names))) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        raiseErrno();
    }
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

} // namespace

bool isInformationFileName(std::string_view path)
{
    if (path.size() < 3 || !equalsIgnoringAsciiCase(path.substr(path.size() - 3), ".mv"))
        return false;
    return path.find('/') != std::string_view::npos;
}

std::string basePathOf(std::string_view mvPath)
{
    return std::string(mvPath.substr(0, mvPath.size() >= 3 ? mvPath.size() - 3 : 0));
}

std::string textFolderOf(std::string_view path)
{
    size_t at = path.rfind('/');
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

SetFiles listSet(const std::string& basePath)
{
    SetFiles set;
    const FolderAndName where = splitOnDisk(basePath);
    const std::string& stem = where.name;
    const std::vector<std::string> names = listFolder(where.folder);
    const std::vector<std::string_view> views(names.begin(), names.end());
    // The movie library's rule: a file that a rival in another case could own is never this set's.
    // Only another MV set could own its pictures and information file; any movie its sound.
    const MovieNames own(where.folder, stem, views, rivalEndings(".mv"));
    const MovieNames ownSound(where.folder, stem, views, rivalEndings(".wav"));
    const auto pictureKey = [](std::string_view rest, bool& exact) -> std::optional<int64_t> {
        if (rest.size() <= 4 || !equalsIgnoringAsciiCase(rest.substr(rest.size() - 4), ".bmp"))
            return std::nullopt;
        exact = rest.substr(rest.size() - 4) == ".bmp";
        return pictureNumber(rest.substr(0, rest.size() - 4));
    };
    for (const std::string& name : names) {
        if (!startsWithIgnoringAsciiCase(name, stem))
            continue;
        const std::string_view rest = std::string_view(name).substr(stem.size());
        const bool sound = equalsIgnoringAsciiCase(rest, ".wav");
        if (!(sound ? ownSound : own).owns(name))
            continue;
        const std::string path = joinOnDisk(where.folder, name);
        bool exact = false;
        if (sound)
            set.sounds.push_back(path);
        else if (equalsIgnoringAsciiCase(rest, ".mv"))
            set.headers.push_back(path);
        else if (std::optional<int64_t> n = pictureKey(rest, exact))
            set.allPictures.emplace_back(int32_t(*n), path);
    }
    // Per number the spelling the movie library tries first.
    for (const auto& [n, name] : ownMovieNames(views, own, pictureKey))
        set.pictures.emplace_hint(set.pictures.end(), int32_t(n), joinOnDisk(where.folder, std::string(name)));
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

void copyFile(const std::string& from, const std::string& to)
{
    check(ql::copyFile(from, to, true));
}

} // namespace ql::apputil
