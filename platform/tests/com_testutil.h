#pragma once
// Helpers of the object-layer tests: a private registry folder and a recorder of debug output.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/com/registry.h"

namespace comtest {

// Sets an environment variable for the lifetime of the object (nullptr unsets it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A new empty folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qlcom.XXXXXX").string();
        if (char* made = mkdtemp(tmpl.data()))
            m_path = made;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The registry of this process points at a private folder while the object lives.
class ScopedRegistryFolder : public TempFolder {
public:
    ScopedRegistryFolder() : m_env(ql::kRegistryFolderVariable, path().c_str()) {}

private:
    ScopedEnv m_env;
};

class DebugCapture {
public:
    DebugCapture()
    {
        m_previous = ql::setDebugSink([this](std::string_view line) {
            std::lock_guard lock(m_lock);
            m_lines.emplace_back(line);
        });
    }
    ~DebugCapture() { ql::setDebugSink(m_previous); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    bool any(std::string_view part) const
    {
        for (const auto& l : lines()) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    ql::DebugSink m_previous;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace comtest
