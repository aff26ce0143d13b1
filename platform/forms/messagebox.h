#pragma once
// Message boxes as real dialogs: the implementation of base's MessageBoxService that the GUI
// installs. The box has the style's buttons with Japanese texts, its icon and default button, and
// Esc answers the Cancel button, or No / OK where the box has no Cancel.
#include "platform/base/diagnostics.h"
#include "platform/base/export.h"

namespace ql::forms {

class QLP_API QtMessageBoxService : public MessageBoxService {
public:
    // From any thread: boxes run on the application's thread, the caller waits. Without a
    // QApplication the box gets its default answer and goes to the debug output, as headless.
    // The request's owner is a QWidget* or a native widget id (ownerWidget()).
    int show(const MessageBoxRequest& request) override;
};

// Installs a QtMessageBoxService for the lifetime of a scope (the GUI's main()).
class QLP_API ScopedQtMessageBoxes {
public:
    ScopedQtMessageBoxes();
    ~ScopedQtMessageBoxes();
    ScopedQtMessageBoxes(const ScopedQtMessageBoxes&) = delete;
    ScopedQtMessageBoxes& operator=(const ScopedQtMessageBoxes&) = delete;

private:
    QtMessageBoxService m_service;
    MessageBoxService* m_previous;
};

} // namespace ql::forms
