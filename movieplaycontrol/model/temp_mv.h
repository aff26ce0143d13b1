#pragma once
// The temporary MV information file that gives a non-MV movie its time base.
//
// The folder is the user's temp folder, shared with other programs: the name "temp<n>.mv" is
// claimed as a new file (mode 0600, next n while it exists), so a file or symbolic link planted
// under such a name is never written, and removal checks that the name still holds the file this
// process wrote. The owner holds a lock on the file for as long as it keeps it (platform
// FileLock), so the files of a process that was killed can be told apart and removed.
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
    bool claim(const std::string& folder);
    // Records and holds what the path holds now, after the header was written (a write replaces
    // the file). Until then the claim keeps removeAbandonedTemporaryMvFiles out of the folder.
    void written();
    // Removes the file when the path still names what this object made; then holds nothing.
    void remove();

    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

private:
    std::string m_path;
    std::optional<FileIdentity> m_identity;
    FileLock m_file;
    FileLock m_folderClaim;
};

// Removes the "temp<n>.mv" files of folder that no process holds: those of a program that was
// killed. For a program at its start; the number removed.
QLMPC_API int removeAbandonedTemporaryMvFiles(const std::string& folder);

} // namespace ql::model
