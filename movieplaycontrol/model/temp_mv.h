#pragma once
// Internal: the temporary MV information file that gives a non-MV movie its time base.
//
// The folder is the user's temp folder, shared with other programs: the name "temp<n>.mv" is
// claimed with O_CREAT | O_EXCL (mode 0600, next n while it exists), so a file or symbolic link
// planted under such a name is never written, and removal checks that the name still holds the
// file this process wrote.
#include <optional>
#include <string>

#include "platform/kernel/files.h"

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
    // Records what the path holds now, after the header was written (a write replaces the file).
    void written();
    // Removes the file when the path still names what this object made; then holds nothing.
    void remove();

    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }

private:
    std::string m_path;
    std::optional<FileIdentity> m_identity;
};

} // namespace ql::model
