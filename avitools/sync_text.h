#pragma once
// Sync text files (ZEPTRA): rows of values recorded with a movie, each with a time code. A trim
// writes the rows inside a time-code range to a file of the same name in another folder,
// re-numbered from 0 and, for movies without a time code of their own, re-based to start at 0.
// Files are read by the legacy-text rule (UTF-8, else CP932) and written in CP932 with CR LF.
#include <cstdint>
#include <string>
#include <vector>

#include "avitools/export.h"
#include "avitools/file_set.h"
#include "platform/base/hresult.h"

namespace ql::avitools {

// The range of a trim: two time codes at the movie's radix. A limit with a fifth part names its
// field; otherwise the range runs from the first field of start to the second field of end.
struct SyncTrimRange {
    std::string start, end;
    int radix = 30; // the movie's frames per time-code second; 0 or less: the file's own
    bool rebase = false;
};

// Writes the rows of source inside range to destination. S_FALSE (nothing written) when the file
// has no radix, no row lies in the range, or destination exists and is not a sync text file;
// E_FAIL when the source cannot be read, the write's failure when the destination is not written.
QLAVITOOLS_API HRESULT TrimSyncFile(const std::string& source, const std::string& destination,
                                    const SyncTrimRange& range);

// The sync text files of a movie's folder, trimmed into another folder.
class QLAVITOOLS_API cSyncDataTrimmer {
public:
    explicit cSyncDataTrimmer(std::string moviePath);
    virtual ~cSyncDataTrimmer() = default;
    // Nothing into the movie's own folder (S_FALSE); E_ACCESSDENIED, with nothing written, when a
    // copy's name is this user's symbolic link into it (a sync text there, or a name it would
    // create). rebase is asked of the movie unless given. Every file is tried; the first that
    // fails to be written is answered (TrimSyncFile).
    HRESULT Trim(const std::string& destinationFolder, const std::string& start, const std::string& end);
    HRESULT Trim(const std::string& destinationFolder, const SyncTrimRange& range);
    const std::vector<std::string>& files() const { return m_files; }

private:
    std::string m_moviePath;
    std::string m_folder;
    std::vector<std::string> m_files;
};

// The movie's sync text files cut to its frames first..last (by the movie's time-code radix and
// start; for an MV set also by its picture interval and field mode) into the new movie's folder.
// E_FAIL when the movie's time base cannot be read (no duration) or a file cannot be written;
// E_INVALIDARG for first < 0 or first > last.
QLAVITOOLS_API HRESULT TrimSyncTextCopy(const std::string& moviePath, const std::string& newMoviePath, int64_t first,
                                        int64_t last);

// A ZEPTRA text whose last "データフォーマット" is one of the three known formats.
QLAVITOOLS_API bool IsSyncDataFile(const std::string& path);

} // namespace ql::avitools
