#include "avitools/file_set.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_set>

#include "avitools/edit_attachments.h"
#include "avitools/edit_movies.h"
#include "avitools/edit_sync.h"
#include "avitools/file_ops.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/kernel/ini.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/transaction.h"
#include "platform/text/ascii.h"

namespace ql::avitools {

HRESULT iFileEdit::TrimCopyCropped(const std::string& newPath, const CropRect*, int64_t first, int64_t last)
{
    return TrimCopy(newPath, first, last);
}

std::vector<FileMove> iFileEdit::RenameMoves(const std::string&) const { return {}; }

std::vector<std::string> iFileEdit::DeleteFiles(const std::vector<std::string>&) const
{
    std::vector<std::string> files;
    for (FileMove& move : RenameMoves({}))
        files.push_back(std::move(move.from));
    return files;
}

MovieKind movieKindOf(const std::string& path)
{
    if (HasExtension(path, "avi"))
        return MovieKind::Avi;
    if (HasExtension(path, "mv"))
        return MovieKind::Mv;
    if (HasExtension(path, "cm8"))
        return MovieKind::Cm8;
    if (HasExtension(path, "qlvideo"))
        return MovieKind::QlVideo;
    return MovieKind::None;
}

std::unique_ptr<iFileEdit> CreateMovieEditor(const std::string& moviePath)
{
    switch (movieKindOf(moviePath)) {
    case MovieKind::Avi: return std::make_unique<cEditAVI>(moviePath);
    case MovieKind::Mv: return std::make_unique<cEditMV>(moviePath);
    case MovieKind::Cm8: return std::make_unique<cEditCM8>(moviePath);
    case MovieKind::QlVideo: return std::make_unique<cEdit_qlVideo>(moviePath);
    case MovieKind::None: break;
    }
    return nullptr;
}

MovieFiles ScanMovieFiles(const std::string& folder)
{
    MovieFiles files;
    for (std::string& path : FolderFiles(folder)) {
        switch (movieKindOf(path)) {
        case MovieKind::Avi: files.avi.push_back(std::move(path)); break;
        case MovieKind::Mv: files.mv.push_back(std::move(path)); break;
        case MovieKind::Cm8: files.cm8.push_back(std::move(path)); break;
        case MovieKind::QlVideo: files.qlvideo.push_back(std::move(path)); break;
        case MovieKind::None: break;
        }
    }
    return files;
}

bool IsSyncTextFile(const std::string& path)
{
    const std::optional<std::string> tag = readIniValue(path, "Header Section", "識別");
    return tag && *tag == "ZEPTRA";
}

SyncFiles ScanSyncFiles(const std::string& folder)
{
    SyncFiles files;
    for (std::string& path : FolderFiles(folder)) {
        if (HasExtension(path, "txt")) {
            if (IsSyncTextFile(path))
                files.text.push_back(std::move(path));
        } else if (HasExtension(path, "qlbin")) {
            files.binary.push_back(std::move(path));
        } else if (HasExtension(path, "mtvl") || HasExtension(path, "mtavi")) {
            files.layout.push_back(std::move(path));
        }
    }
    return files;
}

bool NoMovieLeft(const std::string& folder, const std::vector<std::string>& leaving)
{
    // The folder's movies are few, the files leaving may be a whole set of pictures: one pass.
    const MovieFiles movies = ScanMovieFiles(folder);
    std::unordered_set<std::string_view> staying;
    for (const std::vector<std::string>* kind : {&movies.avi, &movies.mv, &movies.cm8, &movies.qlvideo})
        staying.insert(kind->begin(), kind->end());
    for (const std::string& path : leaving) {
        if (staying.empty())
            break;
        staying.erase(path);
    }
    return staying.empty();
}

void cFolderSurvey::Scan(const std::string& targetPath)
{
    m_folder = ParentFolder(targetPath);
    m_movies = ScanMovieFiles(m_folder);
    m_sync = ScanSyncFiles(m_folder);
}

bool cFolderSurvey::IsWritable() const
{
    // A transaction's staging folder, made and removed: a probe killed in between leaves nothing
    // that the next transaction in the folder does not clear.
    FolderTransaction probe;
    return SUCCEEDED(probe.begin(m_folder.empty() ? std::string(".") : m_folder));
}

bool HasNameClash(const cFolderSurvey& survey, const std::string& newPath, ClashKind kind,
                  const std::vector<std::string>& ownSet)
{
    const std::string prefix = BaseName(newPath);
    const std::unordered_set<std::string_view> own(ownSet.begin(), ownSet.end());
    for (const std::string& path : FolderFiles(survey.m_folder)) {
        const std::string_view name = fileNamePart(path);
        if (!startsWithIgnoringAsciiCase(name, prefix))
            continue;
        if (own.count(path))
            continue;
        const bool clash = kind == ClashKind::Mv
                               ? HasExtension(name, "mv") || (HasExtension(name, "bmp") && EndsInFrameNumber(name))
                               : HasExtension(name, "vxf") || (HasExtension(name, "csv") && EndsInFrameNumber(name));
        if (clash)
            return true;
    }
    return false;
}

cMovieFileSet::cMovieFileSet(std::string moviePath) : m_moviePath(std::move(moviePath)), m_folder(ParentFolder(m_moviePath)) {}

cMovieFileSet::~cMovieFileSet() = default;

bool cMovieFileSet::Collect()
{
    std::unique_ptr<iFileEdit> movie = CreateMovieEditor(m_moviePath);
    if (!movie)
        return false;
    m_movieEdit = dynamic_cast<iMovieFileEdit*>(movie.get());
    m_editors.push_back(std::move(movie));
    m_inputs.push_back(m_moviePath);
    // A ".qlvideo" movie's own sound goes with its editor.
    if (movieKindOf(m_moviePath) == MovieKind::QlVideo) {
        if (std::optional<std::string> sound = FindSideFile(m_moviePath, ".WAV"))
            m_inputs.push_back(std::move(*sound));
    }

    auto addSide = [this](std::optional<std::string> side, std::unique_ptr<iFileEdit> editor) {
        if (!side)
            return;
        m_inputs.push_back(std::move(*side));
        m_editors.push_back(std::move(editor));
    };
    addSide(FindSideFile(m_moviePath, ".kvd"), std::make_unique<cEditKVD2D>(m_moviePath));
    addSide(FindSideFile(m_moviePath, ".vxf"), std::make_unique<cEditVXF2D>(m_moviePath));
    addSide(findFileIgnoringCase(m_folder, kSpectrumIndexName), std::make_unique<cEditQLSPE>(m_moviePath));
    addSide(FindSideFile(m_moviePath, ".qlcomment"), std::make_unique<cEditComment>(m_moviePath));
    addSide(FindSideFile(m_moviePath, "qlcomment"), std::make_unique<cEditComment>(m_moviePath));

    m_sync = ScanSyncFiles(m_folder);
    auto addSync = [this](const std::vector<std::string>& list, std::unique_ptr<iFileEdit> editor) {
        if (list.empty())
            return;
        m_inputs.insert(m_inputs.end(), list.begin(), list.end());
        m_editors.push_back(std::move(editor));
    };
    addSync(m_sync.text, std::make_unique<cEditSyncT>(m_moviePath));
    addSync(m_sync.binary, std::make_unique<cEditSyncB>(m_moviePath));
    addSync(m_sync.layout, std::make_unique<cEditSyncLayout>(m_moviePath));

    std::stable_sort(m_inputs.begin(), m_inputs.end(), [](const std::string& a, const std::string& b) {
        return asciiLowercased(a) < asciiLowercased(b);
    });
    m_inputs.erase(std::unique(m_inputs.begin(), m_inputs.end()), m_inputs.end());
    outputDebugString("処理対象となる入力ファイルの一覧\r\n");
    for (const std::string& name : m_inputs)
        outputDebugString(name + "\r\n");
    return true;
}

HRESULT cMovieFileSet::CanDeleteAll()
{
    for (const auto& editor : m_editors) {
        if (HRESULT hr = editor->CanDelete(); FAILED(hr))
            return hr;
    }
    return S_OK;
}

std::vector<std::string> cMovieFileSet::DeleteFiles() const
{
    std::vector<std::string> files;
    std::unordered_set<std::string> listed;
    for (const auto& editor : m_editors) {
        for (std::string& path : editor->DeleteFiles(files)) {
            if (listed.insert(path).second)
                files.push_back(std::move(path));
        }
    }
    return files;
}

HRESULT cMovieFileSet::DeleteAll()
{
    if (HRESULT hr = CanDeleteAll(); FAILED(hr))
        return hr;
    FolderTransaction removal;
    if (HRESULT hr = removal.begin(m_folder); FAILED(hr))
        return hr;
    for (const std::string& path : DeleteFiles()) {
        // Every file was just found: one gone since is a delete that did not happen.
        if (HRESULT hr = removal.addOldFile(path); hr != S_OK)
            return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    return removal.commit();
}

std::string FirstTakenName(const std::vector<FileMove>& moves, const std::vector<std::string>& replaced)
{
    // The replaced files by identity, looked up once each: an old set may be as large as the new.
    std::set<std::pair<uint64_t, uint64_t>> replacedFiles;
    bool identitiesKnown = false;
    for (const FileMove& move : moves) {
        if (!PathTaken(move.to))
            continue;
        if (!identitiesKnown) {
            for (const std::string& path : replaced) {
                if (const std::optional<FileIdentity> id = fileIdentity(path))
                    replacedFiles.emplace(id->device, id->inode);
            }
            identitiesKnown = true;
        }
        const std::optional<FileIdentity> id = fileIdentity(move.to);
        if (!id || !replacedFiles.count({id->device, id->inode}))
            return move.to;
    }
    return {};
}

HRESULT cMovieFileSet::RenameAll(const std::string& newPath, const std::vector<std::string>& replaced)
{
    // An editor that could not delete its files (an unreadable MV information file, a ".vxf"
    // without CSV files) cannot move them either.
    if (HRESULT hr = CanDeleteAll(); FAILED(hr))
        return hr;
    const std::vector<FileMove> moves = RenameMoves(newPath);
    if (!FirstTakenName(moves, replaced).empty())
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    const std::string newFolder = ParentFolder(newPath);
    FolderTransaction rename;
    if (HRESULT hr = rename.begin(newFolder); FAILED(hr))
        return hr;
    for (const std::string& path : replaced)
        rename.addOldFile(path);
    std::unordered_set<std::string_view> staged;
    for (const FileMove& move : moves) {
        if (ParentFolder(move.to) != newFolder)
            return E_UNEXPECTED;
        // Both comment editors name the same current file.
        if (!staged.insert(move.to).second)
            continue;
        // In its folder a file moves by one rename at the commit; into another it is linked.
        if (HRESULT hr = rename.stageMove(move.from, fileNamePart(move.to)); hr != S_OK)
            return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // Layouts stay where they are and name the movie's new file: rewritten copies replace them,
    // in this transaction when they share its folder.
    std::vector<std::string> layouts;
    for (const auto& editor : m_editors) {
        if (const auto* layout = dynamic_cast<const cEditSyncLayout*>(editor.get()))
            layouts = layout->LayoutsOfMovie();
    }
    std::vector<std::string> elsewhere;
    for (const std::string& layout : layouts) {
        if (!SameFile(ParentFolder(layout), newFolder)) {
            elsewhere.push_back(layout);
            continue;
        }
        const std::string staged = rename.stagedPath(fileNamePart(layout));
        rename.addOldFile(layout);
        if (HRESULT hr = copyFile(layout, staged, false); FAILED(hr))
            return hr;
        if (HRESULT hr = RewriteMoviePath(staged, newPath); FAILED(hr))
            return hr;
    }
    if (HRESULT hr = rename.commit(); FAILED(hr))
        return hr;
    for (const std::string& layout : elsewhere)
        RewriteMoviePath(layout, newPath);
    return S_OK;
}

std::vector<FileMove> cMovieFileSet::RenameMoves(const std::string& newPath) const
{
    std::vector<FileMove> moves;
    for (const auto& editor : m_editors) {
        std::vector<FileMove> own = editor->RenameMoves(newPath);
        moves.insert(moves.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return moves;
}

HRESULT cMovieFileSet::TrimCopyAll(const std::string& newPath, int64_t first, int64_t last)
{
    for (const auto& editor : m_editors) {
        if (HRESULT hr = editor->TrimCopy(newPath, first, last); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT cMovieFileSet::CanTrimCopyAll()
{
    for (const auto& editor : m_editors) {
        if (HRESULT hr = editor->CanTrimCopy(); FAILED(hr))
            return hr;
    }
    return S_OK;
}


void cMovieFileSet::DropMovieEditor()
{
    std::erase_if(m_editors, [](const std::unique_ptr<iFileEdit>& editor) {
        return dynamic_cast<iMovieFileEdit*>(editor.get()) != nullptr;
    });
    m_movieEdit = nullptr;
}

void cMovieFileSet::SetStreamFlags(const int32_t* video, const int32_t* audio)
{
    if (!m_movieEdit)
        return;
    for (int i = 0; video && i < kMaxStreams; ++i) {
        if (!(video[i] ? m_movieEdit->EnableVideoStream(i) : m_movieEdit->DisableVideoStream(i)))
            break;
    }
    for (int i = 0; audio && i < kMaxStreams; ++i) {
        if (!(audio[i] ? m_movieEdit->EnableAudioStream(i) : m_movieEdit->DisableAudioStream(i)))
            break;
    }
}

std::string cMovieFileSet::FindInput(const std::string& extension) const
{
    for (const std::string& name : m_inputs) {
        if (HasExtension(name, extension))
            return name;
    }
    return {};
}

} // namespace ql::avitools
