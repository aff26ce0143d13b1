/*
 * Finds a movie's side files and numbered files on disk while tolerating differences in letter
 * case. FindSideFile serves names that belong to a folder: it checks the exact path, then searches
 * the path's own folder ignoring case. FindMovieSideFile removes the movie's extension and passes
 * the base to FindBaseSideFile, which applies the movie-file rules. ListMovieNumberedFiles lists
 * the folder once, or answers from a loaded listing, and keeps the names whose suffix
 * NumberedSuffix accepts. It returns them keyed by number.
 */
#include "movies/side_file.h"

#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/movie_files.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<std::string> FindSideFile(const std::string& path)
{
    if (ql::fileExists(path))
        return path;
    // Only '/' separates folders on disk.
    const size_t slash = path.rfind('/');
    // With no slash, the whole path is taken as a name in the current folder ".".
    if (slash == std::string::npos)
        return ql::findFileIgnoringCase(".", path);
    // A slash at index 0 keeps the root as the folder: "/snd.wav" searches "/" for "snd.wav",
    // while "a/b/snd.wav" searches "a/b" for "snd.wav".
    return ql::findFileIgnoringCase(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}

std::optional<std::string> FindBaseSideFile(const std::string& basePath, std::string_view ending,
                                            const ql::FolderIndex* listing)
{
    return ql::findMovieFile(basePath, ending, listing);
}

std::optional<std::string> FindMovieSideFile(const std::string& moviePath, std::string_view ending,
                                             const ql::FolderIndex* listing)
{
    // The length of the file-name part is cut from the end of the path, which keeps the folder as
    // spelt; the base name from ql::baseName is then appended to that folder.
    const size_t nameLength = ql::fileNamePart(moviePath).size();
    return FindBaseSideFile(moviePath.substr(0, moviePath.size() - nameLength) + std::string(ql::baseName(moviePath)),
                            ending, listing);
}

std::optional<int> NumberedSuffix(std::string_view suffix, std::string_view ext)
{
    // Example: suffix "00012.bmp" with ext "bmp" has size 9 = 5 + 1 + 3, a '.' at index 5 and a
    // matching extension, so it passes this test.
    if (suffix.size() != 5 + 1 + ext.size() || suffix[5] != '.' || !ql::equalsIgnoringAsciiCase(suffix.substr(6), ext))
        return std::nullopt;
    int number = 0;
    for (char c : suffix.substr(0, 5)) {
        if (!isDigit(c))
            return std::nullopt;
        // The digits are read left to right: "00012" gives 0, 0, 0, 1, then 12. At most 99999, so
        // the value always fits an int.
        number = number * 10 + (c - '0');
    }
    return number;
}

std::map<int, std::string> ListMovieNumberedFiles(const std::string& folder, std::string_view base,
                                                  std::string_view ext, const ql::FolderIndex* listing)
{
    auto numbered = [ext](std::string_view suffix, bool& exact) -> std::optional<int64_t> {
        // exact records whether the extension matches as spelt, case-sensitively; NumberedSuffix
        // itself accepts the extension in any case.
        exact = suffix.ends_with(ext);
        return NumberedSuffix(suffix, ext);
    };
    // Numbered pictures are an MV set's alone, numbered CSV files any movie's: the rivals differ.
    const std::span<const std::string_view> rivals = ql::rivalEndings("00000." + std::string(ext));
    std::vector<std::pair<int64_t, std::string_view>> picked;
    std::vector<std::string> names;
    // A loaded listing answers without reading the disk; otherwise the folder is listed here, with
    // an empty folder meaning ".".
    if (listing && listing->loaded()) {
        picked = ql::ownMovieNames(listing->files(), ql::MovieNames(folder, std::string(base), *listing, rivals),
                                   numbered);
    } else {
        ql::listFolderFiles(folder.empty() ? "." : folder, names);
        // picked holds views into names, which is declared outside the branch so those views stay
        // valid until the map is built below.
        const std::vector<std::string_view> views(names.begin(), names.end());
        picked = ql::ownMovieNames(views, ql::MovieNames(folder, std::string(base), views, rivals), numbered);
    }
    std::map<int, std::string> own;
    for (const auto& [n, name] : picked)
        own.emplace_hint(own.end(), int(n), ql::joinPath(folder, name));
    return own;
}
