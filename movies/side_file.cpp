#include "movies/side_file.h"

#include <functional>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

namespace {

// Every kind of movie the suite opens or edits: their names claim a base.
constexpr std::string_view kMovieExtensions[] = {".avi", ".mv", ".cm8", ".qlvideo", ".tif"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    ql::listFolderFiles(folder.empty() ? "." : folder, names);
    return names;
}

// Another movie of the folder is named with base in another spelling (a case twin).
bool hasCaseTwin(const std::vector<std::string>& names, std::string_view base)
{
    for (const std::string& name : names) {
        const std::string_view spelt = std::string_view(name).substr(0, base.size());
        if (name.size() <= base.size() || spelt == base || !ql::equalsIgnoringAsciiCase(spelt, base))
            continue;
        const std::string_view rest = std::string_view(name).substr(base.size());
        for (std::string_view ext : kMovieExtensions) {
            if (ql::equalsIgnoringAsciiCase(rest, ext))
                return true;
        }
    }
    return false;
}

// Ranks of a name that is the movie's base (any case) + a suffix; lower wins, equal ranks go by
// byte order (names come sorted).
enum Rank { kExact, kOwnBase, kVariant };

// For each key that `keyOf` gives a suffix, the movie's own name among names.
std::map<int, std::string> pickOwn(const std::vector<std::string>& names, std::string_view base,
                                   const std::function<std::optional<int>(std::string_view suffix, bool& exact)>& keyOf)
{
    std::map<int, std::pair<Rank, std::string>> best;
    // Beside a twin a name in another case may be the twin's: only the own spelling counts.
    const bool twin = hasCaseTwin(names, base);
    for (const std::string& name : names) {
        if (name.size() <= base.size() || !ql::startsWithIgnoringAsciiCase(name, base))
            continue;
        bool exactSuffix = false;
        const std::optional<int> key = keyOf(std::string_view(name).substr(base.size()), exactSuffix);
        if (!key)
            continue;
        const std::string_view spelt = std::string_view(name).substr(0, base.size());
        Rank rank = kVariant;
        if (spelt == base)
            rank = exactSuffix ? kExact : kOwnBase;
        else if (twin)
            continue;
        auto [at, added] = best.try_emplace(*key, rank, name);
        if (!added && rank < at->second.first)
            at->second = {rank, name};
    }
    std::map<int, std::string> own;
    for (auto& [key, ranked] : best)
        own.emplace(key, std::move(ranked.second));
    return own;
}

} // namespace

std::optional<std::string> FindSideFile(const std::string& path)
{
    if (ql::fileExists(path))
        return path;
    // Only '/' separates folders on disk.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ql::findFileIgnoringCase(".", path);
    return ql::findFileIgnoringCase(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}

std::optional<std::string> FindBaseSideFile(const std::string& basePath, std::string_view ending)
{
    // The exact spelling always wins; only without it is the folder listed.
    if (std::string exact = basePath + std::string(ending); ql::fileExists(exact))
        return exact;
    const std::string_view folderPart = ql::parentFolder(basePath);
    const std::string folder = folderPart.empty() ? std::string(".") : std::string(folderPart);
    const std::map<int, std::string> own = pickOwn(
        namesIn(folder), ql::fileNamePart(basePath), [ending](std::string_view suffix, bool& exact) -> std::optional<int> {
            exact = suffix == ending;
            return ql::equalsIgnoringAsciiCase(suffix, ending) ? std::optional<int>(0) : std::nullopt;
        });
    if (own.empty())
        return std::nullopt;
    return ql::joinPath(folderPart, own.begin()->second);
}

std::optional<std::string> FindMovieSideFile(const std::string& moviePath, std::string_view ending)
{
    const size_t nameLength = ql::fileNamePart(moviePath).size();
    return FindBaseSideFile(moviePath.substr(0, moviePath.size() - nameLength) + std::string(ql::baseName(moviePath)),
                            ending);
}

std::optional<int> NumberedSuffix(std::string_view suffix, std::string_view ext)
{
    if (suffix.size() != 5 + 1 + ext.size() || suffix[5] != '.' || !ql::equalsIgnoringAsciiCase(suffix.substr(6), ext))
        return std::nullopt;
    int number = 0;
    for (char c : suffix.substr(0, 5)) {
        if (!isDigit(c))
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

std::map<int, std::string> ListMovieNumberedFiles(const std::string& folder, std::string_view base,
                                                  std::string_view ext)
{
    std::map<int, std::string> own =
        pickOwn(namesIn(folder), base, [ext](std::string_view suffix, bool& exact) -> std::optional<int> {
            exact = suffix.ends_with(ext);
            return NumberedSuffix(suffix, ext);
        });
    for (auto& [n, name] : own)
        name = ql::joinPath(folder, name);
    return own;
}
