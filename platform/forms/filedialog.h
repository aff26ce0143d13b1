#pragma once
// File and folder dialogs behind a replaceable service, as message boxes are: the GUI uses Qt's own
// (non-native) QFileDialog, tests install a ScriptedFileDialogService that answers from a script.
// Filters are written as the suite writes them, "description|*.ext|description|*.a;*.b", and
// match extensions in any case ("*.mv" takes "A.MV").
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

#include "platform/base/export.h"

namespace ql::forms {

struct FileFilter {
    QString description;
    QStringList patterns; // "*.mv", "*.*"
};

// The pairs of a "description|patterns|..." text; a trailing description without patterns is
// dropped, empty patterns are skipped.
QLP_API std::vector<FileFilter> parseFileFilter(const QString& filter);
// True when the file name (without folder) matches one of the patterns, ignoring case. "*" and
// "*.*" match every name.
QLP_API bool fileFilterAccepts(const FileFilter& filter, const QString& fileName);
// The filter as a QFileDialog name filter, "description (patterns)", with each letter of the
// patterns in both cases so that any file system matches them ignoring case.
QLP_API QString qtNameFilter(const FileFilter& filter);

struct FileDialogRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    const void* owner = nullptr; // a QWidget* or native widget id, as ownerWidget() reads it
    QString title;
    QString initialPath;         // a folder, or a file to preselect
    QString filter;              // "description|*.ext|..."; ignored for folders
    int filterIndex = 0;         // 0-based index of the filter shown first
    bool overwritePrompt = true; // Save: ask before an existing file is chosen
};

class QLP_API FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen path, or nullopt when the user cancelled (or nothing could be shown).
    virtual std::optional<QString> run(const FileDialogRequest& request) = 0;
};

// Qt's QFileDialog, never the native one. Save asks with a Japanese message box (through
// base's service) before it takes an existing file; No shows the dialog again. On the
// application's thread only; elsewhere or without a QApplication it answers nullopt.
class QLP_API QtFileDialogService : public FileDialogService {
public:
    std::optional<QString> run(const FileDialogRequest& request) override;
};

// Test double: records each request and answers from the script in order, then with nullopt.
class QLP_API ScriptedFileDialogService : public FileDialogService {
public:
    std::optional<QString> run(const FileDialogRequest& request) override;
    void script(std::optional<QString> answer) { m_answers.push_back(std::move(answer)); }
    const std::vector<FileDialogRequest>& requests() const { return m_requests; }

private:
    std::deque<std::optional<QString>> m_answers;
    std::vector<FileDialogRequest> m_requests;
};

// The service in force (a QtFileDialogService unless one was installed). The caller keeps
// ownership of what it installs; nullptr restores the Qt one. For the GUI thread.
QLP_API FileDialogService& fileDialogs();
QLP_API FileDialogService* setFileDialogService(FileDialogService* service);

// Installs a scripted service for the lifetime of a scope.
class QLP_API ScopedFileDialogScript {
public:
    ScopedFileDialogScript() : m_previous(setFileDialogService(&m_script)) {}
    ~ScopedFileDialogScript() { setFileDialogService(m_previous); }
    ScopedFileDialogScript(const ScopedFileDialogScript&) = delete;
    ScopedFileDialogScript& operator=(const ScopedFileDialogScript&) = delete;
    ScriptedFileDialogService* operator->() { return &m_script; }

private:
    ScriptedFileDialogService m_script;
    FileDialogService* m_previous;
};

} // namespace ql::forms
