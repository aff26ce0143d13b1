#pragma once
// qlTimeCodeControl: a time code typed as hours : minutes : seconds : frames. It keeps its own copy
// of the time code handed in (notation and radix), shows its picture number split by the radix and
// builds a new time code from the four fields on request.
#include "apputilities/qltimecode.h"
#include "movieplaycontrol/views/timefields.h"

namespace ql::views {

class QLMPC_API qlTimeCodeControl : public TimeFieldRow {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ isEnabled WRITE setEnabledProperty)
    // By name: reading gives a new time code (none when the fields overflow), writing copies one in.
    Q_PROPERTY(ql::ComPtr<ql::_qlTimeCode> TimeCode READ TimeCode WRITE setTimeCodeProperty)

public:
    enum Field { HoursField, MinutesField, SecondsField, FramesField, FieldCount };

    explicit qlTimeCodeControl(QWidget* parent = nullptr);

    // Every box and label, then the control.
    void setEnabledProperty(bool enabled) { setAllEnabled(enabled); }

    // A new time code with the internal one's notation and radix and the fields' picture number
    // (frames beyond the radix count on). basic::kOverflow beyond 32 bits.
    HRESULT getTimeCode(_qlTimeCode** out) const;
    // Copies timeCode into the internal one and shows it; kObjectNotSet for null.
    HRESULT setTimeCode(_qlTimeCode* timeCode);
    ComPtr<_qlTimeCode> TimeCode() const;
    void setTimeCodeProperty(const ComPtr<_qlTimeCode>& timeCode) { setTimeCode(timeCode.get()); }

    // Carries the fields through the picture number; basic::kOverflow (fields as typed) beyond 32 bits.
    Q_INVOKABLE HRESULT Normalize();
    HRESULT normalizeFields() override { return Normalize(); }

protected:
    int stepLimit(int index) const override;

private:
    int radix() const;
    HRESULT pictureFromFields(int32_t* out) const;
    void showPicture(int64_t picture);

    ComPtr<_qlTimeCode> m_timeCode;
};

} // namespace ql::views

Q_DECLARE_METATYPE(ql::ComPtr<ql::_qlTimeCode>)
