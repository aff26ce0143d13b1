#pragma once
// Side files of a movie (its sound, its comments, its pictures and data) are found ignoring case,
// as copies made on other systems spell them in any case; the spelling asked for wins when several
// exist. Movies whose names differ only in case keep their own files by the rule of
// platform/kernel/movie_files.h.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ql {
class FolderIndex;
}

// The existing file that path names, its name compared ignoring ASCII case within path's folder;
// path itself when it exists as spelt. nullopt when there is none. For names that belong to the
// folder (not to one movie), such as its shared sound.
std::optional<std::string> FindSideFile(const std::string& path);

// The file basePath + ending (a movie's path without its extension, and ".kvd" or "00012.bmp"):
// the exact spelling, else the name spelt with the base exactly, else, without a rival for it in
// the folder, a case variant of the base (the first in byte order). nullopt when there is none.
// listing: one listing of basePath's folder to answer from (the folder is listed otherwise).
std::optional<std::string> FindBaseSideFile(const std::string& basePath, std::string_view ending,
                                            const ql::FolderIndex* listing = nullptr);

// The side file of moviePath named by its base and ending (".kvd", "qlcomment" ...), by the rule
// of FindBaseSideFile. nullopt when the movie has none.
std::optional<std::string> FindMovieSideFile(const std::string& moviePath, std::string_view ending,
                                             const ql::FolderIndex* listing = nullptr);

// The number of a suffix made of exactly five digits, "." and ext (ignoring case), else nullopt.
std::optional<int> NumberedSuffix(std::string_view suffix, std::string_view ext);

// The movie's numbered files of folder: base + five digits + "." + ext, number -> path, chosen
// per number by the same rule (base is the movie's file name without its extension).
std::map<int, std::string> ListMovieNumberedFiles(const std::string& folder, std::string_view base,
                                                  std::string_view ext, const ql::FolderIndex* listing = nullptr);

