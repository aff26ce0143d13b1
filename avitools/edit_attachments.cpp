#include "avitools/edit_attachments.h"

#include <cstring>

#include "avitools/file_ops.h"
#include "kvddata/kvddata.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"

namespace ql::avitools {
namespace {

// The old side file as it exists (any case), else the name it would have.
std::string oldSideFile(const std::string& moviePath, std::string_view ending, const FolderListing* listing = nullptr)
{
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
    out = ListNumberedFiles(ParentFolder(moviePath), BaseName(moviePath), "csv", listing);
    return out.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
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
    const FileMove move = RenameMoves(newPath).front();
    return MovePath(move.to, move.from);
}

HRESULT cEditKVD2D::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    const std::string from = oldSideFile(m_moviePath, ".kvd", m_listing);
    const std::string to = newSideFile(newPath, ".kvd");
    if (isSameFile(from, FinalPath(to)))
        return E_FAIL;
    cKvdData data;
    if (!data.Load(from.c_str()) || !data.Trim(static_cast<int32_t>(first), static_cast<int32_t>(last)) ||
        !data.SaveAs(to.c_str()))
        return E_FAIL;
    return S_OK;
}

// ---- cEditVXF2D

HRESULT cEditVXF2D::CanDelete()
{
    std::map<int, std::string> csv;
    return listCsvFiles(m_moviePath, csv, m_listing);
}

HRESULT cEditVXF2D::Delete()
{
    std::map<int, std::string> csv;
    if (HRESULT hr = listCsvFiles(m_moviePath, csv); FAILED(hr))
        return hr;
    for (const auto& [n, path] : csv)
        ForceDeleteFile(path);
    return ForceDeleteFile(oldSideFile(m_moviePath, ".vxf"));
}

std::vector<FileMove> cEditVXF2D::RenameMoves(const std::string& newPath) const
{
    std::vector<FileMove> moves{{oldSideFile(m_moviePath, ".vxf", m_listing), newSideFile(newPath, ".vxf")}};
    std::map<int, std::string> csv;
    listCsvFiles(m_moviePath, csv, m_listing);
    const std::string newBase = BasePath(newPath);
    for (const auto& [n, path] : csv)
        moves.push_back({path, NumberedPath(newBase, n, "csv")});
    return moves;
}

HRESULT cEditVXF2D::Rename(const std::string& newPath)
{
    const std::vector<FileMove> moves = RenameMoves(newPath);
    if (HRESULT hr = MovePath(moves.front().to, moves.front().from); FAILED(hr))
        return hr;
    if (moves.size() == 1)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (auto move = moves.begin() + 1; move != moves.end(); ++move)
        MovePath(move->to, move->from);
    return S_OK;
}

HRESULT cEditVXF2D::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    const std::string from = oldSideFile(m_moviePath, ".vxf", m_listing);
    const std::string to = newSideFile(newPath, ".vxf");
    if (isSameFile(from, FinalPath(to)))
        return E_FAIL;
    if (HRESULT hr = ForceCopyFile(to, from); FAILED(hr))
        return hr;
    const std::map<int, std::string> csv =
        ListNumberedFiles(ParentFolder(m_moviePath), BaseName(m_moviePath), "csv", m_listing);
    const std::string newBase = BasePath(newPath);
    int64_t i = 0;
    for (int64_t frame = first; frame <= last; ++frame, ++i) {
        const auto source = csv.find(static_cast<int32_t>(static_cast<uint32_t>(frame)));
        if (source != csv.end())
            ForceCopyFile(NumberedPath(newBase, i, "csv"), source->second);
    }
    return S_OK;
}

// ---- cEditQLSPE

HRESULT cEditQLSPE::Delete()
{
    const std::string folder = ParentFolder(m_moviePath);
    if (!NoMovieLeft(folder))
        return S_FALSE;
    for (const char* name : {kSpectrumIndexName, kSpectrumSyncName}) {
        if (std::optional<std::string> path = findFileIgnoringCase(folder, name))
            ForceDeleteFile(*path);
    }
    for (const std::string& path : FolderFiles(folder)) {
        if (HasExtension(path, "fits"))
            ForceDeleteFile(path);
    }
    return S_OK;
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

HRESULT cEditQLSPE::Rename(const std::string&) { return S_OK; }

HRESULT cEditQLSPE::TrimCopy(const std::string& newPath, int64_t first, int64_t last)
{
    const std::string from = ParentFolder(m_moviePath);
    const std::string to = ParentFolder(newPath);
    if (isSameFile(from, FinalFolder(to)))
        return S_OK;
    const std::optional<std::string> sync = FindFolderFile(from, kSpectrumSyncName, m_listing);
    const std::string syncCopy = joinPath(to, kSpectrumSyncName);
    const bool syncCopied = sync && SUCCEEDED(ForceCopyFile(syncCopy, *sync));
    for (const std::string& path : FolderFiles(from, m_listing, isFitsName))
        ForceCopyFile(joinPath(to, fileNamePart(path)), path);
    if (syncCopied) {
        // The first 16 bytes are the frame range the sync data covers, in the source's numbering.
        File file;
        int64_t range[2] = {};
        if (SUCCEEDED(file.open(syncCopy, File::readWrite)) && SUCCEEDED(file.readAt(range, sizeof range, 0))) {
            const int64_t base = range[0];
            range[0] = base + first;
            range[1] = base + last;
            file.writeAt(range, sizeof range, 0);
        }
    }
    return S_OK;
}

// ---- cEditComment

HRESULT cEditComment::Delete()
{
    ForceDeleteFile(oldSideFile(m_moviePath, "qlcomment"));
    ForceDeleteFile(oldSideFile(m_moviePath, ".qlcomment"));
    return S_OK;
}

std::vector<std::string> cEditComment::DeleteFiles(const std::vector<std::string>&) const
{
    std::vector<std::string> files;
    for (const char* ending : {"qlcomment", ".qlcomment"}) {
        if (std::optional<std::string> found = FindSideFile(m_moviePath, ending, m_listing))
            files.push_back(std::move(*found));
    }
    return files;
}

std::vector<FileMove> cEditComment::RenameMoves(const std::string& newPath) const
{
    std::optional<std::string> from = FindSideFile(m_moviePath, ".qlcomment", m_listing);
    if (!from)
        from = FindSideFile(m_moviePath, "qlcomment", m_listing);
    if (!from)
        return {};
    return {{*from, newSideFile(newPath, ".qlcomment")}};
}

HRESULT cEditComment::Rename(const std::string& newPath)
{
    for (const FileMove& move : RenameMoves(newPath))
        MovePath(move.to, move.from);
    return S_OK;
}

HRESULT cEditComment::TrimCopy(const std::string&, int64_t, int64_t) { return S_OK; }

} // namespace ql::avitools
