#pragma once
// frmSpeed: the speed coefficient dialog. One of seven powers of ten, from x 1000 to x 1/1000;
// the player writes its coefficient into Speed, calls ShowDialog and, on true, reads Speed back.
#include "movieplaycontrol/model/export.h"
#include "platform/forms/modalform.h"

class QComboBox;

namespace ql {

class qlPlayer;

class QLMPC_API frmSpeed : public forms::ModalForm {
    Q_OBJECT
    Q_PROPERTY(double Speed READ Speed WRITE setSpeed)

public:
    explicit frmSpeed(QWidget* parent = nullptr);

    // The coefficient of the selected entry (1 when none is).
    double Speed() const;
    // Selects the entry whose coefficient equals the value exactly, else "x 1".
    void setSpeed(double coefficient);

    // Modal over the player; true when closed with OK.
    Q_INVOKABLE bool ShowDialog(ql::qlPlayer* player);

private:
    QComboBox* m_speed = nullptr;
};

} // namespace ql
