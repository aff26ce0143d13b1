/*
 * Two process-wide handle tables map 32-bit handles to movies whose deleters call Release.
 * TakeMovie2 pulls a movie out of its table and turns off that release, handing ownership back to
 * the caller.
 */
#include "movies/handles.h"

#include <string>

#include "movies/qlmovies.h"
#include "platform/base/diagnostics.h"
#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"

namespace {

ql::HandleTable<IqlMovie2>& movies2()
{
    static ql::NeverDestroyed<ql::HandleTable<IqlMovie2>> table;
    return *table;
}

ql::HandleTable<IqlMovie>& movies1()
{
    static ql::NeverDestroyed<ql::HandleTable<IqlMovie>> table;
    return *table;
}

} // namespace

namespace {

// Named so that TakeMovie2 can find it and stop the release.
struct MovieReleaser {
    // The flag lives in the control block's deleter, so one change covers every copy of the
    // shared_ptr.
    bool owned = true;
    void operator()(IqlMovie2* movie) const
    {
        if (owned)
            movie->Release();
    }
};

} // namespace

int32_t RegisterMovie2(IqlMovie2* movie)
{
    if (!movie)
        return 0;
    return movies2().add(std::shared_ptr<IqlMovie2>(movie, MovieReleaser{}));
}

IqlMovie2* TakeMovie2(int32_t handle)
{
    const std::shared_ptr<IqlMovie2> movie = UnregisterMovie2(handle);
    if (!movie)
        return nullptr;
    // Only a MovieReleaser deleter can be found here. Clearing its flag stops Release when the
    // last shared owner lets go.
    if (auto* releaser = std::get_deleter<MovieReleaser>(movie))
        releaser->owned = false;
    return movie.get();
}

std::shared_ptr<IqlMovie2> FindMovie2(int32_t handle) { return handle ? movies2().find(handle) : nullptr; }

std::shared_ptr<IqlMovie2> UnregisterMovie2(int32_t handle) { return handle ? movies2().remove(handle) : nullptr; }

int32_t RegisterMovie(IqlMovie* movie)
{
    if (!movie)
        return 0;
    // Version-1 movies use an unnamed deleter, so they cannot be taken back this way.
    return movies1().add(std::shared_ptr<IqlMovie>(movie, [](IqlMovie* m) { m->Release(); }));
}

std::shared_ptr<IqlMovie> FindMovie(int32_t handle) { return handle ? movies1().find(handle) : nullptr; }

std::shared_ptr<IqlMovie> UnregisterMovie(int32_t handle) { return handle ? movies1().remove(handle) : nullptr; }

void ReportExportException(const char* name) noexcept
{
    // Building the message may throw, and the catch keeps this noexcept function from terminating.
    try {
        ql::outputDebugString(std::string(name) + " で例外が発生しました。");
    } catch (...) {
    }
}

// Same lookup as FindMovie2.
std::shared_ptr<IqlMovie2> MovieFromHandle2(int32_t movie) { return FindMovie2(movie); }
