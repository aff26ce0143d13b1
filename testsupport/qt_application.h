#pragma once
// Qt for the tests of widgets (QT_QPA_PLATFORM=offscreen). Header-only: only tests that link Qt
// include it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace qltest {

// A QApplication for one test, gone at its end, so that the tests that check behaviour without an
// application run in the same program. An application that already exists is used as it is.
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
    char m_name[16] = "qltest";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

namespace detail {

// Modal handlers still polling for their window. Each test's end deletes them, so that a handler
// whose dialog never came cannot fire in a later test of the same process with captures of an
// ended one.
inline std::vector<QPointer<QTimer>>& pendingModalHandlers()
{
    static std::vector<QPointer<QTimer>> pending;
    return pending;
}

class CancelModalHandlers : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (const QPointer<QTimer>& timer : pendingModalHandlers())
            delete timer.data();
        pendingModalHandlers().clear();
    }
};

inline const bool kModalHandlersCancelled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CancelModalHandlers);
    return true;
}();

} // namespace detail

// Acts on the modal window once its loop has started, checking every 10 ms until one is there:
// for dialogs that a call under test runs with exec(). A handler whose window has not come by the
// end of the test is dropped then.
template <typename Window>
void whenModal(std::function<void(Window*)> act)
{
    // A child of the application: gone with it when the test ends it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* window = qobject_cast<Window*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(window);
        }
    });
    detail::pendingModalHandlers().emplace_back(timer);
    timer->start();
}

} // namespace qltest

// For tests of what happens without any Qt application: skipped when one was left by an earlier
// test of the same run (ctest runs each test in a process of its own, where there is none).
#define QLTEST_REQUIRE_NO_APPLICATION()                                                            \
    do {                                                                                           \
        if (QCoreApplication::instance())                                                          \
            GTEST_SKIP() << "a Qt application exists in this process";                            \
    } while (0)
