#pragma once
// An automation module as its clients meet it: loaded and registered in a private registry folder
// for one test, unregistered and unloaded at its end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "platform/com/autoclient.h"
#include "platform/com/module.h"
#include "platform/kernel/library.h"
#include "testsupport/com_testutil.h"

namespace qltest {

inline std::string currentFolder()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The module at path, registered in a private registry folder while the object lives.
class RegisteredModule {
public:
    explicit RegisteredModule(const char* path)
    {
        EXPECT_EQ(m_module.open(path), S_OK) << m_module.error();
        auto reg = m_module.function<ql::DllRegisterServerFunction>("DllRegisterServer");
        EXPECT_NE(reg, nullptr);
        m_registered = reg && reg() == S_OK;
        EXPECT_TRUE(m_registered) << path << " did not register";
    }
    ~RegisteredModule()
    {
        unregister();
        m_module.close();
    }
    RegisteredModule(const RegisteredModule&) = delete;
    RegisteredModule& operator=(const RegisteredModule&) = delete;

    bool registered() const { return m_registered; }
    void unregister()
    {
        if (m_unregistered)
            return;
        m_unregistered = true;
        auto unreg = m_module.function<ql::DllUnregisterServerFunction>("DllUnregisterServer");
        ASSERT_NE(unreg, nullptr);
        EXPECT_EQ(unreg(), S_OK);
    }
    // Fails the test while an object of the module is alive.
    void expectNoObjectAlive() const
    {
        auto canUnload = function<ql::DllCanUnloadNowFunction>("DllCanUnloadNow");
        ASSERT_NE(canUnload, nullptr);
        EXPECT_EQ(canUnload(), S_OK) << "an object of the library is still alive";
    }
    template <class F>
    F function(const char* name) const
    {
        return m_module.function<F>(name);
    }

private:
    comtest::ScopedRegistryFolder m_registry;
    ql::SharedLibrary m_module;
    bool m_registered = false;
    bool m_unregistered = false;
};

// A test of a registered module that also fails when loading, using or unloading the module
// changed the current folder.
class AutomationModuleTest : public ::testing::Test {
protected:
    explicit AutomationModuleTest(const char* path) : m_path(path) {}
    void SetUp() override
    {
        m_before = currentFolder();
        m_module.emplace(m_path);
        ASSERT_TRUE(m_module->registered());
    }
    void TearDown() override
    {
        m_module.reset();
        EXPECT_EQ(currentFolder(), m_before) << "loading or using the library changed the current folder";
    }

    static ql::Variant get(ql::AutomationClient& object, const char* name)
    {
        ql::Variant v;
        EXPECT_EQ(object.get(name, &v), S_OK) << name;
        return v;
    }

    std::optional<RegisteredModule> m_module;

private:
    const char* m_path;
    std::string m_before;
};

} // namespace qltest
