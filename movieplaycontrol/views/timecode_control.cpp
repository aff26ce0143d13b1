/*
 * Splits a time code's picture number into hours, minutes, seconds and frames fields, and rebuilds
 * the number from those fields. m_timeCode is the control's own copy of the last time code set,
 * and its radix governs both directions. Fields are read through fieldValue and written through
 * box. getTimeCode and Normalize both pass through pictureFromFields, which rejects any result
 * beyond 32 bits before anything is written. setTimeCode copies in first and then shows the copied
 * picture number.
 */
#include "movieplaycontrol/views/timecode_control.h"

#include <QLineEdit>

#include <string>

#include "platform/base/intmath.h"
#include "platform/com/basic.h"
#include "platform/com/comerror.h"

namespace ql::views {

namespace {

// Zero-pads to at least width digits, so 5 at width 2 gives "05"; a wider value is kept whole.
QString padded(int64_t value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// n = ((h x 60 + m) x 60 + s) x r + f in checked 32-bit steps.
bool checkedPicture(int32_t h, int32_t m, int32_t s, int32_t f, int32_t r, int32_t* out)
{
    // Example: 1:02:03 frame 4 at radix 30 is (3600 + 120 + 3) × 30 + 4 = 111694. The chain stops
    // at the first overflow.
    int32_t hs = 0, ms = 0, secs = 0, frames = 0;
    return !__builtin_mul_overflow(h, 3600, &hs) && !__builtin_mul_overflow(m, 60, &ms) &&
           !__builtin_add_overflow(hs, ms, &secs) && !__builtin_add_overflow(secs, s, &secs) &&
           !__builtin_mul_overflow(secs, r, &frames) && !__builtin_add_overflow(frames, f, out);
}

} // namespace

qlTimeCodeControl::qlTimeCodeControl(QWidget* parent)
    : TimeFieldRow(parent, FieldCount, {":", "：", "："}), m_timeCode(newTimeCode())
{
    const char* initial[] = {"00", "00", "00", "0000000"};
    for (int i = 0; i < FieldCount; ++i) {
        // Hours take up to three digits, matching the step limit of 999, and frames take up to
        // seven.
        box(i)->setMaxLength(i == FramesField ? 7 : 3);
        box(i)->setText(QString::fromLatin1(initial[i]));
        if (i != FramesField)
            box(i)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    setColonMovesOn(true);
    setItems({{true, 0, 320}, {false, 0, 90}, {true, 1, 320}, {false, 1, 180}, {true, 2, 320}, {false, 2, 180},
              {true, 3, 640}});
}

int qlTimeCodeControl::radix() const
{
    int32_t r = 1;
    // Falls back to 1 when there is no time code, the call fails or the radix is below 1, so
    // showPicture never divides by zero.
    if (!m_timeCode || FAILED(m_timeCode->get_RadixOfFrame(&r)) || r < 1)
        r = 1;
    return r;
}

int qlTimeCodeControl::stepLimit(int index) const
{
    switch (index) {
    case HoursField: return 999;
    // The highest frame within one second, for example 29 at radix 30.
    case FramesField: return radix() - 1;
    default: return 59;
    }
}

HRESULT qlTimeCodeControl::pictureFromFields(int32_t* out) const
{
    return checkedPicture(fieldValue(HoursField), fieldValue(MinutesField), fieldValue(SecondsField),
                          fieldValue(FramesField), radix(), out)
               ? S_OK
               : basic::kOverflow;
}

HRESULT qlTimeCodeControl::getTimeCode(_qlTimeCode** out) const
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    int32_t picture = 0;
    HRESULT hr = pictureFromFields(&picture);
    if (FAILED(hr))
        return hr;
    // The new object gets notation and radix through CopyTo, and then its picture number is
    // replaced by the fields' value.
    ComPtr<_qlTimeCode> copy = newTimeCode();
    if (!copy)
        return E_OUTOFMEMORY;
    _qlTimeCode* target = copy.get();
    if (FAILED(hr = m_timeCode->CopyTo(&target)) || FAILED(hr = copy->put_PictureNumber(picture)))
        return hr;
    *out = copy.detach();
    return S_OK;
}

ComPtr<_qlTimeCode> qlTimeCodeControl::TimeCode() const
{
    ComPtr<_qlTimeCode> tc;
    // Any failure, overflow included, yields a null pointer because getTimeCode clears out first.
    getTimeCode(tc.put());
    return tc;
}

HRESULT qlTimeCodeControl::setTimeCode(_qlTimeCode* timeCode)
{
    if (!timeCode)
        return basic::kObjectNotSet;
    _qlTimeCode* target = m_timeCode.get();
    // Copies into the existing internal object rather than replacing it, so m_timeCode stays the
    // same object.
    HRESULT hr = timeCode->CopyTo(&target);
    if (FAILED(hr))
        return hr;
    int32_t picture = 0;
    if (FAILED(hr = m_timeCode->get_PictureNumber(&picture)))
        return hr;
    showPicture(picture);
    return S_OK;
}

HRESULT qlTimeCodeControl::Normalize()
{
    int32_t picture = 0;
    HRESULT hr = pictureFromFields(&picture);
    if (FAILED(hr))
        return hr;
    // The fields are redrawn from the computed number even though this call's result is not
    // checked.
    m_timeCode->put_PictureNumber(picture);
    // From the computed value: the time code itself keeps no negative number.
    showPicture(picture);
    return S_OK;
}

void qlTimeCodeControl::showPicture(int64_t picture)
{
    const int r = radix();
    // For 111694 at radix 30, this gives 3723 seconds, shown as 01, 02, 03 and frame 04. The frame
    // width is the digit count of radix - 1, so radix 30 gives 2 digits and radix 1 gives 1.
    const int64_t totalSeconds = floorDiv(picture, r);
    const int frameDigits = int(std::to_string(r - 1).size());
    box(HoursField)->setText(padded(floorDiv(totalSeconds, 3600), 2));
    box(MinutesField)->setText(padded(floorDiv(totalSeconds, 60) % 60, 2));
    box(SecondsField)->setText(padded(totalSeconds % 60, 2));
    box(FramesField)->setText(padded(picture % r, frameDigits));
}

} // namespace ql::views
