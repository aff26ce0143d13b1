#pragma once
// A fresh folder under the temp folder for one test, removed with everything in it afterwards.
// When it cannot be made the constructor throws, so the test fails at once instead of writing
// beside an empty path.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <stdlib.h>

#include "platform/kernel/folders.h"

namespace qltest {

class TempFolder {
public:
    explicit TempFolder(const char* prefix = "qltest")
    {
        std::string pattern = ql::tempFolder() + "/" + prefix + "XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = pattern;
    }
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
    std::string m_path;
};

} // namespace qltest
