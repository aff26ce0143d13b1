#pragma once
// The printer dialog behind a replaceable service, as file dialogs are: the GUI shows Qt's
// QPrintDialog (no selection, no page numbers) and hands back the chosen printer; tests install a
// ScriptedPrintDialogService whose printers write PDF files. A printer reaches the GDI-style code
// as a printer DC over printerTarget().
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/export.h"
#include "platform/gdi/printtarget.h"

class QPrinter;

namespace ql::forms {

struct PrintDialogRequest {
    const void* owner = nullptr; // a QWidget* or native widget id, as ownerWidget() reads it
    QString title;
};

class QLP_API PrintDialogService {
public:
    virtual ~PrintDialogService() = default;
    // The printer the user chose and set up, owned by the caller, or null when the dialog was
    // cancelled or could not be shown.
    virtual std::unique_ptr<QPrinter> run(const PrintDialogRequest& request) = 0;
};

// QPrintDialog on the application's thread; elsewhere or without a QApplication it answers null.
class QLP_API QtPrintDialogService : public PrintDialogService {
public:
    std::unique_ptr<QPrinter> run(const PrintDialogRequest& request) override;
};

// Test double: records each request and answers from the script in order, then with null (a
// cancelled dialog). A scripted file name answers a PDF printer writing that file; nullopt cancels.
class QLP_API ScriptedPrintDialogService : public PrintDialogService {
public:
    std::unique_ptr<QPrinter> run(const PrintDialogRequest& request) override;
    void script(std::optional<QString> pdfFile) { m_answers.push_back(std::move(pdfFile)); }
    const std::vector<PrintDialogRequest>& requests() const { return m_requests; }

private:
    std::deque<std::optional<QString>> m_answers;
    std::vector<PrintDialogRequest> m_requests;
};

// The service in force (a QtPrintDialogService unless one was installed). The caller keeps
// ownership of what it installs; nullptr restores the Qt one. For the GUI thread.
QLP_API PrintDialogService& printDialogs();
QLP_API PrintDialogService* setPrintDialogService(PrintDialogService* service);

class QLP_API ScopedPrintDialogScript {
public:
    ScopedPrintDialogScript() : m_previous(setPrintDialogService(&m_script)) {}
    ~ScopedPrintDialogScript() { setPrintDialogService(m_previous); }
    ScopedPrintDialogScript(const ScopedPrintDialogScript&) = delete;
    ScopedPrintDialogScript& operator=(const ScopedPrintDialogScript&) = delete;
    ScriptedPrintDialogService* operator->() { return &m_script; }

private:
    ScriptedPrintDialogService m_script;
    PrintDialogService* m_previous;
};

// A print target over a printer the caller keeps alive: the document name becomes the printer's
// document name and an aborted document aborts the printer's job.
QLP_API std::unique_ptr<gdi::PagedDeviceTarget> printerTarget(QPrinter& printer);

} // namespace ql::forms
