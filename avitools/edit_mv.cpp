// The MV editor: an information file, numbered pictures and a sound file move, go and are
// trim-copied together.
#include <cmath>
#include <charconv>
#include <vector>

#include "avitools/edit_movies.h"
#include "avitools/file_ops.h"
#include "common/timecode.h"
#include "movies/mv_header_file.h"
#include "platform/kernel/files.h"
#include "platform/kernel/transaction.h"
#include "platform/kernel/paths.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"
#include "wavecompo/wavecompo.h"

namespace ql::avitools {
namespace {

// printf's %.15g without the C library's locale.
std::string formatG15(double value)
{
    char text[64];
    // General format with 15 significant digits: one third gives "0.333333333333333". The result
    // is not NUL-terminated, so the string is built up to result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    return std::string(text, result.ptr);
}

bool readInfo(cMVHeaderFile& info) { return info.Read(); }

std::u16string wide(const std::string& path) { return utf8ToUtf16(path); }

// The sound of an MV set, found ignoring case.
std::optional<std::string> soundOf(const std::string& infoPath, const FolderListing* listing = nullptr)
{
    return FindSideFile(infoPath, ".wav", listing);
}

std::map<int, std::string> picturesOf(const std::string& infoPath, const FolderListing* listing = nullptr)
{
    // The pictures come keyed by their number, so walking the map visits them in number order.
    return ListNumberedFiles(ParentFolder(infoPath), BaseName(infoPath), "bmp", listing);
}

// Removes what a failed trim wrote.
struct WrittenFiles {
    // Each path is added only after its file was written.
    std::vector<std::string> paths;
    bool committed = false;
    // Unless committed, every recorded file is deleted when this goes out of scope, so each early
    // return in TrimCopy undoes its earlier copies.
    ~WrittenFiles()
    {
        if (committed)
            return;
        for (const std::string& path : paths)
            deleteFile(path);
    }
};

// The start time code of the source's picture `first`: the old start advanced by first x interval
// pictures, in the set's notation.
std::u16string advancedStartTimeCode(const cMVHeaderFile& info, int64_t first)
{
    // In field mode the time code counts frames at half the picture rate: 59.94 pictures per
    // second count 29.97 frames.
    const int notation = info.m_fieldFlag ? cTimeCode::HMSFF_01 : cTimeCode::HMSF;
    const double frameRate = info.m_fieldFlag ? info.m_pictureRate / 2 : info.m_pictureRate;
    cTimeCode code(notation, info.m_radix);
    code.SetTimeCodeStringFormat(info.m_radix, frameRate, notation);
    code.SetTimeCodeString(info.m_startTimeCode.c_str());
    // Advancing by first times interval: with first 10 and interval 2, the new start lies 20
    // pictures later.
    code.SetPictureNumber(static_cast<uint32_t>(code.PictureNumber + first * info.m_pictureInterval));
    return std::u16string(code.TimeCodeString);
}

} // namespace

std::optional<std::string> MvVersion3Text(const cMVHeaderFile& info)
{
    if (info.m_discontinuous == 1)
        return std::nullopt;
    std::string text;
    auto line = [&text](std::string_view l) { text.append(l).append("\r\n"); };
    line("[Format Version]");
    line("FormatVersion=3.0");
    line("");
    line("[Picture Information]");
    line("PictureWidth=" + formatInt(info.m_width));
    line("PictureHeight=" + formatInt(info.m_height));
    line("");
    line("[Motion Information]");
    line("NumberOfPictureFile=" + formatInt(info.m_pictureCount));
    line("Duration=" + formatG15(info.m_duration));
    line("SampleRate=" + formatG15(info.m_fileRate));
    line("");
    line("[Video Sampling Information]");
    line(std::string("FieldMode=") + (info.m_fieldFlag ? "true" : "false"));
    // The interval is stored one less than it is held here, so an interval of 1 is written as 0.
    line("PictureInterval=" + formatInt(info.m_pictureInterval - 1));
    line("VideoFrameRate=" + formatG15(info.m_pictureRate));
    line("");
    line("[TimeCode]");
    line("RadixOfFrame=" + formatInt(info.m_radix));
    line("StartTimeCode=" + utf16ToUtf8(info.m_startTimeCode));
    line("");
    // The finished text is returned in code page 932, not UTF-8.
    return utf8ToCp932(text);
}

HRESULT cEditMV::Delete()
{
    cMVHeaderFile info(wide(m_path));
    // An unreadable information file refuses the delete before anything is removed.
    if (!readInfo(info))
        return E_FAIL;
    std::vector<std::string> files;
    for (auto& [n, picture] : picturesOf(m_path))
        files.push_back(std::move(picture));
    if (std::optional<std::string> sound = soundOf(m_path))
        files.push_back(std::move(*sound));
    // The information file goes last, after the pictures and the sound.
    files.push_back(m_path);
    return SUCCEEDED(DeleteEach(files)) ? S_OK : E_FAIL;
}

HRESULT cEditMV::CanDelete()
{
    cMVHeaderFile info(wide(m_path));
    return readInfo(info) ? S_OK : E_FAIL;
}

std::vector<FileMove> cEditMV::RenameMoves(const std::string& newPath) const
{
    const std::string newBase = BasePath(newPath);
    std::map<int, std::string> pictures = picturesOf(m_path, m_listing);
    std::vector<FileMove> moves;
    // One slot each for the information file and the sound, besides the pictures.
    moves.reserve(pictures.size() + 2);
    moves.push_back({m_path, newPath});
    for (auto& [n, picture] : pictures)
        moves.push_back({std::move(picture), NumberedPath(newBase, n, "bmp")});
    if (const std::optional<std::string> sound = soundOf(m_path, m_listing))
        moves.push_back({*sound, newBase + ".wav"});
    return moves;
}

HRESULT cEditMV::Rename(const std::string& newPath)
{
    cMVHeaderFile info(wide(m_path));
    // An unreadable information file refuses the rename before any file moves.
    if (!readInfo(info))
        return E_FAIL;
    return MoveFiles(RenameMoves(newPath));
}

HRESULT cEditMV::CanTrimCopy()
{
    cMVHeaderFile info(wide(m_path));
    if (!readInfo(info))
        return E_FAIL;
    return info.m_discontinuous == 1 ? E_NOTIMPL : S_OK;
}

HRESULT cEditMV::TrimCopy(const std::string& newPath, int64_t first64, int64_t last64)
{
    cMVHeaderFile info(wide(m_path));
    if (!readInfo(info))
        return E_FAIL;
    if (info.m_discontinuous == 1)
        return E_NOTIMPL;
    // Both ends are narrowed to 32 bits before they are checked.
    const int32_t first = static_cast<int32_t>(first64);
    const int32_t last = static_cast<int32_t>(last64);
    if (first < 0 || last < first)
        return E_INVALIDARG;

    const std::string newBase = BasePath(newPath);
    // Declared before the first copy, so that any return below removes what was already written.
    WrittenFiles written;
    if (m_video) {
        const std::map<int, std::string> pictures = picturesOf(m_path, m_listing);
        // The copies are renumbered from 0: with first 5 and last 7, pictures 5, 6 and 7 become 0,
        // 1 and 2. A missing source number fails the whole trim.
        for (int32_t i = 0; i <= last - first; ++i) {
            const auto source = pictures.find(first + i);
            const std::string target = NumberedPath(newBase, i, "bmp");
            if (source == pictures.end() || FAILED(ForceCopyFile(target, source->second)))
                return E_FAIL;
            written.paths.push_back(target);
        }
    }
    // A set without a sound is no error; the trim simply writes none.
    if (const std::optional<std::string> sound = soundOf(m_path, m_listing); m_audio && sound) {
        // The sound of the pictures, to the sample: whole milliseconds are several pictures above
        // 1000 per second.
        const double interval = info.m_pictureInterval;
        // The times are in units of 1e-7 s. With first 30, interval 1 and 30 pictures per second
        // the start is 1 s, which is 10,000,000 units.
        const auto startUnits = std::llround(first * interval * 1e7 / info.m_pictureRate);
        // last + 1 takes in the whole span of the last picture.
        const auto endUnits = std::llround((last + 1.0) * interval * 1e7 / info.m_pictureRate);
        const std::string target = newBase + ".wav";
        if (FAILED(ForceCopyFile(target, *sound)))
            return E_FAIL;
        written.paths.push_back(target);
        // The copy is made writable so that keepWaveSpan can cut it in place.
        ClearReadOnly(target);
        if (FAILED(wave::keepWaveSpan(target.c_str(), startUnits, endUnits)))
            return E_FAIL;
    }
    // With video off no information file is written, so an audio-only trim leaves just the sound.
    if (m_video) {
        info.m_pictureCount = last - first + 1;
        // Duration is ((count - 1) x interval + 1) / rate: with first 0, last 9, interval 2 and
        // rate 30 that is 19/30 s.
        info.m_duration = ((last - first) * static_cast<double>(info.m_pictureInterval) + 1) / info.m_pictureRate;
        // This reads the old start time code from info before the assignment replaces it.
        info.m_startTimeCode = advancedStartTimeCode(info, first);
        const std::optional<std::string> text = MvVersion3Text(info);
        // The information file is not recorded in written because it is the last step: once it
        // exists nothing else can fail.
        if (!text || FAILED(writeFileTransacted(newPath, *text)))
            return E_FAIL;
    }
    // From here the destructor keeps every written file.
    written.committed = true;
    return S_OK;
}

} // namespace ql::avitools
