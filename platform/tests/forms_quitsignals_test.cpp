// SIGTERM and SIGINT reach the event loop as quit requests instead of ending the process.
#include <gtest/gtest.h>

#include <csignal>

#include <QTest>

#include <memory>
#include <vector>

#include "platform/forms/quitsignals.h"
#include "testsupport/qt_application.h"

namespace {

using ql::forms::QuitSignalWatcher;

// Collects the signal number of each quitRequested the watcher emits.
struct Heard {
    explicit Heard(QuitSignalWatcher& watcher)
    {
        QObject::connect(&watcher, &QuitSignalWatcher::quitRequested, [this](int s) { received.push_back(s); });
    }
    std::vector<int> received;
};

TEST(QuitSignals, EachSignalIsOneRequestToEveryWatcherOnTheLoop)
{
    qltest::ScopedApplication app;
    QuitSignalWatcher first;
    auto second = std::make_unique<QuitSignalWatcher>();
    Heard one(first);
    Heard two(*second);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        one.received.clear();
        two.received.clear();
        // raise() runs the handler before it returns, so an empty list here shows that the request
        // is passed on later, through the event loop.
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_TRUE(one.received.empty()) << "told in the loop, not in the handler";
        // qWaitFor runs the event loop for up to 5 s; the extra processEvents then lets any second
        // request arrive, so exactly one is checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !one.received.empty() && !two.received.empty(); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(one.received, std::vector<int>{signal});
        EXPECT_EQ(two.received, std::vector<int>{signal});
    }
    // One watcher gone, the other still hears.
    second.reset();
    one.received.clear();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !one.received.empty(); }, 5000));
}

TEST(QuitSignals, TheDispositionsFoundBeforeComeBackWithTheLastWatcher)
{
    qltest::ScopedApplication app;
    // SIGTERM is set to ignored beforehand and both old dispositions are saved, to compare after
    // the watcher is gone.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved[2] {};
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &saved[0]), 0);
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &saved[1]), 0);
    {
        QuitSignalWatcher watcher;
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
        // While a watcher lives, its handler replaces the ignored disposition.
        EXPECT_NE(now.sa_handler, SIG_IGN);
    }
    struct sigaction term {};
    struct sigaction interrupt {};
    // Putting the saved disposition back returns in term what was in place after the watcher went,
    // which should be the ignore from before.
    ASSERT_EQ(::sigaction(SIGTERM, &saved[0], &term), 0);
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &interrupt), 0);
    EXPECT_EQ(term.sa_handler, SIG_IGN);
    EXPECT_EQ(interrupt.sa_handler, saved[1].sa_handler);
}

} // namespace
