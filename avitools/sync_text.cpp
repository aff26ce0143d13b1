#include "avitools/sync_text.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "avitools/edit_exports.h"
#include "avitools/file_ops.h"
#include "common/timecode.h"
#include "movies/mv_header_file.h"
#include "movies/qlmovies.h"
#include "platform/base/diagnostics.h"
#include "platform/base/exportguard.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/kernel/write_target.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "platform/kernel/ini.h"

namespace ql::avitools {
namespace {

constexpr std::string_view kDataSection = "[Data Section]";
constexpr std::string_view kHeaderSection = "[Header Section]";
constexpr std::string_view kFormatKey = "データフォーマット";
constexpr std::string_view kRadixKey = "フレームの基数";
constexpr std::string_view kStartKey = "開始タイムコード";
constexpr std::string_view kCountKey = "データ数";
// Sync files are small; anything larger is not one.
constexpr uint64_t kMaxSyncFileBytes = 1ull << 30;

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The file's lines, decoded by the legacy-text rule, without their line ends.
std::optional<std::vector<std::string>> readLines(const std::string& path)
{
    std::string bytes;
    if (FAILED(readWholeFile(path, kMaxSyncFileBytes, bytes)))
        return std::nullopt;
    const std::string text = decodeLegacyText(bytes);
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos)
            to = text.size();
        std::string_view line(text.data() + from, to - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        from = to + 1;
    }
    return lines;
}

enum class Format { None, Field, Frames };

Format formatOf(std::string_view value)
{
    value = trimmed(value);
    if (value == "ByFiledTimeCode" || value == "ByFieldTimeCode")
        return Format::Field;
    if (value == "ByTimeCode_HMSF")
        return Format::Frames;
    return Format::None;
}

struct Row {
    std::string value;
    std::string timeCode;
};

// "index=value,time code"; nullopt for anything else.
std::optional<Row> parseRow(std::string_view line)
{
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view index = trimmed(line.substr(0, equals));
    if (index.empty() || index.find_first_not_of("+-0123456789") != std::string_view::npos)
        return std::nullopt;
    const size_t comma = line.find(',', equals + 1);
    if (comma == std::string_view::npos)
        return std::nullopt;
    Row row{std::string(line.substr(equals + 1, comma - equals - 1)), std::string(trimmed(line.substr(comma + 1)))};
    if (row.timeCode.empty())
        return std::nullopt;
    return row;
}

size_t colons(std::string_view text) { return size_t(std::count(text.begin(), text.end(), ':')); }

// The picture number of a time code text: fields (2 x frame + field) or frames.
uint32_t pictureOf(std::string_view text, int radix, bool fields)
{
    cTimeCode tc(fields ? cTimeCode::HMSFF_01 : cTimeCode::HMSF, radix);
    tc.SetTimeCodeString(utf8ToUtf16(text).c_str());
    return tc.PictureNumber;
}

std::string textOf(uint32_t picture, int radix, int notation)
{
    cTimeCode tc(notation, radix);
    tc.SetPictureNumber(picture);
    return utf16ToUtf8(tc.TimeCodeString);
}

// A limit in fields at its radix: a fifth part names the field, else the first field of start
// and the second of end.
int64_t limitFields(std::string_view text, int radix, bool isEnd)
{
    if (colons(text) >= 4)
        return pictureOf(text, radix, true);
    return 2 * int64_t(pictureOf(text, radix, false)) + (isEnd ? 1 : 0);
}

struct SyncHeader {
    Format format = Format::None;
    int radix = 0;
    size_t dataLine = 0; // index of "[Data Section]"; the line count when it is missing
};

SyncHeader readHeader(const std::vector<std::string>& lines)
{
    SyncHeader h;
    h.dataLine = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trimmed(lines[i]);
        if (line == kDataSection) {
            h.dataLine = i;
            break;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = line.substr(equals + 1);
        if (key == kFormatKey) {
            h.format = formatOf(value);
            if (h.format == Format::Field)
                h.radix = 30;
        } else if (key == kRadixKey) {
            h.radix = int(parseProfileInt(value));
        }
    }
    return h;
}

struct MovieTimeBase {
    int radix = 0;
    int interval = 1; // time-code pictures from one movie frame to the next
    bool fields = false; // the time-code pictures are fields (an MV set in a field mode)
    bool pairs = false;  // frames come in pairs of neighbouring fields, one pair per interval
    std::string startTimeCode;
    bool rebase = false;

