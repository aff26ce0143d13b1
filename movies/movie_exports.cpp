// The start/end exports and the version-1 and version-2 movie exports.
#include <climits>

#include "movies/handles.h"
#include "movies/qlmovies.h"
#include "platform/kernel/thread.h"

// qlmInitialize calls ql::enterApartment and qlmUninitialize calls ql::leaveApartment on the
// calling thread; each answers 1 when the call returns normally.
QL_EXPORT int32_t qlmInitialize()
{
    return GuardedExport("qlmInitialize", [] {
        ql::enterApartment();
        return 1;
    });
}

QL_EXPORT int32_t qlmUninitialize()
{
    return GuardedExport("qlmUninitialize", [] {
        ql::leaveApartment();
        return 1;
    });
}

// ---- Version 1

QL_EXPORT int32_t qlmMovieFromFile(const char* path)
{
    // Version-1 handles are made by RegisterMovie and found with FindMovie; version-2 handles use
    // RegisterMovie2 and FindMovie2, so each family's exports use only that family's register and
    // find calls.
    return GuardedExport("qlmMovieFromFile", [&] { return RegisterMovie(MovieFromFile(path)); });
}

QL_EXPORT int32_t qlmRelease(int32_t movie)
{
    // Answers 1 only when the handle was registered and is now removed.
    return GuardedExport("qlmRelease", [&] { return UnregisterMovie(movie) ? 1 : 0; });
}

QL_EXPORT int32_t qlmGetFrameCount(int32_t movie)
{
    return GuardedExport("qlmGetFrameCount", [&] {
        const auto m = FindMovie(movie);
        if (!m)
            return 0;
        const int64_t count = m->GetFrameCount();
        // Counts outside 0..99,999 are reported as 0, the same as an unknown handle: 150,000
        // frames answers 0.
        return count >= 0 && count <= 99'999 ? int32_t(count) : 0;
    });
}

QL_EXPORT int32_t qlmSeek(int32_t movie, int32_t frame)
{
    return GuardedExport("qlmSeek", [&] {
        const auto m = FindMovie(movie);
        return m && m->Seek(frame) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlmGetWidth(int32_t movie)
{
    return GuardedExport("qlmGetWidth", [&] {
        const auto m = FindMovie(movie);
        // An unknown handle answers 0, the same value the movie gives when it has no frame.
        return m ? m->GetWidth() : 0;
    });
}

QL_EXPORT int32_t qlmGetHeight(int32_t movie)
{
    return GuardedExport("qlmGetHeight", [&] {
        const auto m = FindMovie(movie);
        return m ? m->GetHeight() : 0;
    });
}

QL_EXPORT int32_t qlmGetDibPtr(int32_t movie, BITMAPINFOHEADER** header, BYTE** bits)
{
    return GuardedExport("qlmGetDibPtr", [&] {
        const auto m = FindMovie(movie);
        BITMAPINFOHEADER* h = nullptr;
        BYTE* b = nullptr;
        // Here the outputs are written only on success and stay untouched otherwise, unlike
        // qlmGetDibPtr2.
        if (!m || !header || !bits || !m->GetDibPtr(&h, &b))
            return 0;
        *header = h;
        *bits = b;
        return 1;
    });
}

QL_EXPORT int32_t qlmSaveAsDIB(int32_t movie, const char* path)
{
    return GuardedExport("qlmSaveAsDIB", [&] {
        const auto m = FindMovie(movie);
        return m && m->SaveAsDIB(path) ? 1 : 0;
    });
}

// ---- Version 2

QL_EXPORT int32_t qlmMovieFromFile2(const char* path)
{
    return GuardedExport("qlmMovieFromFile2", [&] { return RegisterMovie2(MovieFromFile2(path)); });
}

QL_EXPORT int32_t qlmRelease2(int32_t movie)
{
    return GuardedExport("qlmRelease2", [&] { return UnregisterMovie2(movie) ? 1 : 0; });
}

QL_EXPORT int32_t qlmGetStreamCount2(int32_t movie)
{
    return GuardedExport("qlmGetStreamCount2", [&] {
        const auto m = FindMovie2(movie);
        return m ? m->GetStreamCount() : 0;
    });
}

QL_EXPORT int32_t qlmGetFrameCount2(int32_t movie)
{
    return GuardedExport("qlmGetFrameCount2", [&] {
        const auto m = FindMovie2(movie);
        int64_t count = 0;
        if (!m || !m->GetFrameCount(&count) || count < 0)
            return 0;
        // Large counts are clamped rather than refused: 3,000,000,000 frames answers INT32_MAX,
        // while a negative count answers 0.
        return count > INT32_MAX ? INT32_MAX : int32_t(count);
    });
}

QL_EXPORT int32_t qlmSeek2(int32_t movie, int32_t frame)
{
    return GuardedExport("qlmSeek2", [&] {
        const auto m = FindMovie2(movie);
        return m && m->Seek(frame) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlmGetWidth2(int32_t movie, int32_t stream)
{
    return GuardedExport("qlmGetWidth2", [&] {
        const auto m = FindMovie2(movie);
        int width = 0;
        return m && m->GetWidth(stream, &width) ? width : 0;
    });
}

QL_EXPORT int32_t qlmGetHeight2(int32_t movie, int32_t stream)
{
    return GuardedExport("qlmGetHeight2", [&] {
        const auto m = FindMovie2(movie);
        int height = 0;
        // The height keeps its sign, negative when the first row in memory is the top.
        return m && m->GetHeight(stream, &height) ? height : 0;
    });
}

QL_EXPORT int32_t qlmGetDibPtr2(int32_t movie, int32_t stream, BITMAPINFOHEADER** header, BYTE** bits)
{
    return GuardedExport("qlmGetDibPtr2", [&] {
        // Both outputs are cleared first, so after any failure the caller sees null in each slot
        // it passed.
        if (header)
            *header = nullptr;
        if (bits)
            *bits = nullptr;
        if (!header || !bits)
            return 0;
        const auto m = FindMovie2(movie);
        BITMAPINFOHEADER* h = nullptr;
        BYTE* b = nullptr;
        // The pointers lead into the movie's buffer for the stream; a reader on another thread
        // uses them only between qlmLockBuffer2 and qlmUnlockBuffer2.
        if (!m || !m->GetDibPtr(stream, &h, &b))
            return 0;
        *header = h;
        *bits = b;
        return 1;
    });
}

QL_EXPORT int32_t qlmSaveAsDIB2(int32_t movie, int32_t stream, const char* path)
{
    return GuardedExport("qlmSaveAsDIB2", [&] {
        const auto m = FindMovie2(movie);
        return m && m->SaveAsDIB(stream, path) ? 1 : 0;
    });
}

QL_EXPORT int32_t qlmLockBuffer2(int32_t movie, int32_t stream)
{
    return GuardedExport("qlmLockBuffer2", [&] {
        const auto m = FindMovie2(movie);
        if (!m)
            return 0;
        // Answers 1 for any stream of a known movie, since LockBuffer does nothing for an unknown
        // stream; the lock is recursive, so each call needs its own qlmUnlockBuffer2 on the same
        // stream.
        m->LockBuffer(stream);
        return 1;
    });
}

QL_EXPORT int32_t qlmUnlockBuffer2(int32_t movie, int32_t stream)
{
    return GuardedExport("qlmUnlockBuffer2", [&] {
        const auto m = FindMovie2(movie);
        if (!m)
            return 0;
        // Leaves one level of the stream's recursive lock entered by qlmLockBuffer2.
        m->UnlockBuffer(stream);
        return 1;
    });
}
