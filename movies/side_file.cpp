#include "movies/side_file.h"

#include <algorithm>
#include <tuple>
#include <utility>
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
bool hasCaseTwin(const std::vector<std::string_view>& names, std::string_view base)
{
    for (std::string_view name : names) {
        const std::string_view spelt = name.substr(0, base.size());
        if (name.size() <= base.size() || spelt == base || !ql::equalsIgnoringAsciiCase(spelt, base))
            continue;
        const std::string_view rest = name.substr(base.size());
        for (std::string_view ext : kMovieExtensions) {
            if (ql::equalsIgnoringAsciiCase(rest, ext))
                return true;
        }
    }
    return false;
}

// The same asked of a listing: only the movie names of base in any case are looked at.
bool hasCaseTwin(const ql::FolderIndex& listing, std::string_view base)
{
    for (std::string_view ext : kMovieExtensions) {
        for (std::string_view name : listing.filesIgnoringCase(std::string(base) + std::string(ext))) {
            if (name.substr(0, base.size()) != base)
                return true;
        }
    }
    return false;
}

// Ranks of a name that is the movie's base (any case) + a suffix; lower wins, equal ranks go by
// byte order.
enum Rank { kExact, kOwnBase, kVariant };

// For each key that `keyOf` gives a suffix, the movie's own name among names, in key order. twin:
// the folder holds a case twin of the movie, so that a name in another case may be the twin's and
// only the own spelling counts. A set may have a hundred thousand numbered names: they are ranked
// in one sort.
template <class KeyOf>
std::vector<std::pair<int, std::string_view>> pickOwn(const std::vector<std::string_view>& names,
                                                      std::string_view base, bool twin, KeyOf keyOf)
{
    struct Candidate {
        int key;
        Rank rank;
        std::string_view name;
        bool operator<(const Candidate& other) const
        {
            return std::tie(key, rank, name) < std::tie(other.key, other.rank, other.name);
        }
    };
    std::vector<Candidate> found;
    for (std::string_view name : names) {
        if (name.size() <= base.size() || !ql::startsWithIgnoringAsciiCase(name, base))
            continue;
        bool exactSuffix = false;
        const std::optional<int> key = keyOf(name.substr(base.size()), exactSuffix);
        if (!key)
            continue;
        const std::string_view spelt = name.substr(0, base.size());
        Rank rank = kVariant;
        if (spelt == base)
            rank = exactSuffix ? kExact : kOwnBase;
        else if (twin)
            continue;
        found.push_back({*key, rank, name});
    }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<int, std::string_view>> own;
    for (const Candidate& candidate : found) {
        if (own.empty() || own.back().first != candidate.key)
            own.emplace_back(candidate.key, candidate.name);
    }
    return own;
}

std::vector<std::string_view> viewsOf(const std::vector<std::string>& names)
{
    return std::vector<std::string_view>(names.begin(), names.end());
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

std::optional<std::string> FindBaseSideFile(const std::string& basePath, std::string_view ending,
                                            const ql::FolderIndex* listing)
{
    if (listing && !listing->loaded())
        listing = nullptr;
    const std::string exact = basePath + std::string(ending);
    const std::string_view name = ql::fileNamePart(exact);
    const std::string_view folderPart = ql::parentFolder(basePath);
    const std::string_view base = ql::fileNamePart(basePath);
    auto side = [ending](std::string_view suffix, bool& exactSuffix) -> std::optional<int> {
        exactSuffix = suffix == ending;
        return ql::equalsIgnoringAsciiCase(suffix, ending) ? std::optional<int>(0) : std::nullopt;
    };
    std::vector<std::pair<int, std::string_view>> own;
    std::vector<std::string> names;
    if (listing) {
        // Only the names equal to the one asked for ignoring case can be it; mostly there are none.
        if (!listing->mayHold(name))
            return std::nullopt;
        const ql::FolderIndex::Entry* listed = listing->find(name);
        if ((listed && !listed->folder) || (!listed && ql::fileExists(exact)))
            return exact;
        own = pickOwn(listing->filesIgnoringCase(name), base, hasCaseTwin(*listing, base), side);
    } else {
        // The exact spelling always wins; only without it is the folder listed.
        if (ql::fileExists(exact))
            return exact;
        names = namesIn(folderPart.empty() ? std::string(".") : std::string(folderPart));
        const std::vector<std::string_view> views = viewsOf(names);
        own = pickOwn(views, base, hasCaseTwin(views, base), side);
    }
    if (own.empty())
        return std::nullopt;
    return ql::joinPath(folderPart, own.front().second);
}

std::optional<std::string> FindMovieSideFile(const std::string& moviePath, std::string_view ending,
                                             const ql::FolderIndex* listing)
{
    const size_t nameLength = ql::fileNamePart(moviePath).size();
    return FindBaseSideFile(moviePath.substr(0, moviePath.size() - nameLength) + std::string(ql::baseName(moviePath)),
                            ending, listing);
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
                                                  std::string_view ext, const ql::FolderIndex* listing)
{
    auto numbered = [ext](std::string_view suffix, bool& exact) -> std::optional<int> {
        exact = suffix.ends_with(ext);
        return NumberedSuffix(suffix, ext);
    };
    std::vector<std::pair<int, std::string_view>> picked;
    std::vector<std::string> names;
    if (listing && listing->loaded()) {
        picked = pickOwn(listing->files(), base, hasCaseTwin(*listing, base), numbered);
    } else {
        names = namesIn(folder);
        const std::vector<std::string_view> views = viewsOf(names);
        picked = pickOwn(views, base, hasCaseTwin(views, base), numbered);
    }
    std::map<int, std::string> own;
    for (const auto& [n, name] : picked)
        own.emplace_hint(own.end(), n, ql::joinPath(folder, name));
    return own;
}