    // The time-code picture of movie frame n, counted from the start.
    int64_t offsetOf(int64_t n) const { return pairs ? n / 2 * interval + n % 2 : n * interval; }
};

// The movie's time-code radix and start, and whether its copy's rows start at zero (a movie
// without a time code of its own). A ".mv" keeps its rows' times and is read from its own
// information file: the radix of its time code, its picture interval and its field mode.
std::optional<MovieTimeBase> movieTimeBase(const std::string& moviePath)
{
    MovieTimeBase base;
    if (HasExtension(moviePath, "mv")) {
        cMVHeaderFile header(utf8ToUtf16(moviePath));
        if (!header.Read() || header.m_radix < 1)
            return std::nullopt;
        base.radix = header.m_radix;
        base.interval = std::max(1, int(header.m_pictureInterval));
        base.fields = header.m_fieldFlag;
        base.pairs = header.m_fieldFlag && header.m_discontinuous != 0;
        base.startTimeCode = utf16ToUtf8(header.m_startTimeCode);
        return base;
    }
    double seconds = 0, frames = 0;
    char timecode[64] = {};
    if (!qlmGetAVIInfo(moviePath.c_str(), &seconds, &frames, nullptr, nullptr, timecode) || seconds <= 0)
        return std::nullopt;
    base.radix = std::max(1, int(std::lround(frames / seconds)));
    base.startTimeCode = timecode;
    base.rebase = base.startTimeCode.empty() || base.startTimeCode == "00:00:00:00";
    return base;
}

std::string withoutTrailingSeparator(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

bool IsSyncDataFile(const std::string& path)
{
    const std::optional<std::vector<std::string>> lines = readLines(path);
    if (!lines)
        return false;
    bool zeptra = false;
    bool known = false;
    for (const std::string& text : *lines) {
        const std::string_view line = trimmed(text);
        if (line == kDataSection)
            break;
        if (startsWith(line, "識別=ZEPTRA"))
            zeptra = true;
        else if (startsWith(line, std::string(kFormatKey) + "="))
            known = formatOf(line.substr(kFormatKey.size() + 1)) != Format::None;
    }
    return zeptra && known;
}

HRESULT TrimSyncFile(const std::string& source, const std::string& destination, const SyncTrimRange& range)
{
    const std::optional<std::vector<std::string>> lines = readLines(source);
    if (!lines)
        return E_FAIL;
    const SyncHeader header = readHeader(*lines);
    if (header.radix <= 0 || header.format == Format::None || header.dataLine == lines->size())
        return S_FALSE;
    const bool fields = header.format == Format::Field;
    const int fileRadix = header.radix;
    const int limitRadix = range.radix > 0 ? range.radix : fileRadix;
    // Both sides in fields; compared across the two radices by cross-multiplying.
    const int64_t startFields = limitFields(range.start, limitRadix, false);
    const int64_t endFields = limitFields(range.end, limitRadix, true);
    auto rowFields = [&](const std::string& timeCode) {
        const int64_t picture = pictureOf(timeCode, fileRadix, fields);
        return fields ? picture : 2 * picture;
    };

    std::vector<Row> kept;
    for (size_t i = header.dataLine + 1; i < lines->size(); ++i) {
        std::optional<Row> row = parseRow((*lines)[i]);
        if (!row)
            continue;
        const int64_t at = rowFields(row->timeCode);
        if (at * limitRadix > endFields * fileRadix)
            break;
        if (at * limitRadix >= startFields * fileRadix)
            kept.push_back(std::move(*row));
    }
    if (kept.empty())
        return S_FALSE;
    if (fileExists(destination) && !IsSyncTextFile(destination)) {
        outputDebugString("TrimSyncFile: " + destination + " is not a sync file and is kept");
        return S_FALSE;
    }

    // Copies write fields in the 0/1 notation, whatever marks the source used.
    const int notation = fields ? cTimeCode::HMSFF_01 : cTimeCode::HMSF;
    // The range's start in the file's pictures: the rows' zero when re-based.
    const int64_t startAtFile = (startFields * fileRadix + limitRadix / 2) / limitRadix;
    const int64_t base = fields ? startAtFile : startAtFile / 2;

    std::string out;
    auto line = [&out](std::string_view text) {
        out += text;
        out += "\r\n";
    };
    line(kHeaderSection);
    // The header starts at picture 0; where the rows begin, their first time code tells.
    line(std::string(kStartKey) + "=" + textOf(0, fileRadix, notation));
    line(std::string(kCountKey) + "=" + std::to_string(kept.size()));
    for (size_t i = 0; i <= header.dataLine; ++i) {
        const std::string_view text = trimmed((*lines)[i]);
        if (text == kHeaderSection || startsWith(text, kStartKey) || startsWith(text, kCountKey))
            continue;
        line((*lines)[i]);
    }
    for (size_t j = 0; j < kept.size(); ++j) {
        int64_t picture = fields ? rowFields(kept[j].timeCode) : rowFields(kept[j].timeCode) / 2;
        if (range.rebase)
            picture = std::max<int64_t>(0, picture - base);
        line(std::to_string(j) + "=" + kept[j].value + "," + textOf(uint32_t(picture), fileRadix, notation));
    }
    const HRESULT hr = writeFileTransacted(destination, encodeLegacyText(out));
    return FAILED(hr) ? hr : S_OK;
}

cSyncDataTrimmer::cSyncDataTrimmer(std::string moviePath)
    : m_moviePath(std::move(moviePath)), m_folder(ParentFolder(m_moviePath))
{
    for (const std::string& path : ScanSyncFiles(m_folder).text) {
        if (IsSyncDataFile(path))
            m_files.push_back(path);
    }
}

HRESULT cSyncDataTrimmer::Trim(const std::string& destinationFolder, const std::string& start, const std::string& end)
{
    const std::optional<MovieTimeBase> base = movieTimeBase(m_moviePath);
    SyncTrimRange range{start, end, base ? base->radix : 0, base ? base->rebase : !HasExtension(m_moviePath, "mv")};
    return Trim(destinationFolder, range);
}

HRESULT cSyncDataTrimmer::Trim(const std::string& destinationFolder, const SyncTrimRange& range)
{
    const std::string folder = withoutTrailingSeparator(destinationFolder);
    // The movie's own folder keeps its sync texts; a folder not shown to be it gets copies, never
    // over the texts they are copied from (checked with the links below).
    if (isSameFolder(FinalFolder(folder), m_folder))
        return S_FALSE;
    // The copies are written as writeFileTransacted writes: a name is replaced as an entry (another
    // name of its file, a hard link of a source's, keeps its content), and only this user's
    // symbolic links are followed. None may lead back into the movie's folder, to a sync text
    // there or to a name it would create: checked for every copy before the first is written.
    std::vector<std::string> targets;
    for (const std::string& path : m_files) {
        WriteTarget reached;
        std::string target = joinPath(folder, fileNamePart(path));
        if (HRESULT hr = writeTargetOf(target, Writer::followsOwnLinks, reached); FAILED(hr))
            return hr;
        if ((reached.throughLink && isSameFile(nativeFolderOf(reached.path), m_folder)) ||
            ReplacesSourceEntry(target, path)) {
            outputDebugString("cSyncDataTrimmer: " + target + " may reach the movie's folder; nothing is written");
            return E_ACCESSDENIED;
        }
        // A user's other file at the name (or the one a link of ours names) is kept: the trim
        // fails rather than answer success without its copy.
        if (reached.isFile() && !IsSyncTextFile(reached.path)) {
            outputDebugString("cSyncDataTrimmer: " + target + " is not a sync file and is kept; nothing is written");
            return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        }
        targets.push_back(std::move(target));
    }
    HRESULT result = S_OK;
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (HRESULT hr = TrimSyncFile(m_files[i], targets[i], range); FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT TrimSyncTextCopy(const std::string& moviePath, const std::string& newMoviePath, int64_t first, int64_t last)
{
    if (first < 0 || first > last)
        return E_INVALIDARG;
    const std::optional<MovieTimeBase> base = movieTimeBase(moviePath);
    if (!base)
        return E_FAIL;
    const int64_t start = pictureOf(base->startTimeCode, base->radix, base->fields);
    auto frameText = [&](int64_t frame) {
        return textOf(uint32_t(start + base->offsetOf(frame)), base->radix,
                      base->fields ? cTimeCode::HMSFF_01 : cTimeCode::HMSF);
    };
    const HRESULT hr = cSyncDataTrimmer(moviePath).Trim(
        ParentFolder(newMoviePath), SyncTrimRange{frameText(first), frameText(last), base->radix, base->rebase});
    return FAILED(hr) ? hr : S_OK;
}

} // namespace ql::avitools

QL_EXPORT int32_t qlavivb6TrimSyncDataFiles(const char* moviePath, const char* destinationFolder,
                                            const char* startTimeCode, const char* endTimeCode)
{
    return ql::guardExport(int32_t{0}, [&] {
        if (!moviePath || !destinationFolder || !startTimeCode || !endTimeCode)
            return 0;
        // 1 whatever the trim wrote: its callers take only a missing path for a failure.
        ql::avitools::cSyncDataTrimmer(moviePath).Trim(destinationFolder, startTimeCode, endTimeCode);
        return 1;
    });
}
