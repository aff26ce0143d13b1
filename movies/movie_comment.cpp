/*
 * Wraps a movie with its per-frame comments, play range and deinterlace flag, kept in a
 * cMovieCommentData that the constructor fills from the comment file found through the movie's
 * path. Movie calls are forwarded to the wrapped movie, and metadata queries too when it also
 * offers iMovieMetadataReader2, with fixed answers otherwise. The comments share one search
 * cursor: FindNextComment advances it, RemoveComment steps it off an erased entry, and a
 * successful SaveComments parks it at the end. The path comes from the wrapped metadata, so
 * without that face nothing is loaded or saved.
 */
#include "movies/movie_comment.h"

#include <cstring>

#include "movies/qlmovies.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"

cMovieComment2::cMovieComment2(IqlMovie2* inner)
    : m_inner(inner), m_innerMetadata(dynamic_cast<iMovieMetadataReader2*>(inner))
{
    // Both pointers are set before the body runs, so this reaches the wrapped movie; a count of 0
    // gives the empty range 0..-1.
    const int64_t count = GetFrameCount();
    m_data.playStart = 0;
    m_data.playEnd = count - 1;
    const std::string path = moviePath();
    if (!path.empty() && LoadCommentFile(path, m_data)) {
        // A loaded range is clamped into 0..count-1: with 100 frames, a stored -5..150 becomes
        // 0..99.
        if (m_data.playStart < 0)
            m_data.playStart = 0;
        if (m_data.playEnd >= count)
            m_data.playEnd = count - 1;
        // A range that no longer fits the movie (edited file, shortened movie) means all of it.
        if (m_data.playEnd < 0 || m_data.playStart > m_data.playEnd) {
            // With 100 frames a stored 120..150 clamps to 120..99, which is reset here to 0..99.
            m_data.playStart = 0;
            m_data.playEnd = count - 1;
        }
    }
    // What this viewer shows at the start: its own changes are told from another writer's by it.
    RememberCommentBase(m_data);
    // Only the text from the last dot is compared, ignoring ASCII case, so "a.QLVIDEO" matches and
    // "a.qlvideo.bak" does not; the base was remembered before the trigger comment is added.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && ql::equalsIgnoringAsciiCase(std::string_view(path).substr(dot), ".qlvideo")) {
        const int64_t trigger = QlVideoTriggerFrame(path);
        // A negative trigger frame means none; an existing comment on the trigger frame is kept,
        // not replaced.
        if (trigger >= 0 && !m_data.comments.count(trigger))
            m_data.comments.emplace(trigger, kTriggerComment);
    }
    // The cursor is set after the last insertion, so the first search starts at the lowest
    // commented frame.
    m_data.cursor = m_data.comments.cbegin();
}

cMovieComment2::~cMovieComment2()
{
    if (m_inner)
        m_inner->Release();
}

std::string cMovieComment2::moviePath()
{
    // The zeroed buffer yields an empty path when no metadata face writes into it.
    char16_t buffer[kFilenameUnits] = {};
    GetFilename(buffer);
    return ql::utf16ToUtf8(buffer);
}

void cMovieComment2::Release() { delete this; }
int cMovieComment2::GetStreamCount() { return m_inner ? m_inner->GetStreamCount() : 0; }
bool cMovieComment2::Seek(int64_t frame) { return m_inner && m_inner->Seek(frame); }
bool cMovieComment2::GetFrameCount(int64_t* count) { return m_inner && m_inner->GetFrameCount(count); }
bool cMovieComment2::GetWidth(int stream, int* width) { return m_inner && m_inner->GetWidth(stream, width); }
bool cMovieComment2::GetHeight(int stream, int* height) { return m_inner && m_inner->GetHeight(stream, height); }

bool cMovieComment2::GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits)
{
    return m_inner && m_inner->GetDibPtr(stream, header, bits);
}

// The control library saves frames through the outermost handle it holds, so this forwards.
bool cMovieComment2::SaveAsDIB(int stream, const char* path) { return m_inner && m_inner->SaveAsDIB(stream, path); }

void cMovieComment2::LockBuffer(int stream)
{
    if (m_inner)
        m_inner->LockBuffer(stream);
}

void cMovieComment2::UnlockBuffer(int stream)
{
    if (m_inner)
        m_inner->UnlockBuffer(stream);
}

void cMovieComment2::AddMovieFiles(ql::FileKeys& keys) { ::AddMovieFiles(m_inner, keys); }

