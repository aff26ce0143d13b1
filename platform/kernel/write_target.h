#pragma once
// What a write at a path changes, as its writer reaches it, and the files that a writer following
// a symbolic link must never reach. A check that guards a write asks here, so that it follows
// links exactly as the write will: a writer that replaces the entry never reaches another name of
// the file (a hard link), and reaches a link's target only where it follows the link.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/hresult.h"

namespace ql {

enum class Writer {
    // A staged name of a folder transaction, a pending file renamed in: the entry at the path,
    // whatever it is (a symbolic link is replaced itself).
    replacesEntry,
    // writeFileTransacted: the symbolic links this user owns are followed (another user's is
    // replaced itself), then the entry reached is replaced.
    followsOwnLinks,
    // Opens the file and writes into it: every link is followed and every name of the file changes.
    writesThrough,
};

struct WriteTarget {
    Writer writer = Writer::replacesEntry;
    // The entry the writer replaces or creates (writesThrough: the file it writes into).
    std::string path;
    bool exists = false;
    // path was reached by following a symbolic link.
    bool throughLink = false;
    // What is at path when it exists (lstat): a link the writer does not follow is replaced itself.
    uint32_t mode = 0;

    // A regular file is at path: the writer replaces or writes that file (not a link it leaves).
    QLP_API bool isFile() const;
};

// Where a write of this kind at path lands. Fails (errno set) when a link cannot be read, links
// nest deeper than 40 (ELOOP), or something else than a missing name stops the look-up.
QLP_API HRESULT writeTargetOf(const std::string& path, Writer writer, WriteTarget& out);

// Whether the write lands on what one of kept names: its entry (the same name in the same folder,
// either spelt otherwise where the mount allows), or for a writer that writes through, its file
// (isSameFile). Where the folder's listing cannot tell, it does.
QLP_API bool writeReaches(const WriteTarget& target, std::span<const std::string> kept);

// Whether target, in its folder, is a file of one of the folder's movies (the movie itself, its
// pictures, sound, tracking and side files, as movie_files.h claims them) or one the folder's
// movies share (spectra under any name, sync and FITS files). ownEndings: endings of the writer's own kind of
// file (".qlcomment" for comments), which it may replace wherever they lie. A folder that cannot
// be listed cannot tell: true.
QLP_API bool isMovieOrSharedFile(const std::string& target, std::span<const std::string_view> ownEndings = {});

// The one check of a writer that follows links: E_ACCESSDENIED when a write of this kind at path
// would reach, through a symbolic link, a file of isMovieOrSharedFile, or would create a file
// through a link in one of sourceFolders (the folders of what the writer reads: its movie's);
// S_OK otherwise (also when nothing is at path). A failed look-up answers its error.
QLP_API HRESULT checkLinkedWrite(const std::string& path, Writer writer,
                                 std::span<const std::string_view> ownEndings = {},
                                 std::span<const std::string> sourceFolders = {});

} // namespace ql
