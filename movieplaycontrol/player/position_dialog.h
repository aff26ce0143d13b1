#pragma once
// frmPositionDialog: a frame position given as a frame number, a time code counted from the
// movie's first picture, or a time, applied to the player as its frame (mode 0), the first frame of
// its play range (mode 1) or the last frame of its play range (mode 2).
#include <array>

#include "movieplaycontrol/model/export.h"
#include "platform/forms/modalform.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace ql {

class qlPlayer;
namespace views {
class qlTimeCodeControl;
class qlTimeDispBox;
} // namespace views

class QLMPC_API frmPositionDialog : public forms::ModalForm {
    Q_OBJECT

public:
    explicit frmPositionDialog(QWidget* parent = nullptr);

    // Modal until closed; nothing without a player or an open movie.
    Q_INVOKABLE void ShowDialog(ql::qlPlayer* usrPlayer, int enmMode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseUnit(int unit);
    void execute();
    // The frame box is in use and holds no number: no other control may be used.
    bool frameBoxHeld() const;

    qlPlayer* m_player = nullptr;
    int m_mode = 0;
    int m_unit = 0;
    std::array<QRadioButton*, 3> m_options{};
    std::array<QGroupBox*, 3> m_containers{};
    QLineEdit* m_frameNumber = nullptr;
    QSpinBox* m_upDown = nullptr;
    views::qlTimeCodeControl* m_timeCode = nullptr;
    views::qlTimeDispBox* m_timestamp = nullptr;
    QPushButton* m_execute = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace ql
