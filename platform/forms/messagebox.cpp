/*
 * Implements the message-box service with QMessageBox. The low four style bits choose the buttons,
 * the next four choose the icon, and the default-button flags index into that button list.
 * showOnGuiThread builds the box, runs it and maps the clicked button back to its ID. show runs it
 * directly on the application's thread, marshals it there from other threads, or only logs it
 * without a QApplication.
 */
#include "platform/forms/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <utility>
#include <vector>

#include "platform/forms/application.h"

namespace ql::forms {

namespace {

// The buttons of a style, in the order the default-button bits count them.
std::vector<std::pair<int, QString>> buttonsOf(unsigned style)
{
    const QString ok = QStringLiteral("OK");
    const QString cancel = QString::fromUtf8("キャンセル");
    const QString yes = QString::fromUtf8("はい");
    const QString no = QString::fromUtf8("いいえ");
    const QString retry = QString::fromUtf8("再試行");
    // Any other button group falls back to a lone OK, so the list is never empty.
    switch (style & 0xFu) {
    case MB_OKCANCEL:
        return {{IDOK, ok}, {IDCANCEL, cancel}};
    case MB_YESNOCANCEL:
        return {{IDYES, yes}, {IDNO, no}, {IDCANCEL, cancel}};
    case MB_YESNO:
        return {{IDYES, yes}, {IDNO, no}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, retry}, {IDCANCEL, cancel}};
    default:
        return {{IDOK, ok}};
    }
}

QMessageBox::Icon iconOf(unsigned style)
{
    switch (style & 0xF0u) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int showOnGuiThread(const MessageBoxRequest& request)
{
    QMessageBox box(ownerWidget(request.owner));
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    box.setTextFormat(Qt::PlainText);
    box.setIcon(iconOf(request.style));

    const auto buttons = buttonsOf(request.style);
    std::vector<std::pair<QPushButton*, int>> made;
    for (const auto& [id, text] : buttons) {
        // Cancel and No take the reject role, all others accept; the object name carries the ID as
        // text.
        QPushButton* button = box.addButton(text, id == IDCANCEL || id == IDNO ? QMessageBox::RejectRole
                                                                               : QMessageBox::AcceptRole);
        button->setObjectName(QString::number(id));
        made.emplace_back(button, id);
    }
    // DEFBUTTON3 is tested first; an index past the list falls back to the first button, e.g.
    // DEFBUTTON3 on OK/Cancel defaults to OK.
    const size_t defaultIndex = (request.style & MB_DEFBUTTON3) ? 2 : (request.style & MB_DEFBUTTON2) ? 1 : 0;
    box.setDefaultButton(made[defaultIndex < made.size() ? defaultIndex : 0].first);
    // Esc (and the close box) take Cancel; a box without one answers No, or its only button.
    QPushButton* escape = made.back().first;
    for (const auto& [button, id] : made) {
        if (id == IDCANCEL)
            escape = button;
    }
    // Yes/No always has two buttons, so index 1 is No.
    if ((request.style & 0xFu) == MB_YESNO)
        escape = made[1].first;
    box.setEscapeButton(escape);

    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, id] : made) {
        if (button == clicked)
            return id;
    }
    // Nothing clicked (e.g. closed another way) answers as the escape button would; IDCANCEL only
    // when neither matches.
    for (const auto& [button, id] : made) {
        if (button == escape)
            return id;
    }
    return IDCANCEL;
}

} // namespace

int QtMessageBoxService::show(const MessageBoxRequest& request)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!qobject_cast<QApplication*>(application)) {
        outputDebugString("[" + request.caption + "] " + request.text);
        return defaultAnswer(request.style);
    }
    if (application->thread() == QThread::currentThread())
        return showOnGuiThread(request);
    // Starts at the style's default answer; the blocking connection waits until the lambda has
    // run, so it may capture request and answer by reference.
    int answer = defaultAnswer(request.style);
    QMetaObject::invokeMethod(
        application, [&] { answer = showOnGuiThread(request); }, Qt::BlockingQueuedConnection);
    return answer;
}

// The previous service comes from the swap, so the destructor restores whatever was in force
// before.
ScopedQtMessageBoxes::ScopedQtMessageBoxes() : m_previous(setMessageBoxService(&m_service))
{
}

ScopedQtMessageBoxes::~ScopedQtMessageBoxes()
{
    setMessageBoxService(m_previous);
}

} // namespace ql::forms
