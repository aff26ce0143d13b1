#pragma once
// The name a writer is asked to write, made a link to another file: the hostile targets that the
// tests of each writer share. Header-only.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "testsupport/two_users.h"

namespace qltest {

enum class LinkKind {
    hardLink,   // another name of the file
    ownLink,    // a symbolic link of this user's, which our writers follow
    othersLink, // a symbolic link another user owns, which our writers replace instead
};

// What a write at such a name does: replaces the name (the file linked to keeps its bytes),
// follows the link into the file linked to, or is refused with every file as it was.
enum class LinkOutcome { replaced, followed, refused };

// One row of a writer's table: a link of kind at the name it writes, to `to` (spelt from the
// name's folder), and what the write must do.
struct LinkCase {
    const char* what;
    LinkKind kind;
    const char* to;
    LinkOutcome outcome;
};

// Makes name a link of kind to `to`, spelt from name's folder. False when it cannot be made.
inline bool makeLinkAt(const std::string& name, const std::string& to, LinkKind kind)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (kind == LinkKind::hardLink) {
        fs::create_hard_link(fs::path(name).parent_path() / to, name, error);
        return !error;
    }
    fs::create_symlink(to, name, error);
    return !error && (kind == LinkKind::ownLink || ::lchown(name.c_str(), kAttacker.uid, kAttacker.gid) == 0);
}

} // namespace qltest
