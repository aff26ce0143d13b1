/*
 * Shows a time as five digit boxes (hours, minutes, seconds, milliseconds, microseconds) on the
 * shared field row, each followed by its unit label. A total is read by summing each field times
 * its length in microseconds with decimal arithmetic and scaling to the unit asked for. Setting a
 * total splits it back into whole units per field. Both a set total and Normalize end in
 * writeCarried, which carries surplus upward, caps hours at 9999 and rewrites every box's text.
 */
#include "movieplaycontrol/views/timedisp_box.h"

#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/base/intmath.h"
#include "platform/com/basic.h"
#include "platform/text/decimal.h"

namespace ql::views {

namespace {

// The largest value a box shows: four digits, matching the box's maximum length of 4.
constexpr int kMaxField = 9999;
constexpr int kBoxTwips = 600;

// One row per field in field order, so the table index is the same index the box and label arrays
// use.
struct Unit {
    const char* caption;
    int labelTwips;
    int64_t micros; // the field's unit in microseconds
    int64_t wrap;   // the next unit up in this unit (0: none)
};
// Hours carry into nothing (wrap 0), so the carry and remainder loops in writeCarried stop before
// index 0.
constexpr Unit kUnits[] = {
    {"時間", 360, 3'600'000'000, 0},
    {"分", 180, 60'000'000, 60},
    {"秒", 180, 1'000'000, 60},
    {"㍉秒", 360, 1'000, 1000},
    {"μ秒", 360, 1, 1000},
};

// 10^n by repeated multiplication; n of 0 or less gives 1, which TotalMicroseconds gets with
// exponent 6.
int64_t pow10(int n)
{
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

qlTimeDispBox::qlTimeDispBox(QWidget* parent)
    : TimeFieldRow(parent, FieldCount,
                   {kUnits[0].caption, kUnits[1].caption, kUnits[2].caption, kUnits[3].caption, kUnits[4].caption})
{
    // The layout alternates box, then label, for each field: box i at 600 twips, then its unit
    // label at the table's width.
    std::vector<Item> items;
    for (int i = 0; i < FieldCount; ++i) {
        box(i)->setText(QStringLiteral("0"));
        box(i)->setMaxLength(4);
        box(i)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        items.push_back({true, i, kBoxTwips});
        items.push_back({false, i, kUnits[i].labelTwips});
    }
    setItems(std::move(items));
}

void qlTimeDispBox::setEnabledProperty(bool enabled)
{
    if (enabled == isEnabled())
        return;
    setEnabled(enabled);
    setAllEnabled(enabled);
}

// Up stops at 9999 in every field, minutes and seconds included; the surplus is only carried once
// Normalize runs.
int qlTimeDispBox::stepLimit(int) const
{
    return kMaxField;
}

void qlTimeDispBox::putField(int index, int value)
{
    QLineEdit* edit = box(index);
    // For example setMinutes(12000) shows 9999 and setSeconds(-3) shows 0.
    edit->setText(QString::number(std::clamp(value, 0, kMaxField)));
    edit->setCursorPosition(int(edit->text().size()));
}

// For example 1 h 2 min 5 s 500 ms read in milliseconds is 3,725,500,000 μs divided by 10^(6-3),
// giving 3,725,500.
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

// A value in 10^-unitExponent seconds as microseconds, exactly as the decimal arithmetic gives it.
static bool microsOf(double value, int unitExponent, Decimal* micros)
{
    Decimal x;
    return Decimal::fromDouble(value, &x) == DecimalStatus::Ok &&
           Decimal::multiply(x, Decimal::fromInt(pow10(6 - unitExponent)), micros) == DecimalStatus::Ok;
}

// Worked example: 3725.5 s is 3,725,500,000 μs, giving hours floor(1.03…) = 1, minutes
// floor(62.09… mod 60) = 2, seconds floor(3725.5 mod 60) = 5, milliseconds 3,725,500 mod 1000 =
// 500 and microseconds 0. Any failing decimal step returns before a box is written, so the fields
// keep their text.
HRESULT qlTimeDispBox::setTotal(double value, int unitExponent)
{
    Decimal micros;
    if (!microsOf(value, unitExponent, &micros))
        return basic::kOverflow;
    std::array<int64_t, FieldCount> values{};
    for (int i = 0; i < FieldCount; ++i) {
        // floor((micros / unit) mod wrap), hours not wrapped.
        Decimal part;
        if (Decimal::divide(micros, Decimal::fromInt(kUnits[i].micros), &part) != DecimalStatus::Ok)
            return basic::kOverflow;
        if (kUnits[i].wrap && Decimal::mod(part, Decimal::fromInt(kUnits[i].wrap), &part) != DecimalStatus::Ok)
            return basic::kOverflow;
        int32_t whole = 0;
        if (part.floor().toInt32(&whole) != DecimalStatus::Ok)
            return basic::kOverflow;
        values[size_t(i)] = whole;
    }
    // Each value is already below its wrap, so here writeCarried in effect only caps hours above
    // 9999.
    return writeCarried(values);
}

double qlTimeDispBox::shownMilliSeconds(double milliseconds)
{
    Decimal micros;
    Decimal shown;
    // For example 1.2345 ms is 1234.5 μs, cut to 1234 and read back as 1.234.
    if (!microsOf(milliseconds, 3, &micros) ||
        Decimal::divide(micros.floor(), Decimal::fromInt(1000), &shown) != DecimalStatus::Ok)
        return std::nan("");
    return shown.toDouble();
}

HRESULT qlTimeDispBox::setTotalSeconds(double seconds) { return setTotal(seconds, 0); }
HRESULT qlTimeDispBox::setTotalMilliSeconds(double milliseconds) { return setTotal(milliseconds, 3); }
HRESULT qlTimeDispBox::setTotalMicroseconds(double microseconds) { return setTotal(microseconds, 6); }

// Worked example: 75 seconds with 0 minutes carries floor(75 / 60) = 1 into minutes and keeps 75
// mod 60 = 15. All carries are added before any remainder is taken, so 59 s plus 1000 ms reaches
// the minutes.
HRESULT qlTimeDispBox::writeCarried(std::array<int64_t, FieldCount> v)
{
    // From microseconds up: each field takes the whole units of the one below.
    for (int i = FieldCount - 1; i > 0; --i)
        v[size_t(i - 1)] += floorDiv(v[size_t(i)], kUnits[i].wrap);
    // Beyond 9999 hours, every field is set to its largest shown value instead of wrapping the
    // hours.
    if (v[HoursField] > kMaxField) {
        v = {kMaxField, 59, 59, 999, 999};
    } else {
        for (int i = 1; i < FieldCount; ++i)
            v[size_t(i)] %= kUnits[i].wrap;
    }
    for (int i = 0; i < FieldCount; ++i)
        box(i)->setText(QString::number(v[size_t(i)]));
    return S_OK;
}

// The fields as read now, with non-numeric text counting as 0, go through the same carry as a set
// total.
HRESULT qlTimeDispBox::Normalize()
{
    std::array<int64_t, FieldCount> values{};
    for (int i = 0; i < FieldCount; ++i)
        values[size_t(i)] = field(i);
    return writeCarried(values);
}

} // namespace ql::views
