#include "avitools/file_set.h"

#include <algorithm>
#include <iterator>
#include <optional>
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

namespace {

MovieKind kindOfName(std::string_view path)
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

bool isSyncFileName(std::string_view name)
{
    return HasExtension(name, "txt") || HasExtension(name, "qlbin") || HasExtension(name, "mtvl") ||
           HasExtension(name, "mtavi");
}

// A listing of the set's folder for the look-ups of one call: the one the set holds, else one
// taken now and dropped after the call.
class CallListing {
public:
    explicit CallListing(FolderListing& listing) : m_listing(listing), m_own(!listing.Of(listing.folder()))
    {
        if (m_own)
            m_listing.Take();
    }
    ~CallListing()
    {
        if (m_own)
            m_listing.Drop();
    }
    CallListing(const CallListing&) = delete;
    CallListing& operator=(const CallListing&) = delete;

private:
    FolderListing& m_listing;
    bool m_own;
};

} // namespace

MovieKind movieKindOf(const std::string& path) { return kindOfName(path); }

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

MovieFiles ScanMovieFiles(const std::string& folder, const FolderListing* listing)
{
    MovieFiles files;
    const auto isMovie = [](std::string_view name) { return kindOfName(name) != MovieKind::None; };
    for (std::string& path : FolderFiles(folder, listing, isMovie)) {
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

SyncFiles ScanSyncFiles(const std::string& folder, const FolderListing* listing)
{
    SyncFiles files;
    for (std::string& path : FolderFiles(folder, listing, isSyncFileName)) {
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

bool NoMovieLeft(const std::string& folder, const std::vector<std::string>& leaving, const FolderListing* listing)
{
    // The folder's movies are few, the files leaving may be a whole set of pictures: one pass.
    const MovieFiles movies = ScanMovieFiles(folder, listing);
    std::unordered_set<std::string_view> staying;
    for (const std::vector<std::string>* kind : {&movies.avi, &movies.mv, &movies.cm8, &movies.qlvideo})
        staying.insert(kind->begin(), kind->end());
    for (const std::string& path : leaving) {
        if (staying.empty())
            break;
        staying.erase(path);
    }
    if (staying.empty() || leaving.empty())
        return staying.empty();
    // A movie that leaves under another spelling of its name or folder (a card ignores case).
    FileKeys leavingMovies;
    for (const std::string& path : leaving) {
        if (kindOfName(path) != MovieKind::None)
            leavingMovies.add(path);
    }
    return !leavingMovies.empty() && std::all_of(staying.begin(), staying.end(), [&](std::string_view path) {
        return leavingMovies.holds(std::string(path));
    });
}

void cFolderSurvey::Scan(const std::string& targetPath)
{
    Scan(targetPath, FolderListing());
    m_listing.Drop();
}

void cFolderSurvey::Scan(const std::string& targetPath, const FolderListing& listing)
{
    m_folder = ParentFolder(targetPath);
    m_listing = FolderListing(m_folder);
    if (listing.Of(m_folder))
        m_listing = listing;
    else
        m_listing.Take();
    m_movies = ScanMovieFiles(m_folder, &m_listing);
    m_sync = ScanSyncFiles(m_folder, &m_listing);
}

bool cFolderSurvey::IsWritable() const
{
    // A transaction's staging folder, made and removed: a probe killed in between leaves nothing
    // that the next transaction in the folder does not clear.
    m_listing.Drop();
    FolderTransaction probe;
    return SUCCEEDED(probe.begin(m_folder.empty() ? std::string(".") : m_folder));
}

bool HasNameClash(const cFolderSurvey& survey, const std::string& newPath, ClashKind kind,
                  const std::vector<std::string>& ownSet)
{
    const std::string prefix = BaseName(newPath);
    const auto named = [&prefix](std::string_view name) { return startsWithIgnoringAsciiCase(name, prefix); };
    const std::vector<std::string> candidates = FolderFiles(survey.m_folder, &survey.m_listing, named);
    // The own set may be a whole set of pictures, the names to check mostly none.
    std::unordered_set<std::string_view> own;
    if (!candidates.empty())
        own.insert(ownSet.begin(), ownSet.end());
    std::optional<FileKeys> ownFiles;
    for (const std::string& path : candidates) {
        const std::string_view name = fileNamePart(path);
        const bool clash = kind == ClashKind::Mv
                               ? HasExtension(name, "mv") || (HasExtension(name, "bmp") && EndsInFrameNumber(name))
                               : HasExtension(name, "vxf") || (HasExtension(name, "csv") && EndsInFrameNumber(name));
        if (!clash || own.count(path))
            continue;
        // An own file spelt otherwise (its folder or name in another case, a link).
        if (!ownFiles) {
            ownFiles.emplace();
            for (const std::string& file : ownSet)
                ownFiles->add(file);
        }
        if (!ownFiles->holds(path))
            return true;
    }
    return false;
}

cMovieFileSet::cMovieFileSet(std::string moviePath)
    : m_moviePath(std::move(moviePath)), m_folder(ParentFolder(m_moviePath)), m_listing(m_folder)
{
}

cMovieFileSet::~cMovieFileSet() = default;

void cMovieFileSet::UseListing(const FolderListing& shared)
{
    if (shared.Of(m_folder))
        m_listing = shared;
    else
        m_listing.Take();
}

void cMovieFileSet::TakeListing() { m_listing.Take(); }

void cMovieFileSet::DropListing() { m_listing.Drop(); }

bool cMovieFileSet::Collect()
{
    std::unique_ptr<iFileEdit> movie = CreateMovieEditor(m_moviePath);
    if (!movie)
        return false;
    const CallListing held(m_listing);
    const FolderListing* const listed = &m_listing;
    movie->UseListing(listed);
    m_movieEdit = dynamic_cast<iMovieFileEdit*>(movie.get());
    m_editors.push_back(std::move(movie));
    m_inputs.push_back(m_moviePath);
    // A ".qlvideo" movie's own sound goes with its editor.
    if (movieKindOf(m_moviePath) == MovieKind::QlVideo) {
        if (std::optional<std::string> sound = FindSideFile(m_moviePath, ".WAV", listed))
            m_inputs.push_back(std::move(*sound));
    }

    auto addSide = [this, listed](std::optional<std::string> side, std::unique_ptr<iFileEdit> editor) {
        if (!side)
            return;
        editor->UseListing(listed);
        m_inputs.push_back(std::move(*side));
        m_editors.push_back(std::move(editor));
    };
    addSide(FindSideFile(m_moviePath, ".kvd", listed), std::make_unique<cEditKVD2D>(m_moviePath));
    addSide(FindSideFile(m_moviePath, ".vxf", listed), std::make_unique<cEditVXF2D>(m_moviePath));
    addSide(FindFolderFile(m_folder, kSpectrumIndexName, listed), std::make_unique<cEditQLSPE>(m_moviePath));
    addSide(FindSideFile(m_moviePath, ".qlcomment", listed), std::make_unique<cEditComment>(m_moviePath));
    addSide(FindSideFile(m_moviePath, "qlcomment", listed), std::make_unique<cEditComment>(m_moviePath));

    m_sync = ScanSyncFiles(m_folder, listed);
    auto addSync = [this, listed](const std::vector<std::string>& list, std::unique_ptr<iFileEdit> editor) {
        if (list.empty())
            return;
        editor->UseListing(listed);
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
    const HRESULT begun = removal.begin(m_folder);
    // Beginning may finish in the folder what a killed run left: the files are looked up after it.
    m_listing.Drop();
    if (FAILED(begun))
        return begun;
    m_listing.Take();
    const std::vector<std::string> files = DeleteFiles();
    m_listing.Drop();
    for (const std::string& path : files) {
        // Every file was just found: one gone since is a delete that did not happen.
        if (HRESULT hr = removal.addOldFile(path); hr != S_OK)
            return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    return removal.commit();
}

std::string FirstTakenName(const std::vector<FileMove>& moves, const std::vector<std::string>& replaced,
                           const FolderListing* listing)
{
    // The replaced files, looked up once each: an old set may be as large as the new.
    std::optional<FileKeys> replacedFiles;
    for (const FileMove& move : moves) {
        const std::string_view folder = parentFolder(move.to);
        const FolderIndex* index = listing ? listing->Of(folder.empty() ? std::string_view(".") : folder) : nullptr;
        // Only a name the listing holds in some case may be taken (a file system may ignore case).
        if (index && !index->mayHold(fileNamePart(move.to)))
            continue;
        if (!PathTaken(move.to))
            continue;
        if (!replacedFiles) {
            replacedFiles.emplace();
            for (const std::string& path : replaced)
                replacedFiles->add(path);
        }
        if (!replacedFiles->holds(move.to))
            return move.to;
    }
    return {};
}

HRESULT cMovieFileSet::RenameAll(const std::string& newPath, const std::vector<std::string>& replaced,
                                 const std::vector<FileMove>* checkedMoves)
{
    // An editor that could not delete its files (an unreadable MV information file, a ".vxf"
    // without CSV files) cannot move them either.
    if (HRESULT hr = CanDeleteAll(); FAILED(hr))
        return hr;
    std::vector<FileMove> ownMoves;
    if (!checkedMoves) {
        const CallListing held(m_listing);
        ownMoves = RenameMoves(newPath);
        if (!FirstTakenName(ownMoves, replaced, &m_listing).empty())
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    }
    // A name that a layout naming the movie cannot hold is refused while nothing has changed.
    for (const auto& editor : m_editors) {
        if (const auto* layout = dynamic_cast<const cEditSyncLayout*>(editor.get())) {
            if (HRESULT hr = layout->CanRename(newPath); FAILED(hr))
                return hr;
        }
    }
    // The rename writes to the folders from here on.
    m_listing.Drop();
    const std::vector<FileMove>& moves = checkedMoves ? *checkedMoves : ownMoves;
    const std::string newFolder = ParentFolder(newPath);
    // The set's folder may be the new one spelt otherwise (a card ignores case, a link): its files
    // are then named as the new folder spells it, so that each moves by one rename and each
    // layout is the old file that its rewritten copy replaces.
    const bool sameText = m_folder == newFolder;
    const bool respell = !sameText && isSameFile(m_folder, newFolder);
    const auto spelt = [&](const std::string& path) {
        return respell && ParentFolder(path) == m_folder ? joinPath(newFolder, fileNamePart(path)) : path;
    };
    FolderTransaction rename;
    if (HRESULT hr = rename.begin(newFolder); FAILED(hr))
        return hr;
    for (const std::string& path : replaced)
        rename.addOldFile(path);
    std::unordered_set<std::string_view> staged;
    staged.reserve(moves.size());
    for (const FileMove& move : moves) {
        const std::string_view folder = parentFolder(move.to);
        if ((folder.empty() ? std::string_view(".") : folder) != newFolder)
            return E_UNEXPECTED;
        // Both comment editors name the same current file.
        if (!staged.insert(move.to).second)
            continue;
        // In its folder a file moves by one rename at the commit; into another it is linked.
        if (HRESULT hr = rename.stageMove(spelt(move.from), fileNamePart(move.to)); hr != S_OK)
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
    for (const std::string& found : layouts) {
        if (!sameText && !respell) {
            elsewhere.push_back(found);
            continue;
        }
        const std::string layout = spelt(found);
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
        if (moves.empty())
            moves = std::move(own);
        else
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
