#pragma once
// What every window of the suite needs from the running Qt application: letting it handle its
// events, the wait cursor, finding an owner window from the value that crossed an export, and
// running a modal dialog. All of it degrades to "nothing happens" when there is no application,
// so the libraries stay usable from command-line tools and headless tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/export.h"

class QDialog;
class QWidget;

namespace ql::forms {

// True when a QApplication (widgets, not only a QGuiApplication) exists and this is its thread:
// the only case in which a window may be made.
QLP_API bool canShowWindows();

// Lets the application handle pending events ("DoEvents"). Nothing without an application or off
// its thread.
QLP_API void doEvents();

// The widget an owner value names: a QWidget* of this process, or the native id of one
// (QWidget::winId()) as it crosses the plain exports. Anything else, and 0, is no owner. The value
// is only compared, never dereferenced, so a stale or made-up value is harmless.
QLP_API QWidget* ownerWidget(const void* owner);
QLP_API QWidget* ownerWidget(uintptr_t owner);

// The hourglass for the lifetime of a scope: an override cursor while a QGuiApplication exists and
// this is its thread, nothing otherwise. Scopes nest.
class QLP_API WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_active = false;
};

// Makes the dialog under the given parent (which may be null); may return null when it cannot.
using DialogFactory = std::function<std::unique_ptr<QDialog>(QWidget* parent)>;

// Runs a dialog modally and destroys it afterwards. The answer is QDialog::exec()'s result, or
// nullopt when the dialog could not be created: no QApplication, not its thread, or the factory
// gave nothing. That case is reported once on the debug output, and nothing is shown.
QLP_API std::optional<int> runModalDialog(QWidget* parent, const DialogFactory& create);
// The same with an owner value as ownerWidget() reads it (an unknown value: no parent).
QLP_API std::optional<int> runModalDialog(uintptr_t owner, const DialogFactory& create);

} // namespace ql::forms
