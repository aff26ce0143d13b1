#pragma once
// A fresh folder under the temp folder for one test, removed with everything in it afterwards.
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
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace qltest
