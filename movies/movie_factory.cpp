// Opening a movie by its file pattern, and the decorators of the version-2 chain.
#include <cstring>
#include <new>

#include "common/qlvideo_support.h"
#include "movies/avi_movie.h"
#include "movies/file_kinds.h"
#include "movies/metadata_reader.h"
#include "movies/movie_comment.h"
#include "movies/mv_movie.h"
#include "movies/path_limit.h"
#include "movies/qlmovies.h"
#include "platform/text/encoding.h"

namespace {

// The file kinds and their readers. A path matches at most one extension, so the order only
// says which kinds exist; a reader that fails to open is destroyed and the result is null.
struct MovieKind {
    const char* extension;
    IqlMovie2* (*open)(const char* path);
};

IqlMovie2* openGraph(const char* path, cAVIMovie2::SourceKind kind)
{
    auto* movie = new cAVIMovie2;
    if (movie->Open(path, kind))
        return movie;
    movie->Release();
    return nullptr;
}

IqlMovie2* openAVI(const char* path) { return openGraph(path, cAVIMovie2::SourceKind::AVI); }
IqlMovie2* openqlVideo(const char* path) { return openGraph(path, cAVIMovie2::SourceKind::qlVideo); }
IqlMovie2* openAndorTIFF(const char* path) { return openGraph(path, cAVIMovie2::SourceKind::AndorTIFF); }

IqlMovie2* openMV(const char* path)
{
    auto* movie = new cMVMovie;
    if (movie->Open(path))
        return movie;
    movie->Release();
    return nullptr;
}

constexpr MovieKind kMovieKinds[] = {
    {".avi", openAVI},
    {".mv", openMV},
    {".qlvideo", openqlVideo},
    {".tif", openAndorTIFF},
};

} // namespace

IqlMovie2* MovieFromFile2(const char* path)
{
    if (!path)
        return nullptr;
    const std::u16string wide = AnsiToWide(path);
    if (wide.empty() || wide.size() >= kMaxPathUnits)
        return nullptr;
    IqlMovie2* reader = nullptr;
    for (const MovieKind& kind : kMovieKinds)
        if (!reader && MatchesExtension(path, kind.extension))
            reader = kind.open(path);
    if (!reader)
        return nullptr;
    auto* metadata = new (std::nothrow) cMetadataReaderHelper2(wide, reader);
    if (!metadata) {
        reader->Release();
        return nullptr;
    }
    if (!metadata->Load()) {
        metadata->Release();
        return nullptr;
    }
    try {
        return new cMovieComment2(metadata);
    } catch (const std::bad_alloc&) {
        return metadata; // without comments, rather than no movie
    } catch (...) {
        metadata->Release();
        throw;
    }
}

IqlMovie* MovieFromFile(const char* path)
{
    if (!path)
        return nullptr;
    if (MatchesExtension(path, ".avi")) {
        auto* movie = new cAVIMovie2;
        if (movie->Open(path, cAVIMovie2::SourceKind::AVI))
            return movie;
        static_cast<IqlMovie2*>(movie)->Release();
    } else if (MatchesExtension(path, ".mv")) {
        auto* movie = new cMVMovie;
        if (movie->Open(path))
            return movie;
        static_cast<IqlMovie2*>(movie)->Release();
    }
    return nullptr;
}

HRESULT QLMCreateMovieFromFile2(const char16_t* path, IqlMovie2** movie)
{
    if (!movie)
        return E_POINTER;
    *movie = nullptr;
    const std::string ansi = path ? ql::utf16ToUtf8(path) : std::string();
    if (!PathFits(ansi))
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    IqlMovie2* opened = MovieFromFile2(ansi.c_str());
    if (!opened)
        return E_FAIL;
    *movie = opened;
    return S_OK;
}
