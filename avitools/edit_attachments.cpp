/*
 * Implements the side-file editors. Each maps the movie path to its existing side files, found
 * ignoring case through FindSideFile or the folder lookups, and to new names built from the new
 * path's base. It then deletes, moves or copies those files with the file_ops helpers. When
 * m_listing is passed, lookups use that folder listing instead of reading the folder; the Delete
 * methods of the tracking and sibling-data editors look at the folder afresh. A copy that would
 * land on its own source is refused before anything is written. Spectrum files belong to the
 * folder, so they are deleted only when no movie remains and copied only into another folder.
 */
#include "avitools/edit_attachments.h"

#include <cstring>

#include "avitools/file_ops.h"
#include "kvddata/kvddata.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/transaction.h"

namespace ql::avitools {
namespace {

// The old side file as it exists (any case), else the name it would have.
std::string oldSideFile(const std::string& moviePath, std::string_view ending, const FolderListing* listing = nullptr)
{
    // A found file keeps its on-disk case; otherwise the name is built, so callers always get a
    // path even when no file exists.
    if (std::optional<std::string> found = FindSideFile(moviePath, ending, listing))
        return *found;
    return BasePath(moviePath) + std::string(ending);
}

bool isFitsName(std::string_view name) { return HasExtension(name, "fits"); }

std::string newSideFile(const std::string& newPath, std::string_view ending)
{
    return BasePath(newPath) + std::string(ending);
}

// The numbered CSV files of a movie; ERROR_FILE_NOT_FOUND when there are none.
HRESULT listCsvFiles(const std::string& moviePath, std::map<int, std::string>& out,
                     const FolderListing* listing = nullptr)
{
    // The map is keyed by number, so iterating it gives the CSV files in number order.
    out = ListNumberedFiles(ParentFolder(moviePath), BaseName(moviePath), "csv", listing);
    return out.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
}

// The spectrum sync file with the frame range of its first 16 bytes (in the source's numbering)
// moved to first..last, written whole or not at all; a file too short to hold the range is copied
// as it is.
HRESULT copyRebasedSync(const std::string& source, const std::string& target, int64_t first, int64_t last)
{
    MappedFile file;
    if (HRESULT hr = file.open(source); FAILED(hr))
        return hr;
    const std::string_view bytes = file.view();
    int64_t range[2] = {};
    // With fewer than 16 bytes, head is 0: the first piece is empty and the whole file goes out as
    // the second piece.
    const size_t head = bytes.size() < sizeof range ? 0 : sizeof range;
    if (head) {
        std::memcpy(range, bytes.data(), sizeof range);
        // Wrapping, as a hostile range may be anything.
        const uint64_t base = static_cast<uint64_t>(range[0]);
        // Both ends move by the old start: a stored range of 100..200 copied with first 5 and last
        // 9 becomes 105..109.
        range[0] = static_cast<int64_t>(base + static_cast<uint64_t>(first));
        range[1] = static_cast<int64_t>(base + static_cast<uint64_t>(last));
    }
    const std::string_view pieces[] = {{reinterpret_cast<const char*>(range), head}, bytes.substr(head)};
    // The pieces view the mapped file, so the file is closed only through the callback handed to
    // the write.
    return writeFileTransacted(target, pieces, [&file] { file.close(); });
}

} // namespace

// ---- cEditKVD2D

HRESULT cEditKVD2D::Delete() { return ForceDeleteFile(oldSideFile(m_moviePath, ".kvd")); }

std::vector<FileMove> cEditKVD2D::RenameMoves(const std::string& newPath) const
{
    return {{oldSideFile(m_moviePath, ".kvd", m_listing), newSideFile(newPath, ".kvd")}};
}

HRESULT cEditKVD2D::Rename(const std::string& newPath)
{
    // RenameMoves always returns exactly one move for this editor, so front() is defined.
    const FileMove move = RenameMoves(newPath).front();
    return MovePath(move.to, move.from);
}

HRESULT cEditKVD2D::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    const std::string from = oldSideFile(m_moviePath, ".kvd", m_listing);
    const std::string to = newSideFile(newPath, ".kvd");
    if (ReplacesSourceEntry(to, from))
        return E_FAIL;
    cKvdData data;
    // Frame numbers are narrowed to int32_t for cKvdData; a failing load, trim or save is answered
    // with E_FAIL and no further detail.
    if (!data.Load(from.c_str()) || !data.Trim(static_cast<int32_t>(first), static_cast<int32_t>(last)) ||
        !data.SaveAs(to.c_str()))
        return E_FAIL;
    return S_OK;
}

// ---- cEditVXF2D

HRESULT cEditVXF2D::CanDelete()
{
    std::map<int, std::string> csv;
    // This only answers whether CSV files exist, using the listing; Delete lists the folder again.
    return listCsvFiles(m_moviePath, csv, m_listing);
}

HRESULT cEditVXF2D::Delete()
{
    std::map<int, std::string> csv;
    if (HRESULT hr = listCsvFiles(m_moviePath, csv); FAILED(hr))
        return hr;
    std::vector<std::string> files;
    for (auto& [n, path] : csv)
        files.push_back(std::move(path));
    // The .vxf is deleted after the CSV files.
    files.push_back(oldSideFile(m_moviePath, ".vxf"));
    return DeleteEach(files);
}

