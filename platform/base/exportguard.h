#pragma once
// Runs the body of a plain export so that nothing thrown crosses the C boundary: a caller in
// another language cannot catch a C++ exception, and one leaving an export ends the process.
// Each export answers its own failure value, as its contract gives it:
//
//   QL_EXPORT int32_t fooCreate(const char* path)
//   {
//       return ql::guardExport(int32_t{0}, [&] { return createFoo(path); });
//   }
#include <new>
#include <type_traits>
#include <utility>

#include "platform/base/hresult.h"

namespace ql {

// The body's answer, or `failed` when it throws anything; then onFailure() runs first (to report
// the failure, say) and must not throw.
template <class R, class Body, class OnFailure>
R guardExport(R failed, Body&& body, OnFailure&& onFailure) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        std::forward<OnFailure>(onFailure)();
        return failed;
    }
}

template <class R, class Body>
R guardExport(R failed, Body&& body) noexcept
{
    return guardExport(failed, std::forward<Body>(body), [] {});
}

// For HRESULT exports: E_OUTOFMEMORY when an allocation fails, E_FAIL for anything else.
template <class Body>
HRESULT guardExportHr(Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// For exports without a result: a failure leaves the call without effect beyond what it had done.
template <class Body>
void guardExportVoid(Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

} // namespace ql
