#pragma once
// The files of one movie among the names of its folder: the rule of case twins that every layer
// follows (the movie library, the editing tools' file set, the MV set object, the tracking data).
//
// A movie's files are named by its base (its file name without the extension) and an ending
// (".wav", ".kvd", "00012.bmp"); they are found ignoring ASCII case, as copies made on other
// systems spell them in any case. A name whose base is spelt as the movie's belongs to it. One
// whose base is spelt in another case belongs to it only when the folder holds no rival: another
// movie whose base differs from the movie's only in case and that could own the same file (a
// file system that ignores case holds none). What could own a file depends on the file
// (rivalEndings):
// - a numbered picture ("00012.bmp"): only an MV set has pictures, so only another MV set;
// - the movie itself, named by a layout or a data set ("RUN.AVI" for "run.avi"): only another
//   spelling of that name;
// - any other file named after a movie (".wav", ".kvd", ".qlcomment", "00012.csv"): any movie.
// A side file belongs to the movie the caller has resolved: a caller asks with that movie's base,
// never with the base of another of its files (a data file's), and the data set's movie is the
// one it names. So neither of two twins takes a file that is, or may be, the other's ("run.mv"
// and "Run.mv" keep their pictures apart, "run.avi" and "Run.avi" their sounds, and a third
// spelling is neither's), a set keeps its pictures in capitals beside an unrelated "RUN.AVI", and
// a set written in capitals on a camera card keeps its files, also where the card's file system
// ignores case and the set is opened under another spelling.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/export.h"

namespace ql {

class FolderIndex;

// The endings that make a name a movie, compared ignoring ASCII case: such a name claims its base.
inline constexpr std::string_view kMovieEndings[] = {".avi", ".mv", ".cm8", ".qlvideo", ".tif"};

// The endings of the movies that are rivals for the files of a movie's base with this ending
// (".wav", "00000.bmp", ".avi"), by the rule above: ".mv" for a numbered picture (digits, then
// ".bmp"), the ending itself for a movie ending, else every movie ending. Views into kMovieEndings.
QLP_API std::span<const std::string_view> rivalEndings(std::string_view ending);

class QLP_API MovieNames {
public:
    // names: the file names of folder (a listing); base: the movie's, as its files are spelt;
    // rivals: the endings of the movies that could own the files asked for (rivalEndings), which
    // must outlive the constructor only.
    MovieNames(std::string folder, std::string base, const std::vector<std::string_view>& names,
               std::span<const std::string_view> rivals);
    MovieNames(std::string folder, std::string base, const FolderIndex& listing,
               std::span<const std::string_view> rivals);

    enum class Claim { none, ownBase, otherCase };
    // How a name of the folder belongs to the movie: its base spelt as the movie's (ownBase), in
    // another case where the folder holds no rival (otherCase), or not at all. Only a name longer
    // than the base can be a file of the movie.
    Claim claim(std::string_view name) const;
    bool owns(std::string_view name) const { return claim(name) != Claim::none; }
    // The folder holds a rival: another case of the base names a movie that could own the files.
    bool hasRival() const { return m_rival; }
    const std::string& base() const { return m_base; }

private:
    // listed: the folder's listing holds exactly that name.
    bool isRivalName(std::string_view name, std::span<const std::string_view> rivals,
                    const std::function<bool(std::string_view)>& listed) const;

    std::string m_folder;
    std::string m_base;
    bool m_rival = false;
};

// The key of what follows the base in a name (0 for a single side file, the number of a numbered
// one), or nullopt for a name that is none of the files asked for; exactSuffix: spelt as asked.
using MovieSuffixKey = std::function<std::optional<int64_t>(std::string_view suffix, bool& exactSuffix)>;

// For each key, the movie's own name among names, in key order: the exact spelling, else one with
// the base spelt as the movie's, else (without a rival) one of another case; equal ranks go by
// byte order. A set may have a hundred thousand numbered names: they are ranked in one sort.
QLP_API std::vector<std::pair<int64_t, std::string_view>>
ownMovieNames(const std::vector<std::string_view>& names, const MovieNames& movie, const MovieSuffixKey& keyOf);

// The file basePath + ending (a movie's path without its extension, and ".kvd" or "00012.bmp") by
// the rule above: the exact spelling, else the name with the base spelt exactly, else, without a
// rival for that ending (rivalEndings), a case variant of the base. nullopt when there is none.
// listing: one listing of basePath's folder to answer from (the folder is listed otherwise, only
// when the exact spelling is missing).
QLP_API std::optional<std::string> findMovieFile(const std::string& basePath, std::string_view ending,
                                                 const FolderIndex* listing = nullptr);

// The movie that the files of basePath (a data file's path without its extension) belong to, its
// endings tried in order (".mv", ".avi"): a movie whose base is spelt as basePath's, else a movie
// whose base differs only in case and that no other movie rivals for a side file. nullopt when
// there is none.
QLP_API std::optional<std::string> findMovieOfBase(const std::string& basePath,
                                                   const std::vector<std::string_view>& endings);

// The movie that path names (a name a data set stores): path as spelt, else the name with its base
// as spelt, else another spelling of it where the folder holds no further one; a movie of another
// name, whatever its base, is no rival. nullopt when there is none.
QLP_API std::optional<std::string> findNamedMovie(const std::string& path);

} // namespace ql
