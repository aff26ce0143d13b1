/*
 * Cuts power on loop images at one exact moment of a save. The write-point hook scans the folder
 * for staging folders whose journal says committing, records the inode of each staged entry at the
 * first write point after that, and calls cutPower() on every image once, at a later write point
 * where any of those entries has gone or changed inode. addFiles and damagedFiles then snapshot
 * the files under a root and report each path that, after a restart, matches neither the state
 * before the save nor the state after it.
 */
#include "testsupport/power_cut.h"

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/kernel/files.h"
#include "testsupport/mv_fixture.h"

namespace qltest {

namespace {

// The one object the static hook reports to; the constructor sets it and the destructor clears it,
// so only one cutter is active at a time.
CutAtFirstRenameAfterCommitting* g_cutter = nullptr;

constexpr std::string_view kStagingPrefix = ".qlsave-";
// The prefix's 8 characters plus 6 more; the journal shares the prefix but is longer, so it is not
// taken for a staging folder.
constexpr size_t kStagingNameLength = 14;

// Plain system calls only: the suite's own readers and writers must not run inside its hook.
std::string readSmallFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An unreadable file gives empty text, which never contains the committing state; a read error
    // keeps what was read so far.
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

// The staging folders in folder, or (stagingFolders false) what a staging folder holds besides
// its journal.
std::vector<std::string> entriesOf(const std::string& folder, bool stagingFolders)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // Entries with the prefix, the journal among them, are left out of a staging folder's
        // contents.
        const bool ours = name.starts_with(kStagingPrefix);
        if (stagingFolders ? ours && name.size() == kStagingNameLength : !ours && name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string describe(const FileTree& tree, const std::string& path)
{
    const auto at = tree.find(path);
    if (at == tree.end())
        return "missing";
    return std::to_string(at->second.size()) + " bytes";
}

} // namespace

CutAtFirstRenameAfterCommitting::CutAtFirstRenameAfterCommitting(std::string folder, std::vector<LoopImage*> images)
    : m_folder(std::move(folder)), m_images(std::move(images))
{
    g_cutter = this;
    ql::setWritePointHook(&onWritePoint);
}

CutAtFirstRenameAfterCommitting::~CutAtFirstRenameAfterCommitting()
{
    ql::setWritePointHook(nullptr);
    g_cutter = nullptr;
}

void CutAtFirstRenameAfterCommitting::onWritePoint()
{
    // Nothing more is looked at once the cut has happened.
    if (g_cutter && !g_cutter->m_cut)
        g_cutter->look();
}

void CutAtFirstRenameAfterCommitting::look()
{
    for (const std::string& name : entriesOf(m_folder, true)) {
        const std::string staging = m_folder + "/" + name;
        // Folders whose journal has not reached committing are passed over.
        if (readSmallFile(staging + "/.qlsave-journal").find("\nstate committing") == std::string::npos)
            continue;
        // A staged name is renamed out when it is gone or (a swap with the file it replaces) holds
        // another inode.
        std::map<std::string, ino_t> staged;
        for (const std::string& entry : entriesOf(staging, false)) {
            struct stat st {};
            if (::lstat((staging + "/" + entry).c_str(), &st) == 0)
                staged[entry] = st.st_ino;
        }
        // A newly seen committing folder only records its baseline; a different committing folder
        // found later replaces it and starts over.
        if (staging != m_staging) {
            // The first write point after the journal said committing comes before any rename.
            m_staging = staging;
            m_stagedAtCommit = std::move(staged);
            continue;
        }
        const bool renamed = std::any_of(m_stagedAtCommit.begin(), m_stagedAtCommit.end(), [&](const auto& entry) {
            const auto now = staged.find(entry.first);
            return now == staged.end() || now->second != entry.second;
        });
        if (!renamed)
            continue;
        m_cut = true;
        for (LoopImage* image : m_images)
            m_failed = !image->cutPower() || m_failed;
        return;
    }
}

void addFiles(FileTree& tree, const std::string& label, const std::string& root)
{
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        // Staging folders (with their contents) and lost+found are left out of the tree.
        if (name.starts_with(kStagingPrefix) || name == "lost+found") {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            tree[label + "/" + fs::relative(it->path(), root).string()] = readTextFile(it->path().string());
    }
}

std::vector<std::string> damagedFiles(const FileTree& before, const FileTree& after, const FileTree& now,
                                      const std::map<std::string, std::string>& movedTo)
{
    std::set<std::string> paths;
    for (const FileTree* tree : {&before, &after})
        for (const auto& [path, bytes] : *tree)
            paths.insert(path);
    auto same = [](const FileTree& a, const FileTree& b, const std::string& path) {
        const auto x = a.find(path);
        const auto y = b.find(path);
        // Two trees agree on a path when both lack it or both hold the same bytes.
        return x == a.end() ? y == b.end() : y != b.end() && x->second == y->second;
    };
    std::vector<std::string> damaged;
    for (const std::string& path : paths) {
        // A path is damaged when its content now is neither its content before nor its content
        // after; a path absent before and now but present after counts as the old state.
        if (!same(now, before, path) && !same(now, after, path))
            damaged.push_back(path + ": " + describe(now, path) + " (before " + describe(before, path) + ", after " +
                              describe(after, path) + ")");
    }
    // Each move must have left the file either at its old place with its old bytes or at its new
    // place with its new bytes; gone from both places, or wrong in both, it is reported.
    for (const auto& [from, to] : movedTo) {
        const bool old = now.contains(from) && same(now, before, from);
        const bool moved = now.contains(to) && same(now, after, to);
        if (!old && !moved)
            damaged.push_back(from + " -> " + to + ": in neither place (" + describe(now, from) + ", " +
                              describe(now, to) + ")");
    }
    return damaged;
}

} // namespace qltest
