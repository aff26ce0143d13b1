#pragma once
// The temporary MV information file that gives a non-MV movie its time base.
//
// The folder is the user's temp folder, shared with other programs and with the user's own files
// of the same names, and it may be a network share (no hard links, no rename or unlink of an open
// file, every file another user's, other inode numbers after a remount). The owner first makes the
// record ".temp<n>.mv.owner" as a new file (mode 0600) and holds a lock on it while it lives
// (platform FileLock); then it makes "temp<n>.mv" as a new file, which fails on any existing entry
// (next n then), so a file or link planted under such a name is never written. The record holds a
// random token of its own and what the temporary file looks like (size, modification and status
// change times), rewritten after the header write replaced the file: only a file that matches the
// record of a program that no longer holds it is ever removed, so a user's own "temp7.mv" is
// never taken for ours. Neither file is open when it is removed.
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

    // Claims the first free "temp<n>.mv" in folder; false (nothing claimed, errno telling why) when
    // none can be made.
    QLMPC_API bool claim(const std::string& folder);
    // Records what the path holds now, after the header was written (a write replaces the file).
    QLMPC_API void written();
    // Removes the file when the path still names what this object made; then holds nothing.
    QLMPC_API void remove();

    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

private:
    bool writeRecord();
    void dropRecord();

    std::string m_path;
    std::string m_recordPath;
    std::string m_token; // in the record, so that only our own record is removed
    FileLock m_record;   // held on the record
    std::string m_look;  // how the file at m_path looked as last made or written ("": unknown)
};

// Removes the "temp<n>.mv" files of folder that match a record no process holds, made by the
// owner the folder gives our files: those of a program that was killed, with their records. For a
// program at its start; the number of files removed.
QLMPC_API int removeAbandonedTemporaryMvFiles(const std::string& folder);

} // namespace ql::model
