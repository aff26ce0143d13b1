#pragma once
// qlTimeDisp: a time in seconds as display text ("01h02m03s456"), with as many units as the movie's
// length needs and as many fraction digits as its smallest step. All unit arithmetic is decimal, so
// 4.35 s shows s350 and never s349.
#include <cstdint>

#include "movieplaycontrol/model/export.h"
#include "platform/com/dispatch.h"
#include "platform/text/decimal.h"

namespace ql {

struct _qlTimeDisp : IDispatch {
    static constexpr IID iid{0x3f0d5a6e, 0x41b2, 0x4c8e, {0x9a, 0x51, 0x27, 0x6e, 0xc4, 0x18, 0x0b, 0x93}};
    QLMPC_API static const DispTable& dispatchTable();

    // E_INVALIDARG for a minimum of 0 or less; nothing is stored then.
    virtual HRESULT Initialize(double minimumSeconds, double maximumSeconds) = 0;
    virtual HRESULT get_Seconds(double* out) = 0;
    // E_INVALIDARG for a negative or NaN time, which is not stored.
    virtual HRESULT put_Seconds(double seconds) = 0;
    // basic::kOverflow when the hour count leaves the 32-bit range.
    virtual HRESULT ToString(BSTR* out) = 0;
};

constexpr CLSID CLSID_qlTimeDisp{0x8d3c6f21, 0x5e7a, 0x4b09, {0xb4, 0x2d, 0x91, 0x0f, 0x6a, 0xc3, 0x57, 0xe8}};
constexpr const char* kQlTimeDispProgId = "QL_MoviePlayCtrl.qlTimeDisp";

namespace views {

// The text engine on its own, for the player and the tests.
class QLMPC_API TimeText {
public:
    // false (nothing stored) for a minimum of 0 or less or NaN.
    bool initialize(double minimumSeconds, double maximumSeconds);
    // false (nothing stored) for a negative, NaN or out-of-range time.
    bool setSeconds(double seconds);
    double seconds() const { return m_seconds.toDouble(); }
    int fractionDigits() const { return m_digits; }
    // false when the hours overflow 32 bits.
    bool format(std::string* out) const;

private:
    Decimal m_maximum = Decimal::fromInt(3600);
    int m_digits = 3;
    Decimal m_seconds;
};

QLMPC_API HRESULT createTimeDispObject(IUnknown* outer, REFIID iid, void** out);

} // namespace views
} // namespace ql
