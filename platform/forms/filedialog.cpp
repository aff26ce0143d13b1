/*
 * Turns the suite's "description|patterns" filter text into FileFilter entries and shows file and
 * folder dialogs through a replaceable service. parseFileFilter splits the text, and qtNameFilter
 * and defaultSuffixOf turn each entry into what QFileDialog takes. QtFileDialogService::run builds
 * a fresh dialog each round and loops when the user declines to overwrite an existing file.
 * ScriptedFileDialogService records requests and pops scripted answers instead. fileDialogs()
 * hands out the service held in a file-level pointer that setFileDialogService swaps, or a lazily
 * made Qt service when that pointer is null.
 */
#include "platform/forms/filedialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include <utility>

#include "platform/base/diagnostics.h"
#include "platform/base/neverdestroyed.h"
#include "platform/forms/application.h"

namespace ql::forms {

namespace {

// Both spellings count as match-all, so callers skip regex conversion and case expansion for them.
bool matchesEverything(const QString& pattern)
{
    return pattern == u"*" || pattern == u"*.*";
}

QString bothCases(const QString& pattern)
{
    QString out;
    for (const QChar c : pattern) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        // Letters become a class of both cases and everything else passes through, e.g. "*.mv" ->
        // "*.[mM][vV]", since '*' and '.' have no case.
        if (lower != upper)
            out += u'[' + QString(lower) + QString(upper) + u']';
        else
            out += c;
    }
    return out;
}

// The extension the Save dialog adds to a bare name: that of the filter's first pattern.
QString defaultSuffixOf(const FileFilter& filter)
{
    for (const QString& pattern : filter.patterns) {
        // Only a literal "*.ext" gives a suffix: "*" lacks the dot, "*.*" is match-all, and
        // wildcards or brackets after the dot skip it, so "*.m?;*.mv" gives "mv" and "*.m?" alone
        // gives empty.
        if (pattern.startsWith(u"*.") && !matchesEverything(pattern) &&
            !pattern.mid(2).contains(QRegularExpression(QStringLiteral("[*?\\[]"))))
            return pattern.mid(2);
    }
    return {};
}

// Null means the Qt service is in force; the pointed-to service is not owned here.
FileDialogService* g_installed = nullptr;

} // namespace

std::vector<FileFilter> parseFileFilter(const QString& filter)
{
    std::vector<FileFilter> out;
    const QStringList parts = filter.split(u'|');
    // Steps two parts at a time; the i + 1 bound drops an unpaired last part, e.g. "A|*.a|B"
    // splits into three parts and yields one entry.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter entry;
        entry.description = parts[i].trimmed();
        for (const QString& pattern : parts[i + 1].split(u';')) {
            if (!pattern.trimmed().isEmpty())
                entry.patterns << pattern.trimmed();
        }
        // A description whose patterns are all blank is dropped, so every returned entry has at
        // least one pattern.
        if (!entry.patterns.isEmpty())
            out.push_back(std::move(entry));
    }
    return out;
}

bool fileFilterAccepts(const FileFilter& filter, const QString& fileName)
{
    for (const QString& pattern : filter.patterns) {
        if (matchesEverything(pattern))
            return true;
        // The default conversion is anchored at both ends.
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                    QRegularExpression::CaseInsensitiveOption);
        // A regex is built for each pattern on every call; matching ignores case, so "*.mv" takes
        // "A.MV".
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

QString qtNameFilter(const FileFilter& filter)
{
    QStringList patterns;
    for (const QString& pattern : filter.patterns)
        patterns << (matchesEverything(pattern) ? QStringLiteral("*") : bothCases(pattern));
    // e.g. {"Movies", ["*.mv"]} -> "Movies (*.[mM][vV])"; HideNameFilterDetails keeps the
    // bracketed patterns out of the filter list the user sees.
    return filter.description + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

std::optional<QString> QtFileDialogService::run(const FileDialogRequest& request)
{
    if (!canShowWindows()) {
        outputDebugString("file dialog could not be created: no QApplication on this thread");
        return std::nullopt;
    }
    // Parsed once; only preselect changes between rounds of the loop.
    const std::vector<FileFilter> filters = parseFileFilter(request.filter);
    QString preselect = request.initialPath;
    for (;;) {
        // A new dialog each round, so after a declined overwrite the user starts again from the
        // refused file.
        QFileDialog dialog(ownerWidget(request.owner), request.title);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Our own prompt below speaks Japanese and goes through the message-box service.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        switch (request.kind) {
        case FileDialogRequest::Kind::Open:
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FileDialogRequest::Kind::Save:
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            break;
        // Folder sets no accept mode, so the dialog keeps its default.
        case FileDialogRequest::Kind::Folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
        }
        if (request.kind != FileDialogRequest::Kind::Folder && !filters.empty()) {
            QStringList names;
            for (const FileFilter& filter : filters)
                names << qtNameFilter(filter);
            dialog.setNameFilters(names);
            // A negative or out-of-range filterIndex falls back to the first filter, e.g. 5 with
            // two filters selects index 0; Save then takes its default suffix from the selected
            // filter.
            const size_t index = request.filterIndex >= 0 && size_t(request.filterIndex) < filters.size()
                                     ? size_t(request.filterIndex)
                                     : 0;
            dialog.selectNameFilter(names[qsizetype(index)]);
            if (request.kind == FileDialogRequest::Kind::Save)
                dialog.setDefaultSuffix(defaultSuffixOf(filters[index]));
        }
        // A folder path only sets the folder; any other path, existing or not, opens its folder
        // and fills in its name.
        if (!preselect.isEmpty()) {
            const QFileInfo info(preselect);
            if (info.isDir()) {
                dialog.setDirectory(preselect);
            } else {
                dialog.setDirectory(info.absolutePath());
                dialog.selectFile(info.fileName());
            }
        }
        // Cancel, or an accept with nothing selected, answers nullopt.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        const QString chosen = dialog.selectedFiles().front();
        // Only a Save with the prompt on and an existing target goes on to ask.
        if (request.kind != FileDialogRequest::Kind::Save || !request.overwritePrompt || !QFileInfo::exists(chosen))
            return chosen;
        const QString question = QFileInfo(chosen).fileName() + QString::fromUtf8(" は既に存在します。\n上書きしますか?");
        // No is the default button (the second of Yes/No), so Enter alone does not overwrite.
        const int answer = messageBox(const_cast<void*>(request.owner), question.toStdString(),
                                      request.title.toStdString(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
        if (answer == IDYES)
            return chosen;
        // No: show the dialog again with the refused path preselected.
        preselect = chosen;
    }
}

std::optional<QString> ScriptedFileDialogService::run(const FileDialogRequest& request)
{
    // Every request is recorded, even once the script has run out.
    m_requests.push_back(request);
    if (m_answers.empty())
        return std::nullopt;
    // A scripted nullopt stands for a cancel; either way the answer is consumed.
    const bool cancelled = !m_answers.front().has_value();
    const QString path = m_answers.front().value_or(QString());
    m_answers.pop_front();
    if (cancelled)
        return std::nullopt;
    return path;
}

FileDialogService& fileDialogs()
{
    // Created on the first call and used whenever nothing is installed.
    static NeverDestroyed<QtFileDialogService> qtDialogs;
    return g_installed ? *g_installed : *qtDialogs;
}

FileDialogService* setFileDialogService(FileDialogService* service)
{
    // Returns the previous service so the caller can put it back, as ScopedFileDialogScript does.
    return std::exchange(g_installed, service);
}

} // namespace ql::forms
