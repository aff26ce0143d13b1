#include "avitools/edit_sync.h"

#include <algorithm>
#include <optional>

#include "avitools/file_ops.h"
#include "avitools/qlbin_file.h"
#include "avitools/sync_text.h"
#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/movie_files.h"
#include "platform/kernel/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/encoding.h"
#include "platform/text/numbers.h"

namespace ql::avitools {
namespace {

constexpr const char* kAviSection = "AVIファイル";
constexpr const char* kMvSection = "ＭＶファイル";
constexpr const char* kPathKey = "パス";
constexpr const char* kRangeSection = "再生範囲";
constexpr const char* kStartKey = "開始番号";
constexpr const char* kEndKey = "終了番号";

// The section whose "パス" holds the layout's movie, or nullptr.
const char* movieSection(const IniDocument& layout)
{
    for (const char* section : {kAviSection, kMvSection}) {
        const std::optional<std::string> value = layout.value(section, kPathKey);
        if (value && !value->empty())
            return section;
    }
    return nullptr;
}

// A name on disk that is not UTF-8 came from a card written on Windows: its bytes are CP932, and
// a layout holds it as the text they stand for.
bool isCp932Name(std::string_view name) { return !isValidUtf8(name); }

// The name on disk that a layout's stored name stands for: for a CP932 name, the bytes of the
// text, where they give the text back (nullopt: no CP932 name is that text).
std::optional<std::string> nameOnDisk(std::string_view stored, bool cp932)
{
    if (!cp932)
        return std::string(stored);
    std::string bytes = utf8ToCp932(stored);
    if (cp932ToUtf8(bytes) != stored)
        return std::nullopt;
    return bytes;
}

// Two names as characters, the case of single-byte letters ignored: in CP932 a trail byte can be
// an ASCII letter, so bytes alone would take one kanji for another.
bool sameNameIgnoringCase(std::string_view a, std::string_view b, bool cp932)
{
    return cp932 ? equalsCp932IgnoringAsciiCase(a, b) : equalsIgnoringAsciiCase(a, b);
}

// The layout read from path with ".\" + the new movie's file name in its movie key. E_INVALIDARG
// when the file could not give the name back as it is (a line end, invalid UTF-8 that is not
// CP932 either, blanks at its end, a character a CP932 layout lacks and would write as '?', a
// backslash, after which the name would be read from): the layout would name another movie or none.
HRESULT layoutNaming(const std::string& layoutPath, const std::string& newMoviePath, IniDocument& layout)
{
    if (HRESULT hr = IniDocument::load(layoutPath, layout); FAILED(hr))
        return hr;
    const char* section = movieSection(layout);
    if (!section)
        return E_FAIL;
    const std::string_view name = fileNamePart(newMoviePath);
    const bool cp932 = isCp932Name(name);
    const std::optional<std::string> text = cp932 ? cp932ToUtf8(name) : std::string(name);
    if (!text || storedNamePart(*text) != *text || nameOnDisk(*text, cp932) != name)
        return E_INVALIDARG;
    // The sibling viewer reads a path relative to the layout, written with a backslash.
    const std::string value = ".\\" + *text;
    if (HRESULT hr = layout.setValue(section, kPathKey, value); FAILED(hr))
        return hr;
    if (IniDocument::parse(layout.serialise()).value(section, kPathKey) != value)
        return E_INVALIDARG;
    return S_OK;
}

} // namespace

// The folder's sync files go with its last movie.
HRESULT cEditFolderSync::Delete()
{
    const std::string folder = ParentFolder(m_moviePath);
    if (!NoMovieLeft(folder))
        return S_FALSE;
    const HRESULT hr = DeleteEach(ScanSyncFiles(folder).*m_list);
    return FAILED(hr) ? hr : S_FALSE;
}

std::vector<std::string> cEditFolderSync::DeleteFiles(const std::vector<std::string>& leaving) const
{
    const std::string folder = ParentFolder(m_moviePath);
    if (!NoMovieLeft(folder, leaving, m_listing))
        return {};
    return ScanSyncFiles(folder, m_listing).*m_list;
}

HRESULT cEditFolderSync::Rename(const std::string&) { return S_FALSE; }

HRESULT cEditFolderSync::TrimCopy(const std::string&, int64_t, int64_t) { return E_NOTIMPL; }

HRESULT cEditSyncT::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    return TrimSyncTextCopy(m_moviePath, newPath, first, last);
}

HRESULT cEditSyncB::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    if (first < 0 || last < 0)
        return E_INVALIDARG;
    // In 64 bits: last + 101 must not wrap to a tiny capacity.
    std::vector<std::unique_ptr<cQlbinFile>> files = LoadQlbinFiles(m_moviePath, uint64_t(last) + 101);
    if (files.empty())
        return E_FAIL;
    HRESULT result = S_OK;
    const std::string targetFolder = ParentFolder(newPath);
    for (const std::unique_ptr<cQlbinFile>& file : files) {
        if (FAILED(file->WriteTrimmed(targetFolder, first, last)))
            result = E_FAIL;
        file->Close();
    }
    return result;
}

std::string LayoutMoviePath(const std::string& layoutPath)
{
    IniDocument layout;
    if (FAILED(IniDocument::load(layoutPath, layout)))
        return {};
    const char* section = movieSection(layout);
    return section ? *layout.value(section, kPathKey) : std::string();
}

HRESULT RewriteMoviePath(const std::string& layoutPath, const std::string& newMoviePath)
{
    IniDocument layout;
    if (HRESULT hr = layoutNaming(layoutPath, newMoviePath, layout); FAILED(hr))
        return hr;
    if (HRESULT hr = ClearReadOnly(layoutPath); FAILED(hr))
        return hr;
    return layout.save(layoutPath);
}

