#include "platform/forms/quitsignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include <QSocketNotifier>

#include "platform/base/diagnostics.h"
#include "platform/base/neverdestroyed.h"

namespace ql::forms {

namespace {

constexpr std::array<int, 2> kSignals{SIGTERM, SIGINT};

// Made once and kept for the life of the process: a handler may still run on another thread
// while the last watcher goes, and must never write into a descriptor that was reused.
int g_pipe[2] = {-1, -1};
NeverDestroyed<std::vector<QuitSignalWatcher*>> g_watchers;
QSocketNotifier* g_notifier = nullptr;
std::array<struct sigaction, kSignals.size()> g_previous{};

extern "C" void onQuitSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request; the byte may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

void deliver()
{
    unsigned char numbers[64];
    ssize_t got = 0;
    while ((got = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            // A watcher may destroy itself or another one while it is told.
            const std::vector<QuitSignalWatcher*> watchers = *g_watchers;
            for (QuitSignalWatcher* watcher : watchers)
                if (std::find(g_watchers->begin(), g_watchers->end(), watcher) != g_watchers->end())
                    emit watcher->quitRequested(numbers[i]);
        }
    }
}

bool install()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        outputDebugString("QuitSignalWatcher: no pipe for the quit signals");
        return false;
    }
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, [] { deliver(); });
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    return true;
}

void uninstall()
{
    for (size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete g_notifier;
    g_notifier = nullptr;
}

} // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject* parent) : QObject(parent)
{
    if (!g_watchers->empty() || install())
        g_watchers->push_back(this);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    const auto it = std::find(g_watchers->begin(), g_watchers->end(), this);
    if (it == g_watchers->end())
        return;
    g_watchers->erase(it);
    if (g_watchers->empty())
        uninstall();
}

} // namespace ql::forms
