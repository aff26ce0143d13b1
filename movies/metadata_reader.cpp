/*
 * Decorates a movie with the figures of its file: each IqlMovie2 call goes to the wrapped movie
 * when there is one, and Load fills duration, time code, radix and interval once from GetAVIInfo
 * and TimecodeInfoOf. The width, height and frame-count queries of the metadata face are answered
 * by the wrapped movie at call time, not from the file. Detach clears the wrapped pointer, after
 * which the forwarding calls answer false, 0 or nothing.
 */
#include "movies/metadata_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "movies/info_exports.h"
#include "movies/info_loader.h"
#include "movies/qlmovies.h"
#include "platform/text/encoding.h"

namespace {

// At most units - 1 units of text and a terminator.
void copyText(char16_t* buffer, size_t units, const std::u16string& text)
{
    if (!buffer)
        return;
    // Cutting at units - 1 leaves room for the terminator: with kTimecodeUnits (64) at most 63
    // units and a 0 are written.
    const std::u16string cut = ql::truncateUtf16ToUnits(text, units - 1);
    std::copy(cut.begin(), cut.end(), buffer);
    buffer[cut.size()] = 0;
}

} // namespace

cMetadataReaderHelper2::cMetadataReaderHelper2(const std::u16string& path, IqlMovie2* inner)
    : m_inner(inner), m_path(path)
{
}

cMetadataReaderHelper2::~cMetadataReaderHelper2()
{
    if (m_inner)
        m_inner->Release();
}

bool cMetadataReaderHelper2::Load()
{
    if (!m_inner)
        return false;
    const std::string path = ql::utf16ToUtf8(m_path);
    // The information is loaded once; the time-code part derives from it.
    double seconds = 0, frames = 0;
    char text[64] = {};
    // An unreadable file is no error for the decorator: it answers true and its figures stay 0 or
    // empty.
    if (!GetAVIInfo(path.c_str(), &seconds, &frames, nullptr, nullptr, text))
        return true;
    int64_t duration = 0;
    // Seconds go back to 100-ns units through the same range check the loaders use; out of range,
    // the duration stays 0.
    if (SecondsTo100ns(seconds, duration))
        m_duration = duration;
    int32_t radix = 0, interval = 0;
    // The time code is kept only together with a radix and interval, so the three are either all
    // set or all left at their defaults.
    if (TimecodeInfoOf(path.c_str(), seconds, frames, &radix, &interval)) {
        m_radix = radix;
        m_interval = interval;
        m_timecode = ql::truncateUtf16ToUnits(ql::utf8ToUtf16(text), kTimecodeUnits);
    }
    return true;
}

void cMetadataReaderHelper2::Release() { delete this; }

int cMetadataReaderHelper2::GetStreamCount() { return m_inner ? m_inner->GetStreamCount() : 0; }

bool cMetadataReaderHelper2::Seek(int64_t frame) { return m_inner && m_inner->Seek(frame); }

bool cMetadataReaderHelper2::GetFrameCount(int64_t* count) { return m_inner && m_inner->GetFrameCount(count); }

bool cMetadataReaderHelper2::GetWidth(int stream, int* width) { return m_inner && m_inner->GetWidth(stream, width); }

bool cMetadataReaderHelper2::GetHeight(int stream, int* height) { return m_inner && m_inner->GetHeight(stream, height); }

bool cMetadataReaderHelper2::GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits)
{
    return m_inner && m_inner->GetDibPtr(stream, header, bits);
}

bool cMetadataReaderHelper2::SaveAsDIB(int stream, const char* path) { return m_inner && m_inner->SaveAsDIB(stream, path); }

void cMetadataReaderHelper2::LockBuffer(int stream)
{
    if (m_inner)
        m_inner->LockBuffer(stream);
}

void cMetadataReaderHelper2::UnlockBuffer(int stream)
{
    if (m_inner)
        m_inner->UnlockBuffer(stream);
}

void cMetadataReaderHelper2::AddMovieFiles(ql::FileKeys& keys) { ::AddMovieFiles(m_inner, keys); }

// std::exchange nulls m_inner, so the destructor no longer releases the movie and a second Detach
// returns null.
IqlMovie2* cMetadataReaderHelper2::Detach() { return std::exchange(m_inner, nullptr); }

void cMetadataReaderHelper2::GetFilename(char16_t* buffer) { copyText(buffer, kFilenameUnits, m_path); }

int64_t cMetadataReaderHelper2::GetFrameCount()
{
    int64_t count = 0;
    // Answers 0 both for a detached decorator and for a movie that cannot tell its count.
    return GetFrameCount(&count) ? count : 0;
}

void cMetadataReaderHelper2::GetTimecode(char16_t* buffer) { copyText(buffer, kTimecodeUnits, m_timecode); }

int cMetadataReaderHelper2::GetWidth(int stream)
{
    int width = 0;
    return GetWidth(stream, &width) ? width : 0;
}

int cMetadataReaderHelper2::GetHeight(int stream)
{
    int height = 0;
    return GetHeight(stream, &height) ? height : 0;
}

// Every value answers the null GUID.
GUID cMetadataReaderHelper2::GetGuid(int) { return GUID_NULL; }
