#include "platform/forms/numericedit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QValidator>
#include <QTimer>

#include "platform/com/basic.h"

namespace ql::forms {

namespace {

constexpr char kSkipsValidation[] = "qlSkipsValidation";

bool typesNothing(const QKeyEvent& key)
{
    switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        return true;
    default:
        return key.text().isEmpty();
    }
}

class DigitsValidator final : public QValidator {
public:
    DigitsValidator(QObject* parent, const QString& alsoKept) : QValidator(parent), m_alsoKept(alsoKept) {}

    State validate(QString& text, int&) const override
    {
        for (const QChar c : text)
            if ((c < u'0' || c > u'9') && !m_alsoKept.contains(c))
                return Invalid;
        return Acceptable;
    }

private:
    QString m_alsoKept;
};

} // namespace

void keepDigitsOnly(QLineEdit* edit, const QString& alsoKept)
{
    if (edit)
        edit->setValidator(new DigitsValidator(edit, alsoKept));
}

NumericEdit* NumericEdit::attach(QLineEdit* edit, NumericEditOptions options)
{
    return edit ? new NumericEdit(edit, std::move(options)) : nullptr;
}

NumericEdit::NumericEdit(QLineEdit* edit, NumericEditOptions options)
    : QObject(edit), m_edit(edit), m_options(std::move(options))
{
    if (m_options.maxLength > 0)
        m_edit->setMaxLength(m_options.maxLength);
    // Pasting and input methods go around the keys.
    keepDigitsOnly(m_edit);
    m_edit->installEventFilter(this);
}

bool NumericEdit::isNumber() const
{
    return ql::basic::isNumeric(m_edit->text().toStdString());
}

void NumericEdit::setSkipsValidation(QWidget* widget, bool skips)
{
    if (widget)
        widget->setProperty(kSkipsValidation, skips);
}

bool NumericEdit::eventFilter(QObject* watched, QEvent* event)
{
    // A box that had the focus loses it inside ~QWidget, when its line edit part has already gone
    // (a form closed with the focus in it): from then on it is no line edit to read.
    if (watched != m_edit || !qobject_cast<QLineEdit*>(watched))
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return m_options.onEnter && m_options.onEnter();
        if (key->key() == Qt::Key_Backspace)
            return !m_options.allowBackspace;
        // Shortcuts (copy, select all, paste) stay; the validator keeps pasted text to digits.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        if (typesNothing(*key))
            return false;
        const QString text = key->text();
        return !(text.size() == 1 && text[0] >= u'0' && text[0] <= u'9');
    }
    case QEvent::FocusIn:
        // After the click that gave the focus has placed the cursor.
        if (!m_navigating)
            QTimer::singleShot(0, m_edit, &QLineEdit::selectAll);
        return false;
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Another window or a menu taking the focus is not the user leaving the box.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason)
            return false;
        QWidget* next = QApplication::focusWidget();
        if (next && next->property(kSkipsValidation).toBool())
            return false;
        if (!isNumber() && m_edit->isVisible() && m_edit->isEnabled())
            QTimer::singleShot(0, m_edit, [edit = m_edit] { edit->setFocus(Qt::OtherFocusReason); });
        return false;
    }
    default:
        return false;
    }
}

} // namespace ql::forms
