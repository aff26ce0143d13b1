#pragma once
// The temporary MV information file that gives a non-MV movie its time base.
//
// The folder is the user's temp folder, shared with other programs and with the user's own files
// of the same names. The owner first makes the record ".temp<n>.mv.owner" as a new file (mode 0600)
// and holds a lock on it while it lives (platform FileLock); then it gives that file the name
// "temp<n>.mv" as a second link, which fails on any existing entry (next n then), so a file or link
// planted under such a name is never written. The record is a link to the file it stands for, so
// that file's inode cannot be reused while the record exists: only a file that a record of this
// user still links, and that no process holds, is ever removed. A user's own "temp7.mv" has no
// record and is never taken for ours.
#include <optional>
#include <string>

#include "movieplaycontrol/model/export.h"
#include "platform/kernel/filelock.h"

namespace ql::model {

class TemporaryMvFile {
public:
    TemporaryMvFile() = default;
    ~TemporaryMvFile() { remove(); }
    TemporaryMvFile(TemporaryMvFile&& other) noexcept;
    TemporaryMvFile& operator=(TemporaryMvFile&& other) noexcept;
    TemporaryMvFile(const TemporaryMvFile&) = delete;
    TemporaryMvFile& operator=(const TemporaryMvFile&) = delete;

    // Claims the first free "temp<n>.mv" in folder; false (nothing claimed) when none can be made.
    QLMPC_API bool claim(const std::string& folder);
    // Records what the path holds now, after the header was written (a write replaces the file).
    QLMPC_API void written();
    // Removes the file when the path still names what this object made; then holds nothing.
    QLMPC_API void remove();

    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

private:
    std::string m_path;
    std::string m_recordPath;
    FileLock m_record; // held on the file the record links
    std::optional<FileIdentity> m_written; // the file at m_path after the header write

};

// Removes the "temp<n>.mv" files of folder that a record of this user links and no process holds:
// those of a program that was killed, with their records. For a program at its start; the number
// of files removed.
QLMPC_API int removeAbandonedTemporaryMvFiles(const std::string& folder);

} // namespace ql::model
