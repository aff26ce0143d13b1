#include "platform/forms/modalform.h"

#include "platform/forms/application.h"

namespace ql::forms {

ModalForm::ModalForm(QWidget* parent) : QDialog(parent)
{
}

bool ModalForm::showDialog(QWidget* owner)
{
    m_tag.clear();
    if (!canShowWindows())
        return false;
    // Lent, not given: the form must not die with its owner while the caller still holds it.
    const bool lent = owner && !parentWidget();
    if (lent)
        setParent(owner, windowFlags() | Qt::Dialog);
    exec();
    if (lent)
        setParent(nullptr, windowFlags() | Qt::Dialog);
    return !m_tag.isEmpty();
}

void ModalForm::confirm()
{
    m_tag = QStringLiteral("OK");
    done(QDialog::Accepted);
}

} // namespace ql::forms
