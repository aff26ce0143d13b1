#include "movies/info_loader.h"

#include <cmath>
#include <cstring>

#include "common/qlvideo_reader.h"
#include "movies/andor_tiff_info_loader.h"
#include "movies/avi_info_loader.h"
#include "movies/file_kinds.h"
#include "movies/mv_header_file.h"
#include "platform/text/encoding.h"

void cInfoLoader::SetTimeCode(std::string_view utf8)
{
    const std::string cut = ql::truncateUtf8ToBytes(utf8, kTimeCodeBytes - 1);
    std::memset(m_timeCode, 0, sizeof m_timeCode);
    std::memcpy(m_timeCode, cut.data(), cut.size());
}

bool SecondsTo100ns(double seconds, int64_t& out)
{
    const double units = std::trunc(seconds * 1e7);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(units) || units < 0 || units >= 9223372036854775808.0)
        return false;
    out = int64_t(units);
    return true;
}

bool cqlVideoInfoLoader::Load()
{
    const std::u16string path = AnsiToWide(m_fileName);
    if (path.empty())
        return false;
    cqlVideoFileReader1 reader(path);
    // The header is all it needs; frame 0 may be gigabytes.
    if (!reader.OpenHeaders())
        return false;
    const qlVideoFileHeader1& header = reader.Header();
    if (reader.Tracks().empty())
        return false;
    // The movie shows the first track as a bitmap: a size no bitmap has does not open there and
    // is no answer here.
    const qlVideoTrackRecord1& track = reader.Tracks().front();
    constexpr int32_t kMaxSide = 32768;
    if (track.width <= 0 || track.width > kMaxSide || track.height == 0 ||
        track.height < -kMaxSide || track.height > kMaxSide)
        return false;
    m_frameCount = header.frameCount;
    // The reader refuses headers whose length leaves the time range.
    m_duration = header.frameCount * header.frameDuration;
    m_width = track.width;
    m_height = track.height < 0 ? -track.height : track.height;
    // An empty start time code stays empty here, unlike in the reader's header.
    SetTimeCode(ql::utf16ToUtf8(reader.StoredStartTimeCode()));
    return true;
}

bool cMVInfoLoader::Load()
{
    const std::u16string path = AnsiToWide(m_fileName);
    if (path.empty() || path.size() > 260)
        return false;
    cMVHeaderFile file(path);
    if (!file.Read())
        return false;
    int64_t duration = 0;
    if (!SecondsTo100ns(file.m_duration, duration))
        return false;
    m_duration = duration;
    m_frameCount = file.m_pictureCount;
    m_width = file.m_width;
    m_height = file.m_height;
    SetTimeCode(ql::utf16ToUtf8(file.m_startTimeCode));
    return true;
}

std::unique_ptr<cInfoLoader> MakeInfoLoader(const char* path)
{
    if (!path)
        return nullptr;
    // A path matches at most one extension, so the order of the table does not matter.
    struct Kind {
        const char* extension;
        std::unique_ptr<cInfoLoader> (*make)(const char*);
    };
    static constexpr Kind kKinds[] = {
        {".avi", [](const char* p) -> std::unique_ptr<cInfoLoader> { return std::make_unique<cAVIInfoLoader>(p); }},
        {".qlvideo", [](const char* p) -> std::unique_ptr<cInfoLoader> { return std::make_unique<cqlVideoInfoLoader>(p); }},
        {".mv", [](const char* p) -> std::unique_ptr<cInfoLoader> { return std::make_unique<cMVInfoLoader>(p); }},
        {".tif", [](const char* p) -> std::unique_ptr<cInfoLoader> { return std::make_unique<cAndorTIFFInfoLoader>(p); }},
    };
    for (const Kind& kind : kKinds)
        if (MatchesExtension(path, kind.extension))
            return kind.make(path);
    return nullptr;
}
