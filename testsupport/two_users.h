#pragma once
// Two local users who share folders, as in a lab: "victim" saves, "attacker" plants names. The
// tests run as root; each side runs in a child that takes the ids of one user (no passwd entries
// needed). The shared folders are made with the modes users share: a lab group's setgid folder
// (2775) and a sticky temp folder (1777). treeState records every entry under a folder with its
// bytes, owner, group and mode, so a test can show that nothing of a user's changed.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/file_bytes.h"
#include "testsupport/tempfolder.h"

namespace qltest {

struct LocalUser {
    uid_t uid;
    gid_t gid; // the user's own group
};
inline constexpr gid_t kLabGroup = 47100;
inline constexpr LocalUser kVictim{47101, 47101};
inline constexpr LocalUser kAttacker{47102, 47102};

// Only root can take other users' ids.
inline bool canActAsOtherUsers()
{
    return ::geteuid() == 0;
}

// Ends the test where two users cannot be had: a failure on CI, which must run them, else a skip.
#define QLTEST_REQUIRE_TWO_USERS()                                                                                     \
    do {                                                                                                               \
        if (!qltest::canActAsOtherUsers()) {                                                                           \
            if (std::getenv("CI"))                                                                                     \
                FAIL() << "the shared-folder tests must run as root to act as two users";                              \
            GTEST_SKIP() << "needs root to act as two users";                                                          \
        }                                                                                                              \
    } while (0)

// Runs body in a child as user, a member of the lab group too; its result is the child's exit
// code (0-255), 250 when the ids could not be taken, -1 when the child did not exit.
inline int runAs(const LocalUser& user, const std::function<int()>& body)
{
    return runInChild([&] {
        const gid_t groups[] = {user.gid, kLabGroup};
        if (::setgroups(2, groups) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0 || ::geteuid() != user.uid)
            return 250;
        ::umask(022);
        return body() & 0xFF;
    });
}

// Makes path a folder owned by uid:gid with mode (setgid and sticky bits included).
inline void makeFolder(const std::string& path, uid_t uid, gid_t gid, mode_t mode)
{
    std::filesystem::create_directories(path);
    if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set up " + path);
}

// A file owned by user with mode.
inline void makeFile(const std::string& path, const std::string& bytes, const LocalUser& user, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << bytes;
    if (::chown(path.c_str(), user.uid, user.gid) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set up " + path);
}

struct EntryState {
    std::string content; // a file's bytes, a link's target, "" for a folder
    char kind;           // 'f', 'l', 'd', '?'
    uid_t uid;
    gid_t gid;
    mode_t mode;
    friend bool operator==(const EntryState&, const EntryState&) = default;
};
using TreeState = std::map<std::string, EntryState>;

inline std::ostream& operator<<(std::ostream& out, const EntryState& e)
{
    return out << e.kind << " " << e.uid << ":" << e.gid << " " << std::oct << e.mode << std::dec << " '" << e.content << "'";
}

// Every entry under root, links not followed.
inline TreeState treeState(const std::string& root)
{
    namespace fs = std::filesystem;
    TreeState state;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        EntryState entry{"", '?', st.st_uid, st.st_gid, st.st_mode & 07777};
        if (S_ISREG(st.st_mode)) {
            entry.kind = 'f';
            entry.content = fileBytes(path);
        } else if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            entry.content = fs::read_symlink(it->path(), error).string();
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
        }
        state[fs::relative(it->path(), root, error).string()] = entry;
    }
    return state;
}

// The lab: a folder others can reach holding a victim's home with a project tree, a lab group
// folder (2775, setgid) and a sticky shared folder (1777).
class Lab {
public:
    Lab() : m_root("qllab", TempFolder::Reach::everyone)
    {
        makeFolder(home(), kVictim.uid, kVictim.gid, 0755);
        makeFolder(home() + "/project", kVictim.uid, kVictim.gid, 0755);
        makeFolder(home() + "/project/data", kVictim.uid, kVictim.gid, 0700);
        makeFile(home() + "/thesis.txt", "my thesis\r\n", kVictim, 0644);
        makeFile(home() + "/project/notes.txt", "notes\n", kVictim, 0600);
        makeFile(home() + "/project/data/run1.avi", "RIFF....AVI ", kVictim, 0640);
        makeFolder(group(), 0, kLabGroup, 02775);
        makeFolder(sticky(), 0, 0, 01777);
    }

    std::string home() const { return m_root.file("home"); }
    std::string group() const { return m_root.file("lab"); }
    std::string sticky() const { return m_root.file("tmp"); }
    const std::string& root() const { return m_root.path(); }

private:
    TempFolder m_root;
};

} // namespace qltest
