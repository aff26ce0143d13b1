/*
 * Binds a cDialog object to a QDialog subclass, Window, that turns close, Esc and timer events
 * into the object's virtual calls. makeWindow builds the controls through BuildWindow and wires
 * each button whose object name is a number to OnCommand with that number. It then records the
 * window and calls OnInitDialog. Create keeps the result as a modeless window, while DoModal hands
 * it to the platform's modal runner. cRenameDialog builds a name field with OK and Cancel and, on
 * OK, checks the name and writes the new full path into the caller's buffer.
 */
#include "avitools/dialog.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimerEvent>

#include <cstring>
#include <map>
#include <string>

#include "avitools/edit_exports.h"
#include "avitools/file_ops.h"
#include "avitools/string_table.h"
#include "platform/base/diagnostics.h"
#include "platform/base/exportguard.h"
#include "platform/forms/application.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

namespace ql::avitools {

// The window of a cDialog: forwards its events to the object.
class cDialog::Window : public QDialog {
public:
    Window(cDialog& owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}
    // Telling the owner lets it drop its pointer before the window is gone.
    ~Window() override { m_owner.OnDestroy(); }

    std::map<int, int> timers; // our id -> Qt's id

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The close box never closes the window by itself; OnClose decides, for example through
        // EndDialog.
        event->ignore();
        m_owner.OnClose();
    }
    // Esc comes as the Cancel command, as a dialog manager sends it.
    void reject() override { m_owner.OnCommand(IDCANCEL); }
    void timerEvent(QTimerEvent* event) override
    {
        // Only ids started through SetTimer are found here; other timers go on to QDialog.
        for (const auto& [id, qtId] : timers) {
            if (qtId == event->timerId()) {
                m_owner.OnTimer(id);
                return;
            }
        }
        QDialog::timerEvent(event);
    }

private:
    cDialog& m_owner;
};

cDialog::cDialog() = default;

cDialog::~cDialog()
{
    // Destroying the window calls OnDestroy, which inside this destructor resolves to cDialog's
    // own version.
    if (m_modeless)
        m_modeless.reset();
}

std::unique_ptr<QDialog> cDialog::makeWindow(QWidget* parent)
{
    auto window = std::make_unique<Window>(*this, parent);
    BuildWindow(*window);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        bool numbered = false;
        // A button named "2" sends OnCommand(2); a name that is not a number leaves the button
        // unwired.
        const int id = button->objectName().toInt(&numbered);
        if (numbered)
            QObject::connect(button, &QPushButton::clicked, window.get(), [this, id] { OnCommand(id); });
    }
    // m_window is set before OnInitDialog so that Item and EnableItem find the controls inside it.
    m_window = window.get();
    OnInitDialog();
    return window;
}

HRESULT cDialog::Create(uintptr_t owner)
{
    if (!forms::canShowWindows())
        return E_FAIL;
    m_modeless = makeWindow(forms::ownerWidget(owner));
    m_modeless->show();
    return S_OK;
}

HRESULT cDialog::DoModal(uintptr_t owner, int* result)
{
    if (!result)
        return E_POINTER;
    const std::optional<int> answer =
        forms::runModalDialog(owner, [this](QWidget* parent) { return makeWindow(parent); });
    *result = answer.value_or(-1);
    return answer ? S_OK : E_FAIL;
}

QWidget* cDialog::Item(int id) const
{
    // Item(1001) looks for the child named "1001", whatever its type.
    return m_window ? m_window->findChild<QWidget*>(QString::number(id)) : nullptr;
}

HRESULT cDialog::IsItemEnabled(int id, bool* enabled)
{
    if (!enabled)
        return E_POINTER;
    QWidget* item = Item(id);
    if (!item)
        return E_FAIL;
    *enabled = item->isEnabled();
    return S_OK;
}

HRESULT cDialog::EnableItem(int id, bool enable)
{
    QWidget* item = Item(id);
    if (!item)
        return E_FAIL;
    item->setEnabled(enable);
    return S_OK;
}

void cDialog::EndDialog(int result)
{
    if (!m_window)
        return;
    // A modal run ends with the result; a modeless window is only hidden and stays owned by
    // m_modeless.
    if (m_window->isModal())
        m_window->done(result);
    else
        m_window->hide();
}

uintptr_t cDialog::OwnerId() const { return m_window ? static_cast<uintptr_t>(m_window->winId()) : 0; }

void cDialog::SetTimer(int id, int ms)
{
    // The cast holds because m_window only ever points to a Window made by makeWindow.
    if (auto* window = static_cast<Window*>(m_window.data())) {
        // Stops any earlier Qt timer of this id, so a restart leaves just one running.
        KillTimer(id);
        window->timers[id] = window->startTimer(ms);
    }
}

