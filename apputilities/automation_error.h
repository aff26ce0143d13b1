#pragma once
// Internal: how members of the automation classes fail. Inside a member, a failure that Basic
// would raise (overflow, division by zero, a file-system error) is thrown as AutomationError and
// turned into the member's HRESULT by guarded() at the interface boundary, so nothing throws
// across an interface and work already done stays done.
#include <cmath>
#include <cstdint>
#include <new>

#include "platform/base/hresult.h"
#include "platform/com/basic.h"

namespace ql::apputil {

struct AutomationError {
    HRESULT hr;
};

[[noreturn]] inline void raise(HRESULT hr)
{
    throw AutomationError{hr};
}

inline void check(HRESULT hr)
{
    if (FAILED(hr))
        raise(hr);
}

// 32-bit integer arithmetic as Basic's Long: an overflow is an error, never a wrap.
inline int32_t add32(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_add_overflow(a, b, &r))
        raise(basic::kOverflow);
    return r;
}
inline int32_t sub32(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_sub_overflow(a, b, &r))
        raise(basic::kOverflow);
    return r;
}
inline int32_t mul32(int32_t a, int32_t b)
{
    int32_t r;
    if (__builtin_mul_overflow(a, b, &r))
        raise(basic::kOverflow);
    return r;
}

// Real division as Basic's '/': a zero divisor and a result beyond a double are errors.
inline double divide(double a, double b)
{
    if (b == 0)
        raise(basic::kDivisionByZero);
    double r = a / b;
    if (!std::isfinite(r))
        raise(basic::kOverflow);
    return r;
}

// CLng: nearest, ties to even.
inline int32_t roundToInt32(double v)
{
    int32_t r = 0;
    check(basic::clng(v, &r));
    return r;
}

// Runs body and answers its failure as an HRESULT (S_OK when it returned).
template <class Body>
HRESULT guarded(Body&& body) noexcept
{
    try {
        body();
        return S_OK;
    } catch (const AutomationError& e) {
        return e.hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace ql::apputil
