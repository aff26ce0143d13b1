#pragma once
// Which texts of a window do not show whole: each label, button, check box, group box title, combo
// box item and menu action measured with its own font against the room its style gives the text.
// Header-only: only tests that link Qt Widgets include it.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace qltest {

namespace detail {

inline int textWidth(const QWidget* w, const QString& text, bool mnemonic)
{
    return w->fontMetrics().size(mnemonic ? Qt::TextShowMnemonic : 0, text).width();
}

inline std::string describe(const QWidget* w, const QString& text, int needs, int has)
{
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
           " \"" + text.toStdString() + "\": needs " + std::to_string(needs) + " px, has " + std::to_string(has);
}

// Room for the text of a button: the style's contents rectangle, less the icon beside the text.
inline int buttonRoom(const QAbstractButton* b)
{
    int room = b->contentsRect().width();
    if (const auto* push = qobject_cast<const QPushButton*>(b)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.features = push->autoDefault() || push->isDefault() ? QStyleOptionButton::AutoDefaultButton
                                                                    : QStyleOptionButton::None;
        room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
    } else if (qobject_cast<const QCheckBox*>(b) || qobject_cast<const QRadioButton*>(b)) {
        QStyleOptionButton option;
        option.initFrom(b);
        const bool radio = qobject_cast<const QRadioButton*>(b) != nullptr;
        room = b->style()->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents,
                                          &option, b).width();
    }
    if (!b->icon().isNull())
        room -= b->iconSize().width() + 4;
    return room;
}

inline int comboRoom(const QComboBox* c)
{
    QStyleOptionComboBox option;
    option.initFrom(c);
    option.editable = c->isEditable();
    option.frame = c->hasFrame();
    return c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c).width();
}

inline void checkActions(const QWidget* menu, const QList<QAction*>& actions,
                         const std::function<QRect(QAction*)>& geometry, std::vector<std::string>& cut)
{
    for (QAction* a : actions) {
        if (a->isSeparator() || a->text().isEmpty() || !a->isVisible())
            continue;
        const QString text = a->text().section(QLatin1Char('\t'), 0, 0);
        const int needs = textWidth(menu, text, true);
        const int has = geometry(a).width();
        if (needs > has)
            cut.push_back(describe(menu, text, needs, has));
    }
}

} // namespace detail

// One line per text that is cut ("name "text": needs N px, has M"); empty when every text shows whole.
// Widgets hidden inside the root are not looked at; menus are, shown or not.
inline std::vector<std::string> cutTexts(QWidget* root)
{
    std::vector<std::string> cut;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            menu->ensurePolished();
            menu->adjustSize();
            detail::checkActions(menu, menu->actions(), [menu](QAction* a) { return menu->actionGeometry(a); }, cut);
            continue;
        }
        if (w != root && !w->isVisibleTo(root))
            continue;
        if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            detail::checkActions(bar, bar->actions(), [bar](QAction* a) { return bar->actionGeometry(a); }, cut);
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                continue;
            const int needs = detail::textWidth(label, label->text(), label->buddy() != nullptr);
            const int has = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
            if (needs > has)
                cut.push_back(detail::describe(label, label->text(), needs, has));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const auto* tool = qobject_cast<QToolButton*>(button);
            if (button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly))
                continue;
            const int needs = detail::textWidth(button, button->text(), true);
            const int has = detail::buttonRoom(button);
            if (needs > has)
                cut.push_back(detail::describe(button, button->text(), needs, has));
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            const int has = detail::comboRoom(combo);
            for (int i = 0; i < combo->count(); ++i) {
                const QString item = combo->itemText(i);
                const int needs = detail::textWidth(combo, item, false) +
                                  (combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4);
                if (needs > has)
                    cut.push_back(detail::describe(combo, item, needs, has));
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty())
                continue;
            const int needs = detail::textWidth(group, group->title(), true);
            if (needs > group->width())
                cut.push_back(detail::describe(group, group->title(), needs, group->width()));
        }
    }
    return cut;
}

// Shown controls whose text another shown control of the same parent covers, in the same row: a
// control that grew for its text must not run into its neighbour. A label's text is where its
// alignment puts it; a button or combo box is covered anywhere on its face. Controls drawn on top of
// others on purpose (one wholly inside the other) are left out.
inline std::vector<std::string> overlappingTexts(QWidget* root)
{
    std::vector<std::string> found;
    const auto textBox = [](const QWidget* w) -> QRect {
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
                return {};
            const int text = std::min(label->width(), detail::textWidth(label, label->text(), label->buddy() != nullptr));
            QRect r = label->geometry();
            if (label->alignment() & Qt::AlignRight)
                r.setLeft(r.right() + 1 - text);
            else if (label->alignment() & Qt::AlignHCenter)
                r.setLeft(r.left() + (r.width() - text) / 2);
            r.setWidth(text);
            return r;
        }
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        if ((button && !button->text().isEmpty()) || qobject_cast<const QComboBox*>(w))
            return w->geometry();
        return {};
    };
    QList<QWidget*> parents = root->findChildren<QWidget*>();
    parents.prepend(root);
    for (QWidget* parent : parents) {
        if (parent != root && !parent->isVisibleTo(root))
            continue;
        QList<QWidget*> shown;
        for (QObject* o : parent->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && !w->isWindow() && w->isVisibleTo(parent) && !w->geometry().isEmpty())
                shown.push_back(w);
        }
        for (QWidget* text : shown) {
            const QRect box = textBox(text);
            if (box.isEmpty())
                continue;
            for (QWidget* other : shown) {
                const QRect g = other->geometry();
                if (other == text || g.contains(text->geometry()) || text->geometry().contains(g))
                    continue;
                const QRect meet = box & g;
                if (!meet.isEmpty() && 2 * meet.height() >= std::min(box.height(), g.height()))
                    found.push_back(text->objectName().toStdString() + " under " + other->objectName().toStdString());
            }
        }
    }
    return found;
}

} // namespace qltest
