#include "platform/forms/displayloss.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include "platform/base/neverdestroyed.h"

namespace ql::forms {

namespace {

NeverDestroyed<std::vector<DisplayLossWatcher*>> g_watchers;
QtMessageHandler g_previous = nullptr;
bool g_lost = false;

// Qt reports the broken connection with a warning and then ends the program; any warning on the
// UI thread while the connection is broken is taken as that report.
bool displayBroken()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && xcb_connection_has_error(connection) != 0;
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previous)
        g_previous(type, context, text);
    if (g_lost || type == QtDebugMsg || type == QtInfoMsg || !displayBroken())
        return;
    g_lost = true;
    // A watcher may destroy itself or another one while it is told.
    const std::vector<DisplayLossWatcher*> watchers = *g_watchers;
    for (DisplayLossWatcher* watcher : watchers)
        if (std::find(g_watchers->begin(), g_watchers->end(), watcher) != g_watchers->end())
            emit watcher->displayLost();
    // What the watchers let go may be on the stack below a warning Qt gave before its report:
    // the program ends here, as Qt would end it at its report.
    std::exit(1);
}

} // namespace

DisplayLossWatcher::DisplayLossWatcher(QObject* parent) : QObject(parent)
{
    if (g_watchers->empty())
        g_previous = qInstallMessageHandler(&onMessage);
    g_watchers->push_back(this);
}

DisplayLossWatcher::~DisplayLossWatcher()
{
    g_watchers->erase(std::remove(g_watchers->begin(), g_watchers->end(), this), g_watchers->end());
    if (g_watchers->empty())
        qInstallMessageHandler(g_previous);
}

} // namespace ql::forms
