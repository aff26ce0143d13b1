#pragma once
// qlTimeDispBox: a time typed or read as five fields (hours to microseconds), each a right-aligned
// box of up to 4 digits followed by its unit label. The control keeps no time of its own: every
// member reads or writes the five texts, totals through decimal arithmetic.
#include <array>
#include <cstdint>

#include "movieplaycontrol/views/timefields.h"

namespace ql::views {

class QLMPC_API qlTimeDispBox : public TimeFieldRow {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledProperty)
    Q_PROPERTY(int Hours READ Hours WRITE setHours)
    Q_PROPERTY(int Minutes READ Minutes WRITE setMinutes)
    Q_PROPERTY(int Seconds READ Seconds WRITE setSeconds)
    Q_PROPERTY(int Milliseconds READ Milliseconds WRITE setMilliseconds)
    Q_PROPERTY(int Microseconds READ Microseconds WRITE setMicroseconds)
    Q_PROPERTY(double TotalSeconds READ TotalSeconds WRITE setTotalSeconds)
    Q_PROPERTY(double TotalMilliSeconds READ TotalMilliSeconds WRITE setTotalMilliSeconds)
    Q_PROPERTY(double TotalMicroseconds READ TotalMicroseconds WRITE setTotalMicroseconds)

public:
    enum Field { HoursField, MinutesField, SecondsField, MillisecondsField, MicrosecondsField, FieldCount };

    explicit qlTimeDispBox(QWidget* parent = nullptr);

    bool Enabled() const { return isEnabled(); }
    // Acts only on a change: the control, then each box and label.
    void setEnabledProperty(bool enabled);

    int Hours() const { return field(HoursField); }
    int Minutes() const { return field(MinutesField); }
    int Seconds() const { return field(SecondsField); }
    int Milliseconds() const { return field(MillisecondsField); }
    int Microseconds() const { return field(MicrosecondsField); }
    // Clamped to 0..9999, no carry; the caret goes to the end.
    void setHours(int value) { putField(HoursField, value); }
    void setMinutes(int value) { putField(MinutesField, value); }
    void setSeconds(int value) { putField(SecondsField, value); }
    void setMilliseconds(int value) { putField(MillisecondsField, value); }
    void setMicroseconds(int value) { putField(MicrosecondsField, value); }

    double TotalSeconds() const;
    double TotalMilliSeconds() const;
    double TotalMicroseconds() const;
    // basic::kOverflow (fields unchanged) when a part leaves the 32-bit range.
    HRESULT setTotalSeconds(double seconds);
    HRESULT setTotalMilliSeconds(double milliseconds);
    HRESULT setTotalMicroseconds(double microseconds);
    // What TotalMilliSeconds reads after TotalMilliSeconds = milliseconds: whole microseconds, cut.
    // NaN when the box could not take the time.
    static double shownMilliSeconds(double milliseconds);

    // Carries overflowing fields into the next unit and rewrites all five.
    Q_INVOKABLE HRESULT Normalize();
    HRESULT normalizeFields() override { return Normalize(); }

protected:
    int stepLimit(int index) const override;

private:
    int field(int index) const { return fieldValue(index); }
    void putField(int index, int value);
    // values in field order; units per field below the hour, hours last.
    HRESULT writeCarried(std::array<int64_t, FieldCount> values);
    HRESULT setTotal(double value, int unitExponent);
    double total(int unitExponent) const;
};

} // namespace ql::views
