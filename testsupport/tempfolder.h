#pragma once
// A fresh folder under the temp folder for one test, removed with everything in it afterwards.
// When it cannot be made the constructor throws, so the test fails at once instead of writing
// beside an empty path.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <stdlib.h>

#include "platform/kernel/folders.h"

namespace qltest {

class TempFolder {
public:
    // everyone: a folder (mode 0755) that another user can reach too, for steps run as an
    // unprivileged user; made under /tmp when the temp folder is private (TMPDIR 0700).
    enum class Reach { owner, everyone };

    explicit TempFolder(const char* prefix = "qltest", Reach reach = Reach::owner)
    {
        const std::string base = reach == Reach::everyone && !reachableByOthers(ql::tempFolder()) ? "/tmp" : ql::tempFolder();
        std::string pattern = base + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = pattern;
        if (reach == Reach::everyone)
            std::filesystem::permissions(m_path, std::filesystem::perms(0755));
    }
    explicit TempFolder(Reach reach) : TempFolder("qltest", reach) {}
    ~TempFolder()
    {
        // A test may leave folders it made read-only; give them back so that they go too.
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (auto it = fs::recursive_directory_iterator(m_path, ignored); !ignored && it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            if (it->is_directory(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    static bool reachableByOthers(const std::string& folder)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        for (fs::path p = fs::absolute(folder, error); !error; p = p.parent_path()) {
            if ((fs::status(p, error).permissions() & fs::perms::others_exec) == fs::perms::none)
                return false;
            if (p == p.parent_path())
                return true;
        }
        return false;
    }

    std::string m_path;
};

// TMPDIR pointed at a folder of the test's own while it lives.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& folder)
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_old = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTempDir()
    {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace qltest
