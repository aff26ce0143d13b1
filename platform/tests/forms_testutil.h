#pragma once
// A QApplication for one test (QT_QPA_PLATFORM=offscreen), gone at its end, so that the tests that
// check behaviour without an application run in the same program.
#include <QApplication>

#include <memory>

namespace qltest {

class ScopedApplication {
public:
    ScopedApplication()
    {
        if (!QCoreApplication::instance())
            m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    ScopedApplication(const ScopedApplication&) = delete;
    ScopedApplication& operator=(const ScopedApplication&) = delete;

private:
    int m_argc = 1;
    char m_name[16] = "platform_forms";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

} // namespace qltest
