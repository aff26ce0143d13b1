#pragma once
// What the time entry controls share: a row of numeric boxes with unit or separator labels laid out
// in twips, digits-only typing, Enter normalizing, arrows stepping a field or moving the caret into
// the neighbouring box, and the keypad point moving on to the next box.
#include <QWidget>

#include <vector>

#include "movieplaycontrol/model/export.h"
#include "platform/base/hresult.h"

class QLabel;
class QLineEdit;

namespace ql::views {

class QLMPC_API TimeFieldRow : public QWidget {
    Q_OBJECT

public:
    QLineEdit* box(int index) const { return m_boxes[size_t(index)]; }
    QLabel* label(int index) const { return m_labels[size_t(index)]; }
    // The size the layout gives the control, in twips (pixels are rounded from it).
    QSize twipsSize() const { return m_twipsSize; }

    // Rewrites the fields with their carries; fails (fields as typed) when the total does not fit.
    virtual HRESULT normalizeFields() = 0;

protected:
    struct Item {
        bool isBox;
        int index;
        int widthTwips;
    };

    TimeFieldRow(QWidget* parent, int boxCount, const std::vector<const char*>& captions);

    // Left to right from 60 twips with 60-twip gaps; the control then takes its own size.
    void setItems(std::vector<Item> items);
    // The box's value when its text is numeric, else 0.
    int fieldValue(int index) const;
    // The largest value Up gives in a box.
    virtual int stepLimit(int index) const = 0;
    // Also move on with the colon key of a Japanese keyboard.
    void setColonMovesOn(bool moves) { m_colonMovesOn = moves; }
    // Sets the control and every box and label.
    void setAllEnabled(bool enabled);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool handleKey(int index, QKeyEvent* event);
    void moveInto(int index, bool caretAtEnd);
    void layoutItems();

    std::vector<QLineEdit*> m_boxes;
    std::vector<QLabel*> m_labels;
    std::vector<Item> m_items;
    QSize m_twipsSize;
    bool m_navigating = false;
    bool m_colonMovesOn = false;
};

} // namespace ql::views
