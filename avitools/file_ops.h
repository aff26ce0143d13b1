#pragma once
// File primitives and name rules shared by every editor of a movie's file set. Paths are UTF-8
// without a length limit. No name is ever a pattern: extensions are compared ignoring ASCII case,
// numbered names are a literal base followed by exactly five digits.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "avitools/export.h"
#include "platform/base/hresult.h"
#include "platform/kernel/write_target.h"

namespace ql {
class FolderIndex;
}

namespace ql::avitools {

// One listing of a folder for the look-ups of one step of an operation (the checks before a
// rename, the files a delete takes): the scans and side-file look-ups of that folder answer from
// it instead of listing the folder each. It is never older than our last write to the folder:
// whoever holds it drops it (or takes it again) when we write there. Without a listing (dropped,
// never taken, or the folder could not be read) every look-up lists the folder itself. Copies
// share one listing; each drops only its own hold.
class QLAVITOOLS_API FolderListing {
public:
    FolderListing() = default;
    explicit FolderListing(std::string folder) : m_folder(std::move(folder)) {}
    // Lists the folder now.
    void Take();
    void Drop() { m_index.reset(); }
    // The listing of exactly this folder text, or nullptr.
    const FolderIndex* Of(std::string_view folder) const;
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::shared_ptr<const FolderIndex> m_index;
};


// Deletes a file; when that fails, gives it its owner's write bit and tries once more.
QLAVITOOLS_API HRESULT ForceDeleteFile(const std::string& path);
// ForceDeleteFile of each file, all of them whatever fails; the first failure is answered.
QLAVITOOLS_API HRESULT DeleteEach(const std::vector<std::string>& paths);
// Copies source to target, replacing target: the bytes go to a temporary file in the target's
// folder that is renamed over target only when complete, so a failed copy leaves target as it
// was (in a transaction's staging folder, which the transaction discards on failure, straight to
// target). A copy onto source itself is refused with E_INVALIDARG.
QLAVITOOLS_API HRESULT ForceCopyFile(const std::string& target, const std::string& source);
// Adds the owner's write bit.
QLAVITOOLS_API HRESULT ClearReadOnly(const std::string& path);
// Renames without replacing an existing target; across file systems a copy and a delete.
QLAVITOOLS_API HRESULT MovePath(const std::string& target, const std::string& source);
// Some entry stands at path: a file, a folder or a link (a dangling one too), anything a move
// onto path would run into.
QLAVITOOLS_API bool PathTaken(const std::string& path);
// Removes an empty folder, with the same retry as ForceDeleteFile.
QLAVITOOLS_API HRESULT ForceRemoveFolder(const std::string& path);

// Where a file written at path (in folder) ends up: the same, or the folder above when it is a
// transaction's staging folder. Editors compare these, never a staged path, with their sources.
QLAVITOOLS_API std::string FinalPath(const std::string& path);
QLAVITOOLS_API std::string FinalFolder(const std::string& folder);
// A copy written at path replaces, once in place, the entry of source, a file the operation reads.
// A staged name replaces its entry; any other path is written as writer writes. Only the entry
// counts: another name of source's file (a hard link) is replaced, never written through. Nothing
// at the final name reaches no source. Cannot tell (a folder that cannot be compared or listed):
// it does, and the copy is refused.
QLAVITOOLS_API bool ReplacesSourceEntry(const std::string& path, const std::string& source,
                                        Writer writer = Writer::followsOwnLinks);
// The folder of a path ("" for a bare name is taken as ".").
QLAVITOOLS_API std::string ParentFolder(const std::string& path);
// The path without its extension (and the dot).
QLAVITOOLS_API std::string BasePath(const std::string& path);
// The file name of a path without its extension.
QLAVITOOLS_API std::string BaseName(const std::string& path);
// True when the path's extension is ext (without dot), ignoring ASCII case.
QLAVITOOLS_API bool HasExtension(std::string_view path, std::string_view ext);
// The name without its extension ends in five digits, or in fewer digits that start the string.
QLAVITOOLS_API bool EndsInFrameNumber(std::string_view path);
// The number of a name made of base (ignoring ASCII case), exactly five digits and "." + ext
// (ignoring case); nullopt for any other name.
QLAVITOOLS_API std::optional<int> NumberedName(std::string_view name, std::string_view base, std::string_view ext);
// The numbered files base + NNNNN + "." + ext of the movie whose base is `base` in folder:
// number -> path as found on disk. Per number the exact spelling wins, and a base in another case
// counts only when the folder holds no rival for the files in another case (see
// platform/kernel/movie_files.h: another MV set for pictures, any movie for other files).
// listing: the listing to answer from (used only when it lists folder), else the folder is listed.
QLAVITOOLS_API std::map<int, std::string> ListNumberedFiles(const std::string& folder, std::string_view base,
                                                            std::string_view ext,
                                                            const FolderListing* listing = nullptr);
// base + "%05d." + ext for the low 32 bits of n.
QLAVITOOLS_API std::string NumberedPath(const std::string& basePath, int64_t n, std::string_view ext);
// The file folder/name as it exists ignoring ASCII case, else the name as given.
QLAVITOOLS_API std::string ExistingOrGiven(const std::string& folder, std::string_view name);
// The side file of a movie: its path with the extension replaced, found ignoring case by the same
// rule, so that of two movies differing only in case neither takes the other's file.
QLAVITOOLS_API std::optional<std::string> FindSideFile(const std::string& moviePath, std::string_view newEnding,
                                                      const FolderListing* listing = nullptr);
// The file of folder named name ignoring ASCII case, the exact spelling first (a file of the
// folder's own, such as the spectrum index); nullopt when there is none.
QLAVITOOLS_API std::optional<std::string> FindFolderFile(const std::string& folder, std::string_view name,
                                                        const FolderListing* listing = nullptr);
// The check of the exports that refuse a target naming the source: equal text ignoring ASCII
// case, or one file (ql::isSameFile, the check of every other "is this its source" question).
QLAVITOOLS_API bool SameMovieName(const std::string& a, const std::string& b);
// The entries of a folder that are not folders, joined to the folder in byte order; empty when
// unreadable. keep: only the names it accepts (all without it).
QLAVITOOLS_API std::vector<std::string> FolderFiles(const std::string& folder, const FolderListing* listing = nullptr,
                                                    const std::function<bool(std::string_view name)>& keep = {});

} // namespace ql::avitools
