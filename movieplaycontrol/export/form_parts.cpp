/*
 * Builds the controls the save dialogs share and runs their output choice: makeTargetControls
 * creates the tree, the read-only path box and the buttons as children of the form, which owns
 * them, and chooseOutput repeats the save dialog until acceptOutput approves a path.
 */
#include "movieplaycontrol/export/form_parts.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "movieplaycontrol/export/avi_tools.h"
#include "movieplaycontrol/export/track_tree.h"
#include "platform/text/encoding.h"

namespace ql::exportui {

namespace {

QPushButton* button(const char* name, const char* text, QWidget* form)
{
    auto* result = new QPushButton(QString::fromUtf8(text), form);
    result->setObjectName(QString::fromUtf8(name));
    return result;
}

} // namespace

TargetControls makeTargetControls(QWidget* form)
{
    TargetControls controls{};
    controls.tvwStream = new QTreeWidget(form);
    controls.tvwStream->setObjectName(QStringLiteral("tvwStream"));
    controls.tracks = new TrackTree(controls.tvwStream);
    controls.txtFileName = new QLineEdit(form);
    controls.txtFileName->setObjectName(QStringLiteral("txtFileName"));
    controls.txtFileName->setReadOnly(true);
    controls.cmdOK = button("cmdOK", "OK", form);
    controls.cmdOK->setDefault(true);
    controls.cmdOK->setEnabled(false);
    controls.cmdCancel = button("cmdCancel", "キャンセル", form);
    controls.cmdBrowsFileName = button("cmdBrowsFileName", "参照(&B)...", form);
    return controls;
}

QFrame* separator(QWidget* form)
{
    auto* frame = new QFrame(form);
    frame->setObjectName(QStringLiteral("fraSeparator"));
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

void showPath(QLineEdit* box, const std::string& text)
{
    // A CP932 name shows decoded; the box is read-only, the path itself stays bytes.
    box->setText(QString::fromStdString(displayPath(text)));
    // end(false) moves the caret past the last character without selecting, so the box scrolls to
    // the end of a long path.
    box->end(false);
}

std::optional<std::string> chooseOutput(QWidget* dialog, forms::FileDialogRequest request,
                                        const std::string& source)
{
    request.kind = forms::FileDialogRequest::Kind::Save;
    request.owner = dialog;
    // Qt's overwrite question is off because acceptOutput's own check asks about an existing file.
    request.overwritePrompt = false;
    for (;;) {
        const std::optional<QString> chosen = forms::fileDialogs().run(request);
        if (!chosen || chosen->isEmpty())
            return std::nullopt;
        std::string path = chosen->toStdString();
        if (acceptOutput(dialog, source, path))
            return path;
        // A refused path becomes the next starting point, so the dialog reopens where the user
        // was.
        request.initialPath = *chosen;
    }
}

} // namespace ql::exportui
