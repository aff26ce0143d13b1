/*
 * Opens the forms library's folder dialog at a normalized start folder and answers the choice with
 * a trailing '/'.
 */
#include "movieplaycontrol/export/folder_browser.h"

#include <QWidget>

#include "platform/forms/filedialog.h"

namespace ql::exportui {

std::string ShowFolderBrowser(QWidget* owner, const std::string& title, const std::string& initialFolder,
                              int32_t /*flags: Qt's dialog always offers a new folder*/)
{
    QString selected = QString::fromStdString(initialFolder);
    // Drops one trailing slash but keeps a lone "/", so "/d/" starts at /d.
    if (selected.size() > 1 && selected.endsWith(u'/'))
        selected.chop(1);
    if (selected.isEmpty())
        selected = QStringLiteral("/");
    forms::FileDialogRequest request;
    request.kind = forms::FileDialogRequest::Kind::Folder;
    request.owner = owner;
    request.title = QString::fromStdString(title);
    request.initialPath = selected;
    const std::optional<QString> chosen = forms::fileDialogs().run(request);
    // An empty answer counts as a cancel, which also keeps folder.back() below from reading an
    // empty string.
    if (!chosen || chosen->isEmpty())
        return {};
    std::string folder = chosen->toStdString();
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace ql::exportui
