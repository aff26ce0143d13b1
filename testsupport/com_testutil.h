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
#include "testsupport/debug_recorder.h"
#include "testsupport/tempfolder.h"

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

using TempFolder = qltest::TempFolder;

// The registry of this process points at a private folder while the object lives.
class ScopedRegistryFolder : public TempFolder {
public:
    ScopedRegistryFolder() : m_env(ql::kRegistryFolderVariable, path().c_str()) {}

private:
    ScopedEnv m_env;
};

using DebugCapture = qltest::DebugRecorder;

} // namespace comtest