void cDialog::KillTimer(int id)
{
    if (auto* window = static_cast<Window*>(m_window.data())) {
        if (auto found = window->timers.find(id); found != window->timers.end()) {
            window->killTimer(found->second);
            window->timers.erase(found);
        }
    }
}

// ---- cRenameDialog

namespace {

// Characters a long file name may not hold on the systems that share these folders (DEL may).
bool allowedInFileName(std::string_view name)
{
    if (name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        // Bytes of 0x80 and above pass, so UTF-8 names with non-ASCII characters are allowed.
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c))
            return false;
    }
    return true;
}

std::string trimBlanks(std::string text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // Only spaces are trimmed: "  clip 2  " becomes "clip 2", while tabs stay.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

void cRenameDialog::BuildWindow(QDialog& window)
{
    window.setWindowTitle(QString::fromUtf8("名前の変更"));
    auto* label = new QLabel(QString::fromUtf8("新しい名前(&N):"), &window);
    auto* edit = new QLineEdit(&window);
    edit->setObjectName(QString::number(kEditId));
    // The limit counts characters, not bytes, so Validate still checks the UTF-8 length of the
    // whole path.
    edit->setMaxLength(kPathBytes - 1);
    label->setBuddy(edit);
    auto* ok = new QPushButton(QStringLiteral("OK"), &window);
    ok->setObjectName(QString::number(IDOK));
    // OK is the default and Cancel is not, so Enter in the field presses OK.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf8("キャンセル"), &window);
    cancel->setObjectName(QString::number(IDCANCEL));
    cancel->setAutoDefault(false);

    auto* grid = new QGridLayout(&window);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edit, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 1, 0, 1, 2);
}

bool cRenameDialog::OnInitDialog()
{
    // The field starts with the movie's current base name.
    if (auto* edit = qobject_cast<QLineEdit*>(Item(kEditId)))
        edit->setText(QString::fromStdString(displayPath(BaseName(m_moviePath))));
    return true;
}

void cRenameDialog::OnClose() { EndDialog(IDCANCEL); }

void cRenameDialog::OnCommand(int id)
{
    if (id == IDOK)
        Validate();
    else if (id == IDCANCEL)
        EndDialog(IDCANCEL);
}

void cRenameDialog::Validate()
{
    auto* edit = qobject_cast<QLineEdit*>(Item(kEditId));
    if (!edit)
        return;
    const std::string name = trimBlanks(edit->text().toStdString());
    if (name.empty()) {
        ShowErrorMessage(OwnerId(), 301);
        return;
    }
    const std::string moviePath = m_moviePath;
    const std::string_view extension = extensionPart(moviePath);
    // The folder and extension of the old path are kept: for a movie "clip.avi" and the name
    // "take2", the new name is "take2.avi" in the same folder.
    const std::string newPath =
        joinPath(parentFolder(moviePath), name) + (extension.empty() ? "" : "." + std::string(extension));
    // Requiring a size below 260 leaves room for the terminating zero that the copy below writes.
    if (!allowedInFileName(name) || newPath.size() >= static_cast<size_t>(kPathBytes)) {
        ShowErrorMessage(OwnerId(), 300);
        return;
    }
    // Only ASCII letters are compared without case; a name that differs only that way counts as
    // unchanged and ends as a cancel.
    if (equalsIgnoringAsciiCase(std::string_view(newPath), std::string_view(moviePath))) {
        EndDialog(IDCANCEL);
        return;
    }
    // Unless the answer is IDYES, the dialog stays open for another name.
    if (fileExists(newPath) && AskYesNo(OwnerId(), 201, 101) != IDYES)
        return;
    // m_newPath is written only on success, so after IDCANCEL the caller's buffer is untouched.
    std::memcpy(m_newPath, newPath.c_str(), newPath.size() + 1);
    EndDialog(IDOK);
}

} // namespace ql::avitools

QL_EXPORT int32_t qlavivb6GetRenameMovieFileName(uintptr_t owner, const char* path, char* out)
{
    return ql::guardExport(int32_t{0}, [&] {
        if (!path || !out)
            return 0;
        ql::avitools::cRenameDialog dialog(path, out);
        int result = 0;
        if (FAILED(dialog.DoModal(owner, &result)))
            return 0;
        // Returns 1 only when the dialog ended with OK; a failure to run it or a cancel gives 0.
        return result == IDOK ? 1 : 0;
    });
}
