#pragma once
// Controls placed at fixed widths still show their whole text at the font they are given: where a
// width is too narrow for a label, button, check box, group box title or combo box item, the control
// grows to the text. The placed width stays the minimum, and so does the grown one: later
// setGeometry() calls of a form's layout code cannot cut the text again.
#include "platform/base/export.h"

class QWidget;

namespace ql::forms {

// The width the control needs to show its text (for a combo box its widest item) with the
// padding its style draws around it; 0 for a widget that shows no text of its own.
QLP_API int textWidthNeeded(const QWidget* control);

// Grows one control to its text, for forms that flow their controls themselves (a toolbar that
// wraps): they place the neighbours by the new width.
QLP_API void fitTextWidth(QWidget* control);

// Grows every child control of form whose text is cut (also inside plain frames and group boxes,
// which grow in turn), moves the controls to their right in the same row along so that none is
// covered, and widens form when they no longer fit in it (a fixed-size form stays fixed, at the
// new width). Controls in a Qt layout only get their minimum width: the layout places them.
// Call it where a form has placed its controls, and again after a combo box's items change.
QLP_API void fitTextWidths(QWidget* form);

} // namespace ql::forms
