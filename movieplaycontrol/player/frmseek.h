#pragma once
// frmSeek: moves the player to the frame of a time code typed in the movie's own form. It stays
// open for further jumps until closed.
#include "movieplaycontrol/model/export.h"
#include "platform/forms/modalform.h"

class QLabel;

namespace ql {

class qlPlayer;
namespace views {
class qlTimeCodeControl;
}

class QLMPC_API frmSeek : public forms::ModalForm {
    Q_OBJECT

public:
    explicit frmSeek(QWidget* parent = nullptr);

    // Modal over the player until closed; nothing without an open movie.
    Q_INVOKABLE void ShowDialog(ql::qlPlayer* usrPlayer);

private:
    void seek();

    qlPlayer* m_player = nullptr;
    views::qlTimeCodeControl* m_timeCode = nullptr;
    QLabel* m_message = nullptr;
};

} // namespace ql
