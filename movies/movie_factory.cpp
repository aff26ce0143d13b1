// Opening a movie by its file pattern, and the decorators of the version-2 chain.
#include <cstring>
#include <memory>
#include <new>

#include "common/qlvideo_support.h"
#include "movies/avi_movie.h"
#include "movies/file_kinds.h"
#include "movies/metadata_reader.h"
#include "movies/movie_comment.h"
#include "movies/mv_movie.h"
#include "movies/path_limit.h"
#include "movies/qlmovies.h"
#include "platform/base/exportguard.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"

namespace {

// The file kinds and their readers. A path matches at most one extension, so the order only
// says which kinds exist; a reader that fails to open is destroyed and the result is null.
struct MovieKind {
    const char* extension;
    IqlMovie2* (*open)(const char* path);
};

// A reader that a failure or an exception leaves with the factory is released.
struct ReleaseMovie {
    void operator()(IqlMovie2* movie) const { movie->Release(); }
};

IqlMovie2* openGraph(const char* path, cAVIMovie2::SourceKind kind)
{
    std::unique_ptr<cAVIMovie2> movie(new cAVIMovie2);
    return movie->Open(path, kind) ? movie.release() : nullptr;
}

IqlMovie2* openAVI(const char* path) { return openGraph(path, cAVIMovie2::SourceKind::AVI); }
IqlMovie2* openqlVideo(const char* path) { return openGraph(path, cAVIMovie2::SourceKind::qlVideo); }
IqlMovie2* openAndorTIFF(const char* path) { return openGraph(path, cAVIMovie2::SourceKind::AndorTIFF); }

IqlMovie2* openMV(const char* path)
{
    std::unique_ptr<cMVMovie> movie(new cMVMovie);
    return movie->Open(path) ? movie.release() : nullptr;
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
    std::unique_ptr<IqlMovie2, ReleaseMovie> reader;
    for (const MovieKind& kind : kMovieKinds)
        if (!reader && MatchesExtension(path, kind.extension))
            reader.reset(kind.open(path));
    if (!reader)
        return nullptr;
    std::unique_ptr<cMetadataReaderHelper2> metadata(new (std::nothrow) cMetadataReaderHelper2(wide, reader.get()));
    if (!metadata)
        return nullptr;
    reader.release(); // the decorator's now
    if (!metadata->Load())
        return nullptr;
    // Made over the metadata decorator, which stays ours until the comment decorator exists.
    cMovieComment2* comments = nullptr;
    try {
        comments = new cMovieComment2(metadata.get());
    } catch (const std::bad_alloc&) {
        return metadata.release(); // without comments, rather than no movie
    }
    metadata.release();
    return comments;
}

IqlMovie* MovieFromFile(const char* path)
{
    if (!path)
        return nullptr;
    // The reader's version-1 face; it is destroyed through its own class.
    if (MatchesExtension(path, ".avi")) {
        std::unique_ptr<cAVIMovie2> movie(new cAVIMovie2);
        if (movie->Open(path, cAVIMovie2::SourceKind::AVI))
            return movie.release();
    } else if (MatchesExtension(path, ".mv")) {
        std::unique_ptr<cMVMovie> movie(new cMVMovie);
        if (movie->Open(path))
            return movie.release();
    }
    return nullptr;
}

HRESULT QLMCreateMovieFromFile2(const char16_t* path, IqlMovie2** movie)
{
    if (!movie)
        return E_POINTER;
    *movie = nullptr;
    return ql::guardExport(E_FAIL, [&]() -> HRESULT {
        const std::string ansi = path ? ql::utf16ToUtf8(path) : std::string();
        if (!PathFits(ansi))
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        IqlMovie2* opened = MovieFromFile2(ansi.c_str());
        if (!opened)
            return E_FAIL;
        *movie = opened;
        return S_OK;
    });
}

void AddMovieFiles(IqlMovie2* movie, ql::FileKeys& keys)
{
    if (auto* files = dynamic_cast<iMovieFiles*>(movie))
        files->AddMovieFiles(keys);
}

bool MovieReadsFile(IqlMovie2* movie, const std::string& path)
{
    // Most targets are new files: one look answers them without listing the movie's files.
    if (!movie || !ql::fileIdentity(path))
        return false;
    ql::FileKeys keys;
    AddMovieFiles(movie, keys);
    return keys.holds(path);
}
