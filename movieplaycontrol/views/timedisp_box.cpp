#include "movieplaycontrol/views/timedisp_box.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <string>

#include "platform/com/basic.h"
#include "platform/forms/metrics.h"
#include "platform/com/comerror.h"
#include "platform/text/decimal.h"

namespace ql::views {

namespace {

using forms::twipsToPixels;

constexpr int kMaxField = 9999;
// Twips.
constexpr int kMargin = 60;
constexpr int kGap = 60;
constexpr int kTop = 60;
constexpr int kFieldHeight = 180;
constexpr int kBoxWidth = 600;
constexpr int kRightMargin = 120;
constexpr int kControlHeight = 345;

struct Unit {
    const char* caption;
    int labelTwips;
    int64_t micros; // the field's unit in microseconds
    int64_t wrap;   // the next unit up in this unit (0: none)
};
constexpr Unit kUnits[] = {
    {"時間", 360, 3'600'000'000, 0},
    {"分", 180, 60'000'000, 60},
    {"秒", 180, 1'000'000, 60},
    {"㍉秒", 360, 1'000, 1000},
    {"μ秒", 360, 1, 1000},
};

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t pow10(int n)
{
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

qlTimeDispBox::qlTimeDispBox(QWidget* parent) : QWidget(parent)
{
    setFont(forms::fixedFont(9));
    for (int i = 0; i < FieldCount; ++i) {
        auto* box = new QLineEdit(QStringLiteral("0"), this);
        box->setObjectName(QStringLiteral("txtBox%1").arg(i));
        box->setMaxLength(4);
        box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        box->setFrame(false);
        box->installEventFilter(this);
        m_boxes[size_t(i)] = box;
        auto* label = new QLabel(QString::fromUtf8(kUnits[i].caption), this);
        label->setObjectName(QStringLiteral("lblBox%1").arg(i));
        m_labels[size_t(i)] = label;
    }
    layoutFields();
}

void qlTimeDispBox::setEnabledProperty(bool enabled)
{
    if (enabled == isEnabled())
        return;
    setEnabled(enabled);
    for (int i = 0; i < FieldCount; ++i) {
        m_boxes[size_t(i)]->setEnabled(enabled);
        m_labels[size_t(i)]->setEnabled(enabled);
    }
}

int qlTimeDispBox::field(int index) const
{
    const std::string text = m_boxes[size_t(index)]->text().toStdString();
    int32_t value = 0;
    if (!basic::isNumeric(text) || FAILED(basic::clngText(text, &value)))
        return 0;
    return value;
}

void qlTimeDispBox::putField(int index, int value)
{
    QLineEdit* box = m_boxes[size_t(index)];
    box->setText(QString::number(std::clamp(value, 0, kMaxField)));
    box->setCursorPosition(int(box->text().size()));
}

double qlTimeDispBox::total(int unitExponent) const
{
    Decimal micros;
    for (int i = 0; i < FieldCount; ++i) {
        Decimal part;
        // Five fields of 32 bits times at most 3.6e9 stay far inside 96 bits.
        Decimal::multiply(Decimal::fromInt(field(i)), Decimal::fromInt(kUnits[i].micros), &part);
        Decimal::add(micros, part, &micros);
    }
    Decimal value;
    Decimal::divide(micros, Decimal::fromInt(pow10(6 - unitExponent)), &value);
    return value.toDouble();
}

double qlTimeDispBox::TotalSeconds() const { return total(0); }
double qlTimeDispBox::TotalMilliSeconds() const { return total(3); }
double qlTimeDispBox::TotalMicroseconds() const { return total(6); }

HRESULT qlTimeDispBox::setTotal(double value, int unitExponent)
{
    Decimal x;
    Decimal micros;
    if (Decimal::fromDouble(value, &x) != DecimalStatus::Ok ||
        Decimal::multiply(x, Decimal::fromInt(pow10(6 - unitExponent)), &micros) != DecimalStatus::Ok)
        return DISP_E_OVERFLOW;
    std::array<int64_t, FieldCount> values{};
    for (int i = 0; i < FieldCount; ++i) {
        // floor((micros / unit) mod wrap), hours not wrapped.
        Decimal part;
        if (Decimal::divide(micros, Decimal::fromInt(kUnits[i].micros), &part) != DecimalStatus::Ok)
            return DISP_E_OVERFLOW;
        if (kUnits[i].wrap && Decimal::mod(part, Decimal::fromInt(kUnits[i].wrap), &part) != DecimalStatus::Ok)
            return DISP_E_OVERFLOW;
        int32_t whole = 0;
        if (part.floor().toInt32(&whole) != DecimalStatus::Ok)
            return DISP_E_OVERFLOW;
        values[size_t(i)] = whole;
    }
    return writeCarried(values);
}

HRESULT qlTimeDispBox::setTotalSeconds(double seconds) { return setTotal(seconds, 0); }
HRESULT qlTimeDispBox::setTotalMilliSeconds(double milliseconds) { return setTotal(milliseconds, 3); }
HRESULT qlTimeDispBox::setTotalMicroseconds(double microseconds) { return setTotal(microseconds, 6); }

HRESULT qlTimeDispBox::writeCarried(std::array<int64_t, FieldCount> v)
{
    // From microseconds up: each field takes the whole units of the one below.
    for (int i = FieldCount - 1; i > 0; --i)
        v[size_t(i - 1)] += floorDiv(v[size_t(i)], kUnits[i].wrap);
    if (v[HoursField] > kMaxField) {
        v = {kMaxField, 59, 59, 999, 999};
    } else {
        for (int i = 1; i < FieldCount; ++i)
            v[size_t(i)] %= kUnits[i].wrap;
    }
    for (int i = 0; i < FieldCount; ++i)
        m_boxes[size_t(i)]->setText(QString::number(v[size_t(i)]));
    return S_OK;
}

HRESULT qlTimeDispBox::Normalize()
{
    std::array<int64_t, FieldCount> values{};
    for (int i = 0; i < FieldCount; ++i)
        values[size_t(i)] = field(i);
    return writeCarried(values);
}

void qlTimeDispBox::moveInto(int index, bool caretAtEnd)
{
    QLineEdit* box = m_boxes[size_t(index)];
    m_navigating = true;
    box->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    box->setCursorPosition(caretAtEnd ? int(box->text().size()) : 0);
    m_navigating = false;
}

bool qlTimeDispBox::handleKey(int index, QKeyEvent* event)
{
    QLineEdit* box = m_boxes[size_t(index)];
    const int selStart = box->hasSelectedText() ? box->selectionStart() : box->cursorPosition();
    const int selLength = box->hasSelectedText() ? int(box->selectedText().size()) : 0;
    const bool keypad = (event->modifiers() & Qt::KeypadModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Normalize();
        return true;
    case Qt::Key_Left:
        if (selStart == 0 && index >= 1) {
            moveInto(index - 1, true);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (selStart + selLength == box->text().size() && index <= 3) {
            moveInto(index + 1, false);
            return true;
        }
        return false;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        int value = field(index) + (event->key() == Qt::Key_Up ? 1 : -1);
        box->setText(QString::number(std::clamp(value, 0, kMaxField)));
        box->setCursorPosition(selStart + selLength);
        return true;
    }
    case Qt::Key_Period:
    case Qt::Key_Comma:
        if (keypad) {
            if (index <= 3)
                m_boxes[size_t(index + 1)]->setFocus(Qt::TabFocusReason);
            return true;
        }
        break;
    default: break;
    }
    // Only digits and Backspace are typed; keys that type nothing (Delete, Home) work as usual.
    const QString text = event->text();
    if (text.isEmpty() || event->key() == Qt::Key_Backspace)
        return false;
    return !(text.size() == 1 && text[0] >= u'0' && text[0] <= u'9');
}

bool qlTimeDispBox::eventFilter(QObject* watched, QEvent* event)
{
    for (int i = 0; i < FieldCount; ++i) {
        QLineEdit* box = m_boxes[size_t(i)];
        if (watched != box)
            continue;
        if (event->type() == QEvent::KeyPress)
            return handleKey(i, static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::FocusIn && !m_navigating)
            QMetaObject::invokeMethod(box, &QLineEdit::selectAll, Qt::QueuedConnection);
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void qlTimeDispBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutFields();
}

void qlTimeDispBox::layoutFields()
{
    int left = kMargin;
    auto place = [&](QWidget* w, int widthTwips) {
        w->setGeometry(twipsToPixels(left), twipsToPixels(kTop), twipsToPixels(widthTwips), twipsToPixels(kFieldHeight));
        left += widthTwips + kGap;
    };
    for (int i = 0; i < FieldCount; ++i) {
        place(m_boxes[size_t(i)], kBoxWidth);
        place(m_labels[size_t(i)], kUnits[i].labelTwips);
    }
    const int width = left - kGap + kRightMargin;
    resize(twipsToPixels(width), twipsToPixels(kControlHeight));
}

} // namespace ql::views
