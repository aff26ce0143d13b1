#pragma once
// SIGTERM and SIGINT (a session logout, a service manager, Ctrl+C in a terminal) as requests to
// quit on the UI thread's event loop, where a program can close as its user would instead of
// dying with its work unsaved. The handler only writes the signal's number to a pipe; a socket
// notifier reads it in the loop and every watcher alive then emits quitRequested.
//
// The UI thread makes and destroys the watchers. The handlers are installed while at least one
// watcher lives; when the last one goes, the dispositions found before the first come back.
#include <QObject>

#include "platform/base/export.h"

namespace ql::forms {

class QLP_API QuitSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

signals:
    // Once per signal received; signal is SIGTERM or SIGINT.
    void quitRequested(int signal);
};

} // namespace ql::forms
