#include "movieplaycontrol/player/frmeditcomment.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/dialog_twips.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "platform/com/bstr.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/metrics.h"
#include "platform/forms/textfit.h"
#include "platform/text/encoding.h"

namespace ql {

namespace {

constexpr int kMargin = 4;

// The characters of text that the comment file's encoding (CP932) cannot hold, each once, in the
// order they first appear; they would be written as "?".
QString unsavable(const QString& text)
{
    QString found;
    for (const char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (c == U'?' || found.contains(one))
            continue;
        if (utf8ToCp932(one.toStdString()) == "?")
            found += one;
    }
    return found;
}

} // namespace

frmEditComment::frmEditComment(QWidget* parent) : forms::ModalForm(parent)
{
    setObjectName(QStringLiteral("frmEditComment"));
    setWindowTitle(QStringLiteral("編集"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(forms::guiFont());

    m_comment = new QPlainTextEdit(this);
    m_comment->setObjectName(QStringLiteral("txtComment"));
    m_comment->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_comment->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_comment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the buttons, as in the other forms.
    m_comment->setTabChangesFocus(true);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    // Not the default button: Enter in the box starts a new line.
    m_ok->setAutoDefault(false);
    m_ok->resize(forms::twipsToPixels(1200), forms::twipsToPixels(375));
    connect(m_ok, &QPushButton::clicked, this, &frmEditComment::confirmIfSavable);

    m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setAutoDefault(false);
    m_cancel->resize(m_ok->size());
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(m_comment, m_ok);
    setTabOrder(m_ok, m_cancel);
    forms::fitTextWidths(this);
    resize(forms::twipsToPixels(8145), forms::twipsToPixels(4230));
}

void frmEditComment::resizeEvent(QResizeEvent* event)
{
    forms::ModalForm::resizeEvent(event);
    const int right = width() - kMargin;
    m_ok->move(right - m_ok->width(), kMargin);
    m_cancel->move(m_ok->x(), m_ok->y() + m_ok->height() + kMargin);
    // In a window too narrow for the box it keeps no width rather than a negative one.
    m_comment->setGeometry(kMargin, kMargin, std::max(0, m_ok->x() - 2 * kMargin),
                           std::max(0, height() - 2 * kMargin));
}

void frmEditComment::showEvent(QShowEvent* event)
{
    forms::ModalForm::showEvent(event);
    // Placed once as it comes up; a window brought back from the task bar stays where it was.
    if (!event->spontaneous())
        centreOnScreen(*this);
}

void frmEditComment::confirmIfSavable()
{
    const QString bad = unsavable(m_comment->toPlainText());
    if (bad.isEmpty()) {
        confirm();
        return;
    }
    // The file keeps its encoding: the user rewrites those characters, nothing is lost silently.
    QString listed;
    for (const char32_t c : bad.toUcs4())
        listed += QStringLiteral("「%1」").arg(QString::fromUcs4(&c, 1));
    messageBox(this,
               QStringLiteral("次の文字はコメントに保存できません。別の文字に書き換えてください。\n%1").arg(listed).toStdString(),
               "編集", MB_OK | MB_ICONWARNING);
    m_comment->setFocus(Qt::OtherFocusReason);
}

bool frmEditComment::ShowDialog(_qlComment* clsComment, qlPlayer* usrPlayer)
{
    if (!clsComment || !usrPlayer)
        return false;
    Bstr text;
    clsComment->GetComment(usrPlayer->FrameNumber(), text.put());
    m_comment->setPlainText(QString::fromStdString(text.utf8()));
    if (!showDialog(usrPlayer))
        return false;
    const Bstr edited(m_comment->toPlainText().toStdString());
    return SUCCEEDED(clsComment->SetComment(usrPlayer->FrameNumber(), edited.get()));
}

} // namespace ql