std::vector<FileMove> cEditVXF2D::RenameMoves(const std::string& newPath) const
{
    std::vector<FileMove> moves{{oldSideFile(m_moviePath, ".vxf", m_listing), newSideFile(newPath, ".vxf")}};
    std::map<int, std::string> csv;
    // The result is ignored: with no CSV file only the .vxf move remains, which Rename detects by
    // a size of one.
    listCsvFiles(m_moviePath, csv, m_listing);
    const std::string newBase = BasePath(newPath);
    for (const auto& [n, path] : csv)
        moves.push_back({path, NumberedPath(newBase, n, "csv")});
    return moves;
}

HRESULT cEditVXF2D::Rename(const std::string& newPath)
{
    const std::vector<FileMove> moves = RenameMoves(newPath);
    if (moves.size() == 1)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return MoveFiles(moves);
}

HRESULT cEditVXF2D::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    const std::string from = oldSideFile(m_moviePath, ".vxf", m_listing);
    const std::string to = newSideFile(newPath, ".vxf");
    if (ReplacesSourceEntry(to, from))
        return E_FAIL;
    if (HRESULT hr = ForceCopyFile(to, from); FAILED(hr))
        return hr;
    const std::map<int, std::string> csv =
        ListNumberedFiles(ParentFolder(m_moviePath), BaseName(m_moviePath), "csv", m_listing);
    const std::string newBase = BasePath(newPath);
    int64_t i = 0;
    // i counts every frame of the range, whether present or not. With first 10, last 12 and only
    // CSV 10 and 12, the copies are numbered 0 and 2, leaving 1 unused.
    for (int64_t frame = first; frame <= last; ++frame, ++i) {
        // The frame is wrapped to 32 bits to match the int keys of the listing.
        const auto source = csv.find(static_cast<int32_t>(static_cast<uint32_t>(frame)));
        if (source == csv.end())
            continue;
        if (HRESULT hr = ForceCopyFile(NumberedPath(newBase, i, "csv"), source->second); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// ---- cEditQLSPE

HRESULT cEditQLSPE::Delete()
{
    // S_FALSE answers a skipped deletion without failing: another movie still shares the folder's
    // spectra.
    if (!NoMovieLeft(ParentFolder(m_moviePath)))
        return S_FALSE;
    return DeleteEach(DeleteFiles({}));
}

std::vector<std::string> cEditQLSPE::DeleteFiles(const std::vector<std::string>& leaving) const
{
    const std::string folder = ParentFolder(m_moviePath);
    std::vector<std::string> files;
    if (!NoMovieLeft(folder, leaving, m_listing))
        return files;
    for (const char* name : {kSpectrumIndexName, kSpectrumSyncName}) {
        if (std::optional<std::string> path = FindFolderFile(folder, name, m_listing))
            files.push_back(std::move(*path));
    }
    for (std::string& path : FolderFiles(folder, m_listing, isFitsName))
        files.push_back(std::move(path));
    return files;
}

// Spectrum files carry fixed names rather than the movie's, so a rename leaves them as they are.
HRESULT cEditQLSPE::Rename(const std::string&) { return S_OK; }

HRESULT cEditQLSPE::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    const std::string from = ParentFolder(m_moviePath);
    const std::string to = ParentFolder(newPath);
    // The movie's own folder keeps its spectra; a folder not shown to be it gets copies, never
    // over the files they are copied from.
    if (isSameFolder(from, FinalFolder(to)))
        return S_OK;
    // A missing sync file is not an error; only the FITS frames are copied then.
    if (const std::optional<std::string> sync = FindFolderFile(from, kSpectrumSyncName, m_listing)) {
        const std::string copy = joinPath(to, kSpectrumSyncName);
        // This answers E_ACCESSDENIED, unlike the E_FAIL of the other editors; the exports map
        // that code to a message of its own.
        if (ReplacesSourceEntry(copy, *sync))
            return E_ACCESSDENIED;
        if (HRESULT hr = copyRebasedSync(*sync, copy, first, last); FAILED(hr))
            return hr;
    }
    // FITS files are copied whole under their own names, whatever frame range was asked for.
    for (const std::string& path : FolderFiles(from, m_listing, isFitsName)) {
        const std::string copy = joinPath(to, fileNamePart(path));
        if (ReplacesSourceEntry(copy, path))
            return E_ACCESSDENIED;
        if (HRESULT hr = ForceCopyFile(copy, path); FAILED(hr))
            return hr;
    }
    return S_OK;
}

// ---- cEditComment

HRESULT cEditComment::Delete() { return DeleteEach(DeleteFiles({})); }

std::vector<std::string> cEditComment::DeleteFiles(const std::vector<std::string>&) const
{
    std::vector<std::string> files;
    // Both spellings are deleted when both exist.
    for (const char* ending : {"qlcomment", ".qlcomment"}) {
        if (std::optional<std::string> found = FindSideFile(m_moviePath, ending, m_listing))
            files.push_back(std::move(*found));
    }
    return files;
}

std::vector<FileMove> cEditComment::RenameMoves(const std::string& newPath) const
{
    std::optional<std::string> from = FindSideFile(m_moviePath, ".qlcomment", m_listing);
    // The older name is used only when no current file exists, and it then moves to the current
    // spelling.
    if (!from)
        from = FindSideFile(m_moviePath, "qlcomment", m_listing);
    if (!from)
        return {};
    return {{*from, newSideFile(newPath, ".qlcomment")}};
}

HRESULT cEditComment::Rename(const std::string& newPath) { return MoveFiles(RenameMoves(newPath)); }

HRESULT cEditComment::TrimCopy(const std::string&, int64_t, int64_t) { return S_OK; }

} // namespace ql::avitools
