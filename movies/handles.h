#pragma once
// The library's handle tables. Registering hands the movie to the table, which calls Release when
// the handle was removed and the last user (an export running on another thread) let go of it.
// Thread-safe.
#include <cstdint>
#include <memory>
#include <utility>

#include "movies/movie.h"
#include "platform/base/exportguard.h"

// 0 for a null movie.
int32_t RegisterMovie2(IqlMovie2* movie);
std::shared_ptr<IqlMovie2> FindMovie2(int32_t handle);
std::shared_ptr<IqlMovie2> UnregisterMovie2(int32_t handle);
// Removes the handle and hands its movie to the caller, who owns it from then on; null for an
// unknown handle. Users still holding the movie must be done with it before the new owner ends it.
IqlMovie2* TakeMovie2(int32_t handle);

int32_t RegisterMovie(IqlMovie* movie);
std::shared_ptr<IqlMovie> FindMovie(int32_t handle);
std::shared_ptr<IqlMovie> UnregisterMovie(int32_t handle);

// Runs body and answers its result; an exception is reported as "<name> で例外が発生しました。"
// on the debug output and answers 0.
template <class F>
int32_t GuardedExport(const char* name, F&& body) noexcept;

void ReportExportException(const char* name) noexcept;

template <class F>
int32_t GuardedExport(const char* name, F&& body) noexcept
{
    return ql::guardExport(int32_t{0}, std::forward<F>(body), [name] { ReportExportException(name); });
}
