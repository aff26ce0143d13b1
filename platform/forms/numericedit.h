#pragma once
// Numeric text boxes of the dialogs: only digit keys are typed (Backspace where allowed; keys that
// type nothing, such as the arrows, Delete and Tab, work as usual), the whole text is selected when
// the box gets the focus, and the focus stays in the box while its text is not a number. Enter
// calls the form's hook.
#include <QObject>
#include <QString>

#include <functional>

#include "platform/base/export.h"

class QLineEdit;

namespace ql::forms {

// Keeps the ASCII digits, and the characters of alsoKept, the only characters in the box whatever
// way text arrives: keys, input-method commits, paste, drop. An edit that would bring in anything
// else (full-width digits, kana, letters) is undone whole, as a typed letter is discarded. The
// text set by code is not checked.
QLP_API void keepDigitsOnly(QLineEdit* edit, const QString& alsoKept = {});

struct NumericEditOptions {
    bool allowBackspace = true;
    int maxLength = 0; // 0: the line edit's own limit
    // Called on Enter / Return; answering true swallows the key, false lets it go on (to the
    // dialog's default button).
    std::function<bool()> onEnter;
};

class QLP_API NumericEdit : public QObject {
    Q_OBJECT

public:
    // Attaches to edit; the helper is edit's child and goes with it.
    static NumericEdit* attach(QLineEdit* edit, NumericEditOptions options = {});

    // While set, getting the focus leaves the selection alone (the form moves the focus itself).
    void setNavigating(bool navigating) { m_navigating = navigating; }
    bool navigating() const { return m_navigating; }

    // The text reads as a number (Basic's IsNumeric).
    bool isNumber() const;

    // Widgets that may take the focus from a box that is not a number (a Cancel button).
    static void setSkipsValidation(QWidget* widget, bool skips = true);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NumericEdit(QLineEdit* edit, NumericEditOptions options);

    QLineEdit* m_edit;
    NumericEditOptions m_options;
    bool m_navigating = false;
};

} // namespace ql::forms
