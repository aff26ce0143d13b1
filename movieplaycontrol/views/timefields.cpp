#include "movieplaycontrol/views/timefields.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <string>

#include "movieplaycontrol/views/typed_keys.h"
#include "platform/com/basic.h"
#include "platform/forms/metrics.h"
#include "platform/forms/numericedit.h"

namespace ql::views {

namespace {

using forms::twipsToPixels;

// Twips.
constexpr int kMargin = 60;
constexpr int kGap = 60;
constexpr int kTop = 60;
constexpr int kFieldHeight = 180;
constexpr int kRightMargin = 120;
constexpr int kControlHeight = 345;

} // namespace

TimeFieldRow::TimeFieldRow(QWidget* parent, int boxCount, const std::vector<const char*>& captions)
    : QWidget(parent)
{
    // "ＭＳ ゴシック" 9 point: the monospaced Japanese face.
    setFont(forms::fixedFont(9));
    for (int i = 0; i < boxCount; ++i) {
        auto* box = new QLineEdit(this);
        // A control array: the documented name, told apart by its index.
        box->setObjectName(QStringLiteral("txtBox"));
        box->setProperty("Index", i);
        box->setFrame(false);
        box->installEventFilter(this);
        // The key filter below sees typed keys only; text committed by an input method (full-width
        // digits by default on Japanese desktops), pasted or dropped is held to digits here.
        forms::keepDigitsOnly(box);
        m_boxes.push_back(box);
    }
    for (size_t i = 0; i < captions.size(); ++i) {
        auto* label = new QLabel(QString::fromUtf8(captions[i]), this);
        label->setObjectName(QStringLiteral("lblBox"));
        label->setProperty("Index", int(i));
        m_labels.push_back(label);
    }
}

void TimeFieldRow::setItems(std::vector<Item> items)
{
    m_items = std::move(items);
    layoutItems();
}

int TimeFieldRow::fieldValue(int index) const
{
    const std::string text = m_boxes[size_t(index)]->text().toStdString();
    int32_t value = 0;
    if (!basic::isNumeric(text) || FAILED(basic::clngText(text, &value)))
        return 0;
    return value;
}

void TimeFieldRow::setAllEnabled(bool enabled)
{
    for (QLineEdit* box : m_boxes)
        box->setEnabled(enabled);
    for (QLabel* label : m_labels)
        label->setEnabled(enabled);
    setEnabled(enabled);
}

void TimeFieldRow::moveInto(int index, bool caretAtEnd)
{
    QLineEdit* box = m_boxes[size_t(index)];
    m_navigating = true;
    box->setFocus(Qt::OtherFocusReason);
    // The focus change is handled while the flag keeps the text from being selected.
    QApplication::processEvents();
    box->setCursorPosition(caretAtEnd ? int(box->text().size()) : 0);
    m_navigating = false;
}

bool TimeFieldRow::handleKey(int index, QKeyEvent* event)
{
    QLineEdit* box = m_boxes[size_t(index)];
    const int selStart = box->hasSelectedText() ? box->selectionStart() : box->cursorPosition();
    const int selLength = box->hasSelectedText() ? int(box->selectedText().size()) : 0;
    const bool hasNext = index + 1 < int(m_boxes.size());
    const bool keypad = (event->modifiers() & Qt::KeypadModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A total beyond 32 bits: the fields stay as typed and the key ends here.
        if (FAILED(normalizeFields())) {
            QApplication::beep();
            return true;
        }
        // The box passes Enter on to its window, where a dialog's default button runs.
        return false;
    case Qt::Key_Left:
        if (selStart == 0 && index >= 1) {
            moveInto(index - 1, true);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (selStart + selLength == box->text().size() && hasNext) {
            moveInto(index + 1, false);
            return true;
        }
        return false;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        int value = fieldValue(index);
        value = event->key() == Qt::Key_Up ? std::min(value + 1, stepLimit(index)) : std::max(value - 1, 0);
        box->setText(QString::number(value));
        box->setCursorPosition(selStart + selLength);
        return true;
    }
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Colon:
        if ((keypad && event->key() != Qt::Key_Colon) || (m_colonMovesOn && event->key() == Qt::Key_Colon)) {
            if (hasNext)
                m_boxes[size_t(index + 1)]->setFocus(Qt::TabFocusReason);
            return true;
        }
        break;
    default: break;
    }
    // Only digits and Backspace are typed; keys that type nothing (Delete, Home, Tab, Esc) work
    // as usual.
    return typesCharacter(*event) && !typesDigit(*event);
}

bool TimeFieldRow::eventFilter(QObject* watched, QEvent* event)
{
    auto it = std::find(m_boxes.begin(), m_boxes.end(), watched);
    if (it == m_boxes.end())
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress)
        return handleKey(int(it - m_boxes.begin()), static_cast<QKeyEvent*>(event));
    if (event->type() == QEvent::FocusIn && !m_navigating)
        QMetaObject::invokeMethod(*it, &QLineEdit::selectAll, Qt::QueuedConnection);
    return false;
}

void TimeFieldRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutItems();
}

void TimeFieldRow::layoutItems()
{
    int left = kMargin;
    for (const Item& item : m_items) {
        QWidget* w = item.isBox ? static_cast<QWidget*>(m_boxes[size_t(item.index)]) : m_labels[size_t(item.index)];
        w->setGeometry(twipsToPixels(left), twipsToPixels(kTop), twipsToPixels(item.widthTwips),
                       twipsToPixels(kFieldHeight));
        left += item.widthTwips + kGap;
    }
    m_twipsSize = QSize(left - kGap + kRightMargin, kControlHeight);
    resize(twipsToPixels(m_twipsSize.width()), twipsToPixels(m_twipsSize.height()));
}

} // namespace ql::views
