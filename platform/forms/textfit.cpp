#include "platform/forms/textfit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace ql::forms {

namespace {

// Room kept between a grown control and the neighbour it pushed along (less when they stood closer).
constexpr int kGap = 4;

int advance(const QWidget* w, const QString& text, bool mnemonic)
{
    return w->fontMetrics().size(mnemonic ? Qt::TextShowMnemonic : 0, text).width();
}

int iconRoom(const QAbstractButton* b)
{
    return b->icon().isNull() ? 0 : b->iconSize().width() + 4;
}

int labelNeeds(const QLabel* l)
{
    const QString& text = l->text();
    if (text.isEmpty() || l->wordWrap() || l->textFormat() == Qt::RichText ||
        (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return 0;
    int indent = l->indent();
    if (indent < 0)
        indent = l->frameWidth() > 0 ? l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    // Only a label with a buddy turns "&" into an underline.
    return advance(l, text, l->buddy() != nullptr) + (l->width() - l->contentsRect().width()) + 2 * l->margin() +
           indent;
}

int buttonNeeds(const QAbstractButton* b)
{
    if (b->text().isEmpty())
        return 0;
    if (const auto* tool = qobject_cast<const QToolButton*>(b))
        return tool->toolButtonStyle() == Qt::ToolButtonIconOnly ? 0 : tool->sizeHint().width();
    const int text = advance(b, b->text(), true) + iconRoom(b);
    QStyleOptionButton option;
    option.initFrom(b);
    QStyle* style = b->style();
    if (const auto* push = qobject_cast<const QPushButton*>(b)) {
        if (push->autoDefault() || push->isDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        return text + (b->width() - room.width()) + style->pixelMetric(QStyle::PM_ButtonMargin, &option, b);
    }
    const bool radio = qobject_cast<const QRadioButton*>(b) != nullptr;
    if (radio || qobject_cast<const QCheckBox*>(b)) {
        const QRect room = style->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                                                 &option, b);
        return text + (b->width() - room.width());
    }
    return b->sizeHint().width();
}

int comboNeeds(const QComboBox* c)
{
    int widest = 0;
    for (int i = 0; i < c->count(); ++i)
        widest = std::max(widest, advance(c, c->itemText(i), false) +
                                      (c->itemIcon(i).isNull() ? 0 : c->iconSize().width() + 4));
    if (widest == 0)
        return 0;
    QStyleOptionComboBox option;
    option.initFrom(c);
    option.editable = c->isEditable();
    option.frame = c->hasFrame();
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
    // The label is drawn 1 pixel in from the field; an edit box keeps its own margins and caret.
    return widest + (c->width() - field.width()) + (c->isEditable() ? 6 : 2);
}

int groupNeeds(const QGroupBox* g)
{
    if (g->title().isEmpty())
        return 0;
    const int check = g->isCheckable() ? g->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, g) + 6 : 0;
    // The title sits inset from the frame's left corner.
    return advance(g, g->title(), true) + check + 18;
}

// Frames and group boxes hold controls of the form itself; other widgets with children are
// controls of their own, which fit their texts where they lay themselves out.
bool isPlainContainer(const QWidget* w)
{
    const QMetaObject* type = w->metaObject();
    return type == &QWidget::staticMetaObject || type == &QFrame::staticMetaObject ||
           qobject_cast<const QGroupBox*>(w) != nullptr;
}

bool layoutHolds(const QLayout* layout, const QWidget* w)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w || (item->layout() && layoutHolds(item->layout(), w)))
            return true;
    }
    return false;
}

// At least `width` wide from now on; a fixed width moves up with it.
void widen(QWidget* w, int width)
{
    if (w->minimumWidth() >= width)
        return;
    if (w->maximumWidth() < width)
        w->setMaximumWidth(width);
    w->setMinimumWidth(width);
}

// Two controls side by side: they share at least half the height of the lower one, and neither
// is drawn inside the other (a marker over a picture, a caption inside its strip).
bool sideBySide(const QRect& a, const QRect& b)
{
    const QRect meet(QPoint(a.left(), std::max(a.top(), b.top())), QPoint(a.right(), std::min(a.bottom(), b.bottom())));
    return a.height() > 0 && b.height() > 0 && 2 * meet.height() >= std::min(a.height(), b.height()) &&
           !a.contains(b) && !b.contains(a);
}

void fitChildren(QWidget* parent)
{
    struct Placed {
        QWidget* widget;
        QRect before;
    };
    // Controls in a Qt layout only need their minimum: the layout moves their neighbours.
    std::vector<Placed> placed;
    for (QObject* object : parent->children()) {
        auto* w = qobject_cast<QWidget*>(object);
        if (!w || w->isWindow())
            continue;
        const QRect before = w->geometry();
        if (isPlainContainer(w))
            fitChildren(w);
        widen(w, textWidthNeeded(w));
        if (!(parent->layout() && layoutHolds(parent->layout(), w)))
            placed.push_back({w, before});
    }

    // Left to right: a control that grew or moved pushes each control to its right in the same row
    // off its text (or its face, for a control without text). The gap it had is kept up to kGap;
    // a neighbour that already stood on the text gets kGap. Controls that started at one left edge
    // form a column and move together, so the rows stay aligned.
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.before.x() < b.before.x(); });
    std::vector<int> left(placed.size());
    for (size_t i = 0; i < placed.size(); ++i)
        left[i] = placed[i].before.x();
    for (size_t column = 0; column < placed.size();) {
        size_t end = column;
        int columnLeft = left[column];
        for (; end < placed.size() && placed[end].before.x() == placed[column].before.x(); ++end)
            columnLeft = std::max(columnLeft, left[end]);
        for (size_t i = column; i < end; ++i) {
            left[i] = columnLeft;
            const QRect& was = placed[i].before;
            const int need = textWidthNeeded(placed[i].widget);
            const int extent = need > 0 ? need : placed[i].widget->width();
            for (size_t j = end; j < placed.size(); ++j) {
                const QRect& other = placed[j].before;
                if (!sideBySide(was, other))
                    continue;
                const int gap = other.x() - (was.x() + extent);
                left[j] = std::max(left[j], left[i] + extent + (gap < 0 ? kGap : std::min(gap, kGap)));
            }
        }
        column = end;
    }
    int oldRight = 0;
    int newRight = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        QWidget* w = placed[i].widget;
        if (left[i] != w->x())
            w->move(left[i], w->y());
        oldRight = std::max(oldRight, placed[i].before.x() + placed[i].before.width());
        newRight = std::max(newRight, w->x() + w->width());
    }
    if (newRight > oldRight)
        widen(parent, newRight + std::max(0, parent->width() - oldRight));
}

} // namespace

int textWidthNeeded(const QWidget* control)
{
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return labelNeeds(label);
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return buttonNeeds(button);
    if (const auto* combo = qobject_cast<const QComboBox*>(control))
        return comboNeeds(combo);
    if (const auto* group = qobject_cast<const QGroupBox*>(control))
        return groupNeeds(group);
    return 0;
}

void fitTextWidth(QWidget* control)
{
    if (control)
        widen(control, textWidthNeeded(control));
}

void fitTextWidths(QWidget* form)
{
    if (form)
        fitChildren(form);
}

} // namespace ql::forms
