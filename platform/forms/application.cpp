/*
 * Implements the application helpers. Each one first checks that a Qt application exists and that
 * the caller is on its thread, and does nothing otherwise. ownerWidget turns an owner value into a
 * parent widget, and runModalDialog uses it to build, run and destroy a dialog.
 */
#include "platform/forms/application.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "platform/base/diagnostics.h"

namespace ql::forms {

namespace {

// False when there is no application at all, which is what lets command-line tools call these
// functions.
bool onApplicationThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && application->thread() == QThread::currentThread();
}

} // namespace

bool canShowWindows()
{
    // qobject_cast fails for a QGuiApplication or a bare QCoreApplication, so only a widgets
    // application counts.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && onApplicationThread();
}

void doEvents()
{
    if (onApplicationThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QWidget* ownerWidget(const void* owner)
{
    if (!owner || !canShowWindows())
        return nullptr;
    // A pointer is recognised by comparison only; what is not one of ours may be a native id.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget == owner)
            return widget;
    }
    // Reached for any value that is not a live widget pointer; a null answer means no owner.
    return QWidget::find(static_cast<WId>(reinterpret_cast<uintptr_t>(owner)));
}

QWidget* ownerWidget(uintptr_t owner)
{
    return ownerWidget(reinterpret_cast<const void*>(owner));
}

WaitCursor::WaitCursor()
{
    // Each WaitCursor pushes one override of its own, which is why nested scopes unwind in turn.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && onApplicationThread()) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_active = true;
    }
}

WaitCursor::~WaitCursor()
{
    // Restored only if set here: the application may have gone in between.
    if (m_active && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

std::optional<int> runModalDialog(QWidget* parent, const DialogFactory& create)
{
    if (!canShowWindows()) {
        outputDebugString("dialog could not be created: no QApplication on this thread");
        return std::nullopt;
    }
    std::unique_ptr<QDialog> dialog = create ? create(parent) : nullptr;
    if (!dialog) {
        outputDebugString("dialog could not be created");
        return std::nullopt;
    }
    // The dialog may delete itself (WA_DeleteOnClose) while it runs: watch it.
    QPointer<QDialog> watched(dialog.get());
    // Turned off so that the unique_ptr stays the owner; the watch below still covers a dialog
    // that deletes itself anyway.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const int result = dialog->exec();
    // When the dialog is already gone, the pointer is released rather than deleted, so the dialog
    // is not destroyed twice. Otherwise the unique_ptr destroys it on return.
    if (!watched)
        (void)dialog.release();
    return result;
}

std::optional<int> runModalDialog(uintptr_t owner, const DialogFactory& create)
{
    return runModalDialog(ownerWidget(owner), create);
}

} // namespace ql::forms