IqlMovie2* cMovieComment2::Detach()
{
    if (!m_inner)
        return nullptr;
    // The file is written before the movie is handed back, and the result is not reported;
    // m_innerMetadata points into the same object, so it is cleared with m_inner.
    SaveComments();
    IqlMovie2* inner = m_inner;
    m_inner = nullptr;
    m_innerMetadata = nullptr;
    return inner;
}

void cMovieComment2::GetFilename(char16_t* buffer)
{
    if (!buffer)
        return;
    if (m_innerMetadata)
        m_innerMetadata->GetFilename(buffer);
    else
        buffer[0] = 0;
}

int64_t cMovieComment2::GetDuration() { return m_innerMetadata ? m_innerMetadata->GetDuration() : 0; }

int64_t cMovieComment2::GetFrameCount()
{
    if (m_innerMetadata)
        return m_innerMetadata->GetFrameCount();
    int64_t count = 0;
    // Without the metadata face the count comes from the IqlMovie2 query.
    return m_inner && m_inner->GetFrameCount(&count) ? count : 0;
}

void cMovieComment2::GetTimecode(char16_t* buffer)
{
    if (!buffer)
        return;
    if (m_innerMetadata)
        m_innerMetadata->GetTimecode(buffer);
    else
        buffer[0] = 0;
}

// Without the metadata face, radix 30 and interval 1 are answered.
int cMovieComment2::GetTimecodeRadix() { return m_innerMetadata ? m_innerMetadata->GetTimecodeRadix() : 30; }
int cMovieComment2::GetTimecodeInterval() { return m_innerMetadata ? m_innerMetadata->GetTimecodeInterval() : 1; }

int cMovieComment2::GetWidth(int stream)
{
    if (m_innerMetadata)
        return m_innerMetadata->GetWidth(stream);
    int width = 0;
    return m_inner && m_inner->GetWidth(stream, &width) ? width : 0;
}

int cMovieComment2::GetHeight(int stream)
{
    if (m_innerMetadata)
        return m_innerMetadata->GetHeight(stream);
    int height = 0;
    return m_inner && m_inner->GetHeight(stream, &height) ? height : 0;
}

GUID cMovieComment2::GetGuid(int value) { return m_innerMetadata ? m_innerMetadata->GetGuid(value) : GUID{}; }

bool cMovieComment2::GetComment(int64_t frame, char* buffer, int32_t size)
{
    const auto it = m_data.comments.find(frame);
    if (it == m_data.comments.end() || size < 1 || !buffer)
        return false;
    // size - 1 leaves room for the NUL: with size 5 and the comment "abcdef", "abcd" is copied and
    // the answer is false because 4 bytes differ from 6.
    const std::string fitted = ql::truncateUtf8ToBytes(it->second, size_t(size) - 1);
    std::memcpy(buffer, fitted.data(), fitted.size());
    buffer[fitted.size()] = 0;
    return fitted.size() == it->second.size();
}

void cMovieComment2::SetComment(int64_t frame, const char* text)
{
    if (!text) {
        RemoveComment(frame);
        return;
    }
    // An empty text is stored as a comment; only a null text removes one.
    m_data.comments[frame] = text;
}

int32_t cMovieComment2::RemoveComment(int64_t frame)
{
    const auto it = m_data.comments.find(frame);
    if (it == m_data.comments.end())
        return 0;
    // Stepping the cursor off the entry before erasing it lets a running search go on with the
    // next frame instead of holding an erased position.
    if (m_data.cursor == it)
        ++m_data.cursor;
    m_data.comments.erase(it);
    return 1;
}

int64_t cMovieComment2::FindNextComment(const char* text)
{
    const std::string_view wanted = text ? text : "";
    while (m_data.cursor != m_data.comments.cend()) {
        // The cursor passes each entry it reads, so repeated calls walk forward: with comments on
        // frames 3 ("a b") and 7 ("b"), searching "b" answers 3, then 7, then -1.
        const auto& [frame, comment] = *m_data.cursor++;
        // -1 is the end marker, so comments on negative frames are kept but never found.
        if (frame < 0)
            continue;
        if (wanted.empty() || comment.find(wanted) != std::string::npos)
            return frame;
    }
    return -1;
}

HRESULT cMovieComment2::SaveComments()
{
    const std::string path = moviePath();
    // A detached decorator or a movie without the metadata face has no path, so nothing is
    // written.
    if (path.empty())
        return E_UNEXPECTED;
    const HRESULT hr = SaveCommentFile(path, m_data);
    // Writing walks the comments with the search cursor: a search goes on only after a reset.
    if (SUCCEEDED(hr))
        m_data.cursor = m_data.comments.cend();
    return hr;
}
