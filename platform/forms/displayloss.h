#pragma once
// The X display going away under a running program (a remote session dropped, the server
// killed). Qt's xcb plugin then reports the broken connection and ends the program with exit(1)
// from the UI thread, while its windows, and the threads that the movies they show run, are still
// alive: exit's static destructors would free memory those threads use. A watcher hears of the
// loss first, on the UI thread, so that the program can stop them while it still can.
//
// The UI thread makes and destroys the watchers. Qt's message handler is wrapped while at least
// one watcher lives (what it printed is still printed, first).
#include <QObject>

#include "platform/base/export.h"

namespace ql::forms {

class QLP_API DisplayLossWatcher : public QObject {
    Q_OBJECT

public:
    explicit DisplayLossWatcher(QObject* parent = nullptr);
    ~DisplayLossWatcher() override;

signals:
    // Once, on the UI thread; the program then ends with exit status 1, as Qt ends it. No event
    // loop runs after it, so only direct connections are served.
    void displayLost();
};

} // namespace ql::forms
