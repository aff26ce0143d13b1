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

#include <QTimer>
#include <QWidget>

#include <functional>

namespace qltest {

// Acts on the modal window once its loop has started (the next pass of the event loop), then
// checks again every 10 ms until one is there: for dialogs a call under test runs with exec().
template <typename Window>
void whenModal(std::function<void(Window*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* window = qobject_cast<Window*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(window);
        }
    });
    timer->start();
}

} // namespace qltest
