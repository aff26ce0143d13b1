#pragma once
// The parts the save dialogs share: the track tree, the output box with its browse button, OK and
// Cancel with their documented names, and the loop that asks for an output until one is accepted.
#include <optional>
#include <string>

#include "platform/forms/filedialog.h"

class QFrame;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace ql::exportui {

class TrackTree;

struct TargetControls {
    QTreeWidget* tvwStream;
    TrackTree* tracks;
    QLineEdit* txtFileName; // read-only
    QPushButton* cmdOK;     // default button, disabled until the validation rule passes
    QPushButton* cmdCancel;
    QPushButton* cmdBrowsFileName;
};

// Children of form, named, not yet laid out.
TargetControls makeTargetControls(QWidget* form);
// A separator line ("fraSeparator").
QFrame* separator(QWidget* form);
// Shows `text` in the box with the caret after its last character.
void showPath(QLineEdit* box, const std::string& text);

// Shows the save dialog until a choice passes acceptOutput (a refused choice asks again, from
// there); nullopt when the user cancelled, at the first showing or after a refusal. The check's
// question about an existing file is the only one asked.
std::optional<std::string> chooseOutput(QWidget* dialog, forms::FileDialogRequest request,
                                        const std::string& source);

} // namespace ql::exportui
