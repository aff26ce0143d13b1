/*
 * Shows the printer dialog through a replaceable service and turns a chosen QPrinter into a print
 * target. QtPrintDialogService sets up a high-resolution printer, lets a modal QPrintDialog fill
 * in its settings, and hands it to the caller only when the dialog is accepted.
 * ScriptedPrintDialogService records each request and answers from a queue of PDF file names. One
 * static pointer holds the installed service, and printDialogs() falls back to a Qt service built
 * on first use.
 */
#include "platform/forms/printdialog.h"

#include <QAbstractPrintDialog>
#include <QPrintDialog>
#include <QPrinter>

#include "platform/base/neverdestroyed.h"
#include "platform/forms/application.h"

namespace ql::forms {

std::unique_ptr<QPrinter> QtPrintDialogService::run(const PrintDialogRequest& request)
{
    // A QPrinter cannot even be made without an application.
    if (!canShowWindows())
        return nullptr;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The lambda captures printer by reference, so the dialog edits the very printer that is
    // returned.
    const auto answer = runModalDialog(ownerWidget(request.owner), [&](QWidget* parent) {
        auto dialog = std::make_unique<QPrintDialog>(printer.get(), parent);
        dialog->setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog->setOption(QAbstractPrintDialog::PrintPageRange, false);
        dialog->setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        if (!request.title.isEmpty())
            dialog->setWindowTitle(request.title);
        return std::unique_ptr<QDialog>(std::move(dialog));
    });
    // No answer at all, or anything but Accepted, yields null, and the unique_ptr discards the
    // printer with its settings.
    if (!answer || *answer != QDialog::Accepted)
        return nullptr;
    return printer;
}

std::unique_ptr<QPrinter> ScriptedPrintDialogService::run(const PrintDialogRequest& request)
{
    // Recorded before the queue is checked, so calls that were answered with a cancel still show
    // up in requests().
    m_requests.push_back(request);
    if (m_answers.empty())
        return nullptr;
    // Moved out before pop_front() destroys the front entry.
    const std::optional<QString> file = std::move(m_answers.front());
    m_answers.pop_front();
    if (!file)
        return nullptr;
    // Low resolution keeps the test pages small; the page is still A4.
    auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(*file);
    return printer;
}

namespace {

PrintDialogService*& installed()
{
    // Function-local static: it starts null on first use whatever order statics are initialised
    // in.
    static PrintDialogService* service = nullptr;
    return service;
}

} // namespace

PrintDialogService& printDialogs()
{
    static NeverDestroyed<QtPrintDialogService> qt;
    PrintDialogService* service = installed();
    return service ? *service : *qt;
}

PrintDialogService* setPrintDialogService(PrintDialogService* service)
{
    PrintDialogService* previous = installed();
    // Installing nullptr makes printDialogs() fall back to the Qt service again.
    installed() = service;
    return previous;
}

std::unique_ptr<gdi::PagedDeviceTarget> printerTarget(QPrinter& printer)
{
    gdi::PagedDeviceTarget::Hooks hooks;
    // Both hooks hold a reference to printer, so the target must not outlive it.
    hooks.nameDocument = [&printer](const QString& name) { printer.setDocName(name); };
    hooks.abort = [&printer] { printer.abort(); };
    return std::make_unique<gdi::PagedDeviceTarget>(printer, std::move(hooks));
}

} // namespace ql::forms