HRESULT CanRewriteMoviePath(const std::string& layoutPath, const std::string& newMoviePath)
{
    IniDocument layout;
    return layoutNaming(layoutPath, newMoviePath, layout);
}

HRESULT ShiftPlayRange(const std::string& layoutPath, int64_t first, int64_t last)
{
    IniDocument layout;
    if (FAILED(IniDocument::load(layoutPath, layout)))
        return S_FALSE;
    const std::optional<std::string> startText = layout.value(kRangeSection, kStartKey);
    const std::optional<std::string> endText = layout.value(kRangeSection, kEndKey);
    if (!startText || startText->empty() || !endText || endText->empty())
        return S_FALSE;
    // Rebased to the copy's numbering; a range that falls to 0..0 keeps `last` as its end.
    int64_t start = parseProfileInt(*startText);
    int64_t end = std::min<int64_t>(parseProfileInt(*endText), last);
    start = std::max<int64_t>(start - first, 0);
    end = std::max<int64_t>(end - first, 0);
    if (start == 0 && end == 0)
        end = last;
    if (FAILED(layout.setValue(kRangeSection, kStartKey, formatInt(static_cast<int32_t>(start)))) ||
        FAILED(layout.setValue(kRangeSection, kEndKey, formatInt(static_cast<int32_t>(end)))))
        return E_FAIL;
    return layout.save(layoutPath);
}

HRESULT TrimCopyLayoutFile(const std::string& newMoviePath, const std::string& layoutPath, int64_t first, int64_t last)
{
    const std::string targetFolder = ParentFolder(newMoviePath);
    // The movie's own folder keeps its layout as it is; a folder not shown to be it gets a copy,
    // never over the layout itself.
    if (isSameFolder(ParentFolder(layoutPath), FinalFolder(targetFolder)))
        return S_FALSE;
    const std::string copy = joinPath(targetFolder, fileNamePart(layoutPath));
    if (ReplacesSourceEntry(copy, layoutPath))
        return E_ACCESSDENIED;
    if (HRESULT hr = CanRewriteMoviePath(layoutPath, newMoviePath); FAILED(hr))
        return hr;
    if (HRESULT hr = ForceCopyFile(copy, layoutPath); FAILED(hr))
        return hr;
    if (HRESULT hr = ShiftPlayRange(copy, first, last); FAILED(hr))
        return hr;
    return RewriteMoviePath(copy, newMoviePath);
}

cEditSyncLayout::cEditSyncLayout(std::string moviePath)
    : m_folder(ParentFolder(moviePath)), m_moviePath(std::move(moviePath))
{
}

bool cEditSyncLayout::RefersToMovie(const std::string& layoutPath) const
{
    const std::string stored = LayoutMoviePath(layoutPath);
    const std::string_view own = fileNamePart(m_moviePath);
    const bool cp932 = isCp932Name(own);
    const std::optional<std::string> onDisk = nameOnDisk(storedNamePart(stored), cp932);
    if (stored.empty() || !onDisk || !sameNameIgnoringCase(*onDisk, own, cp932))
        return false;
    const std::string_view named = *onDisk;
    if (named == own)
        return true;
    // A name in another case by the rule of the movie's files: never one that another spelling of
    // the movie's name could be (a movie of another kind cannot).
    const std::string base(baseName(own));
    const std::vector<std::string> paths = FolderFiles(m_folder, m_listing, [&base, cp932](std::string_view name) {
        return name.size() >= base.size() && sameNameIgnoringCase(name.substr(0, base.size()), base, cp932);
    });
    std::vector<std::string_view> names;
    names.reserve(paths.size());
    for (const std::string& path : paths)
        names.push_back(fileNamePart(path));
    const auto listed = [&names](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Both spellings on disk: the layout names the other movie.
    if (listed(named) && listed(own))
        return false;
    return MovieNames(m_folder, base, names, rivalEndings(own.substr(base.size()))).owns(named);
}

HRESULT cEditSyncLayout::Delete()
{
    for (const std::string& layout : ScanSyncFiles(m_folder).layout) {
        if (RefersToMovie(layout)) {
            if (HRESULT hr = ForceDeleteFile(layout); FAILED(hr))
                return hr;
        }
    }
    return NoMovieLeft(m_folder) ? DeleteEach(ScanSyncFiles(m_folder).layout) : S_OK;
}

std::vector<std::string> cEditSyncLayout::LayoutsOfMovie() const
{
    std::vector<std::string> layouts = ScanSyncFiles(m_folder, m_listing).layout;
    std::erase_if(layouts, [this](const std::string& layout) { return !RefersToMovie(layout); });
    return layouts;
}

std::vector<std::string> cEditSyncLayout::DeleteFiles(const std::vector<std::string>& leaving) const
{
    return NoMovieLeft(m_folder, leaving, m_listing) ? ScanSyncFiles(m_folder, m_listing).layout : LayoutsOfMovie();
}

HRESULT cEditSyncLayout::Rename(const std::string& newPath)
{
    for (const std::string& layout : LayoutsOfMovie()) {
        if (HRESULT hr = RewriteMoviePath(layout, newPath); FAILED(hr))
            return hr;
    }
    return S_FALSE;
}

HRESULT cEditSyncLayout::CanRename(const std::string& newPath) const
{
    for (const std::string& layout : LayoutsOfMovie()) {
        if (HRESULT hr = CanRewriteMoviePath(layout, newPath); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT cEditSyncLayout::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    for (const std::string& layout : ScanSyncFiles(m_folder, m_listing).layout) {
        if (RefersToMovie(layout)) {
            if (HRESULT hr = TrimCopyLayoutFile(newPath, layout, first, last); FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

} // namespace ql::avitools
