// The files of one movie among the names of its folder, and the rivals in another case that keep
// them apart.
#include "platform/kernel/movie_files.h"

#include <algorithm>
#include <tuple>

#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"

namespace ql {

namespace {

// The ending of a rival's name after a base of baseLength characters, or "" when it is none.
std::string_view rivalEndingOf(std::string_view name, size_t baseLength, std::span<const std::string_view> rivals)
{
    if (name.size() <= baseLength)
        return {};
    const std::string_view rest = name.substr(baseLength);
    for (std::string_view ending : rivals) {
        if (equalsIgnoringAsciiCase(rest, ending))
            return rest;
    }
    return {};
}

// Digits, then ".bmp": the numbered pictures only an MV set has.
bool isNumberedPicture(std::string_view ending)
{
    constexpr std::string_view kPicture = ".bmp";
    if (ending.size() <= kPicture.size())
        return false;
    const std::string_view digits = ending.substr(0, ending.size() - kPicture.size());
    if (!equalsIgnoringAsciiCase(ending.substr(digits.size()), kPicture))
        return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::span<const std::string_view> rivalEndings(std::string_view ending)
{
    const std::span<const std::string_view> all(kMovieEndings);
    for (size_t i = 0; i < all.size(); ++i) {
        if (equalsIgnoringAsciiCase(ending, all[i]))
            return all.subspan(i, 1);
    }
    static_assert(kMovieEndings[1] == ".mv");
    return isNumberedPicture(ending) ? all.subspan(1, 1) : all;
}

MovieNames::MovieNames(std::string folder, std::string base, const std::vector<std::string_view>& names,
                       std::span<const std::string_view> rivals)
    : m_folder(std::move(folder)), m_base(std::move(base))
{
    const auto listed = [&names](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (std::string_view name : names) {
        if (isRivalName(name, rivals, listed)) {
            m_rival = true;
            break;
        }
    }
}

MovieNames::MovieNames(std::string folder, std::string base, const FolderIndex& listing,
                       std::span<const std::string_view> rivals)
    : m_folder(std::move(folder)), m_base(std::move(base))
{
    const auto listed = [&listing](std::string_view name) { return listing.find(name) != nullptr; };
    // Only the rivals' names of the base in some case are looked at.
    for (std::string_view ending : rivals) {
        for (std::string_view name : listing.filesIgnoringCase(m_base + std::string(ending))) {
            if (isRivalName(name, rivals, listed)) {
                m_rival = true;
                return;
            }
        }
    }
}

bool MovieNames::isRivalName(std::string_view name, std::span<const std::string_view> rivals,
                            const std::function<bool(std::string_view)>& listed) const
{
    const std::string_view ending = rivalEndingOf(name, m_base.size(), rivals);
    if (ending.empty())
        return false;
    const std::string_view spelt = name.substr(0, m_base.size());
    if (spelt == m_base || !equalsIgnoringAsciiCase(spelt, m_base))
        return false;
    // A file system that ignores case holds no rivals: it answers the movie's own spelling, which
    // it does not list, with this very file. (Identities do not tell: FUSE file systems may give
    // each spelling its own inode number.)
    const std::string own = m_base + std::string(ending);
    return listed(own) || !entryInfo(joinPath(m_folder, own));
}

MovieNames::Claim MovieNames::claim(std::string_view name) const
{
    if (name.size() <= m_base.size() || !startsWithIgnoringAsciiCase(name, m_base))
        return Claim::none;
    if (name.substr(0, m_base.size()) == m_base)
        return Claim::ownBase;
    return m_rival ? Claim::none : Claim::otherCase;
}

std::vector<std::pair<int64_t, std::string_view>>
ownMovieNames(const std::vector<std::string_view>& names, const MovieNames& movie, const MovieSuffixKey& keyOf)
{
    // Lower ranks win: the exact spelling, the own base, another case.
    struct Candidate {
        int64_t key;
        int rank;
        std::string_view name;
        bool operator<(const Candidate& other) const
        {
            return std::tie(key, rank, name) < std::tie(other.key, other.rank, other.name);
        }
    };
    const size_t baseLength = movie.base().size();
    std::vector<Candidate> found;
    for (std::string_view name : names) {
        const MovieNames::Claim claim = movie.claim(name);
        if (claim == MovieNames::Claim::none)
            continue;
        bool exactSuffix = false;
        const std::optional<int64_t> key = keyOf(name.substr(baseLength), exactSuffix);
        if (!key)
            continue;
        const int rank = claim == MovieNames::Claim::otherCase ? 2 : exactSuffix ? 0 : 1;
        found.push_back({*key, rank, name});
    }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<int64_t, std::string_view>> own;
    for (const Candidate& candidate : found) {
        if (own.empty() || own.back().first != candidate.key)
            own.emplace_back(candidate.key, candidate.name);
    }
    return own;
}

std::optional<std::string> findMovieFile(const std::string& basePath, std::string_view ending,
                                         const FolderIndex* listing)
{
    if (listing && !listing->loaded())
        listing = nullptr;
    const std::string exact = basePath + std::string(ending);
    const std::string_view name = fileNamePart(exact);
    const std::string_view folder = parentFolder(basePath);
    const std::string base(fileNamePart(basePath));
    const std::span<const std::string_view> rivals = rivalEndings(ending);
    const auto single = [ending](std::string_view suffix, bool& exactSuffix) -> std::optional<int64_t> {
        exactSuffix = suffix == ending;
        return equalsIgnoringAsciiCase(suffix, ending) ? std::optional<int64_t>(0) : std::nullopt;
    };
    std::vector<std::pair<int64_t, std::string_view>> own;
    std::vector<std::string> listed;
    if (listing) {
        // Only the names equal to the one asked for ignoring case can be it; mostly there are none.
        if (!listing->mayHold(name))
            return std::nullopt;
        const FolderIndex::Entry* entry = listing->find(name);
        if ((entry && !entry->folder) || (!entry && fileExists(exact)))
            return exact;
        own = ownMovieNames(listing->filesIgnoringCase(name), MovieNames(std::string(folder), base, *listing, rivals),
                            single);
    } else {
        // The exact spelling always wins; only without it is the folder listed.
        if (fileExists(exact))
            return exact;
        listFolderFiles(std::string(folder), listed);
        const std::vector<std::string_view> views(listed.begin(), listed.end());
        own = ownMovieNames(views, MovieNames(std::string(folder), base, views, rivals), single);
    }
    if (own.empty())
        return std::nullopt;
    return joinPath(folder, own.front().second);
}

namespace {

// A movie of basePath with one of endings, as findMovieOfBase says, where a name in another case
// is taken only when no movie with one of rivals spells its base otherwise.
std::optional<std::string> movieOfBase(const std::string& basePath, std::span<const std::string_view> endings,
                                       std::span<const std::string_view> rivals)
{
    for (std::string_view ending : endings) {
        if (fileExists(basePath + std::string(ending)))
            return basePath + std::string(ending);
    }
    const std::string_view folder = parentFolder(basePath);
    const std::string_view base = fileNamePart(basePath);
    std::vector<std::string> listed;
    listFolderFiles(std::string(folder), listed);
    const std::vector<std::string_view> views(listed.begin(), listed.end());
    const auto named = [&](std::string_view name, std::string_view ending) {
        return name.size() == base.size() + ending.size() && startsWithIgnoringAsciiCase(name, base) &&
               equalsIgnoringAsciiCase(name.substr(base.size()), ending);
    };
    // The base as spelt, in byte order, before any other case.
    for (std::string_view ending : endings) {
        for (std::string_view name : views) {
            if (named(name, ending) && name.substr(0, base.size()) == base)
                return joinPath(folder, name);
        }
    }
    for (std::string_view ending : endings) {
        for (std::string_view name : views) {
            if (named(name, ending) &&
                !MovieNames(std::string(folder), std::string(name.substr(0, base.size())), views, rivals).hasRival())
                return joinPath(folder, name);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> findMovieOfBase(const std::string& basePath, const std::vector<std::string_view>& endings)
{
    // The data file is a side file of the movie: any movie could own it.
    return movieOfBase(basePath, endings, kMovieEndings);
}

std::optional<std::string> findNamedMovie(const std::string& path)
{
    const std::string_view name = fileNamePart(path);
    const std::string_view ending = name.substr(baseName(name).size());
    const std::span<const std::string_view> only(&ending, 1);
    return movieOfBase(path.substr(0, path.size() - ending.size()), only, only);
}

} // namespace ql
