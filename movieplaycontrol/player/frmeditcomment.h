#pragma once
// frmEditComment: writes or changes the comment of the player's current frame. ShowDialog reads
// the whole comment into the box and, only when closed with OK, stores the box's text. OK refuses
// characters that the comment file's encoding cannot hold and names them.
#include "movieplaycontrol/model/export.h"
#include "platform/forms/modalform.h"

class QPlainTextEdit;
class QPushButton;

namespace ql {

struct _qlComment;
class qlPlayer;

class QLMPC_API frmEditComment : public forms::ModalForm {
    Q_OBJECT

public:
    explicit frmEditComment(QWidget* parent = nullptr);

    // Modal over the player; true when the comment was stored.
    Q_INVOKABLE bool ShowDialog(ql::_qlComment* clsComment, ql::qlPlayer* usrPlayer);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // OK: stores only text the comment file can hold; otherwise names the characters it cannot
    // and stays open.
    void confirmIfSavable();

    QPlainTextEdit* m_comment = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace ql
