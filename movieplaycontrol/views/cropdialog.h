#pragma once
// frmCropDialog: the region of interest of a view typed as X, Y, width and height. Each press of
// the set button writes the region into the view (clipped to the picture; a width or height of 0
// empties it) and shows what the view then holds. Boxes take digits and "."; a box whose text is
// not numeric keeps the focus.
#include <QDialog>

#include <array>

#include "movieplaycontrol/model/export.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ql::views {

class qlVideoView;

class QLMPC_API frmCropDialog : public QDialog {
    Q_OBJECT
    Q_MOC_INCLUDE("movieplaycontrol/views/videoview.h")
public:
    explicit frmCropDialog(QWidget* parent = nullptr);

    // Fills the dialog from the view's region and stream index's size; no modal run.
    void load(qlVideoView* view, int index);
    // load, then modal until closed.
    Q_INVOKABLE void ShowDialog(ql::views::qlVideoView* view, int index);
    // Makes, shows and destroys one dialog, as the pane's button does.
    static void run(QWidget* owner, qlVideoView* view, int index);

    QLineEdit* box(int row) const { return m_boxes.at(size_t(row)); }
    QSpinBox* upDown(int row) const { return m_upDowns.at(size_t(row)); }
    QPushButton* setButton() const { return m_set; }

    void set();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Esc does not close: only the close button (or the window's close box) does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showRoi();
    qlVideoView* m_view = nullptr;
    std::array<QLineEdit*, 4> m_boxes{};
    std::array<QSpinBox*, 4> m_upDowns{};
    QPushButton* m_set = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace ql::views
