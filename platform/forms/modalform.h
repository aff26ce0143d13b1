#pragma once
// The dialogs' result protocol: a modal form reports its outcome through its tag. showDialog()
// empties the tag, runs the form modally and answers whether the tag is non-empty afterwards. OK
// (confirm()) sets the tag to "OK" and hides the form; Cancel, Esc and the close box leave it
// empty. The caller then reads the result properties from the hidden form and destroys it.
#include <QDialog>
#include <QString>

#include "platform/base/export.h"

namespace ql::forms {

class QLP_API ModalForm : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString Tag READ tag WRITE setTag)

public:
    explicit ModalForm(QWidget* parent = nullptr);

    // Shows the form modally over owner (when it has no parent of its own; the owner is only lent
    // for the run). False at once, showing nothing, without a QApplication or off its thread.
    bool showDialog(QWidget* owner = nullptr);

    QString tag() const { return m_tag; }
    void setTag(const QString& tag) { m_tag = tag; }

public Q_SLOTS:
    // The OK button: "OK" in the tag, then the form hides. Forms that check their input first
    // call it once the input is good.
    void confirm();

private:
    QString m_tag;
};

} // namespace ql::forms
