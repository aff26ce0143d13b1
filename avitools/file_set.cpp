#include "avitools/file_set.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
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

HRESULT MoveFiles(const std::vector<FileMove>& moves)
{
    for (auto move = moves.begin(); move != moves.end(); ++move) {
        const HRESULT hr = MovePath(move->to, move->from);
        if (SUCCEEDED(hr))
            continue;
        while (move != moves.begin()) {
            --move;
            MovePath(move->from, move->to);
        }
        return hr;
    }
    return S_OK;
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
    const MovieFiles movies = ScanMovieFiles(folder, listing);
    if (!movies.any(true) || leaving.empty())
        return !movies.any(true);
    // A delete or a move takes names, not files: every listed movie name that no leaving path
    // reaches stays, whatever file it reaches (another hard link of a leaving movie, a symbolic
    // link to it, dangling once it goes). A leaving path may spell the name or the folder
    // otherwise (a card ignores case); where the listing cannot tell, the movie stays.
    FolderEntries leavingMovies(folder, listing ? listing->Of(folder) : nullptr);
    for (const std::string& path : leaving) {
        if (kindOfName(path) != MovieKind::None)
            leavingMovies.addPath(path);
    }
    for (const std::vector<std::string>* kind : {&movies.avi, &movies.mv, &movies.cm8, &movies.qlvideo}) {
        for (const std::string& movie : *kind) {
            if (!leavingMovies.holds(fileNamePart(movie)).value_or(false))
                return false;
        }
    }
    return true;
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
    // The own set may be a whole set of pictures, the names to check mostly none. An own entry
    // may be spelt otherwise (its folder or name in another case); another link of an own file
    // is an entry that stays, and clashes.
    std::optional<FolderEntries> own;
    for (const std::string& path : candidates) {
        const std::string_view name = fileNamePart(path);
        const bool clash = kind == ClashKind::Mv
                               ? HasExtension(name, "mv") || (HasExtension(name, "bmp") && EndsInFrameNumber(name))
                               : HasExtension(name, "vxf") || (HasExtension(name, "csv") && EndsInFrameNumber(name));
        if (!clash)
            continue;
        if (!own) {
            own.emplace(survey.m_folder, survey.m_listing.Of(survey.m_folder));
            for (const std::string& file : ownSet)
                own->addPath(file);
        }
        if (!own->holds(name).value_or(false))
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
    // The entries replaced, by folder: an old set may be as large as the new. Another link of a
    // replaced file is an entry of its own, which the rename leaves: it takes its name.
    std::unordered_map<std::string, FolderEntries> replacedEntries;
    for (const FileMove& move : moves) {
        const std::string folder = ParentFolder(move.to);
        const FolderIndex* index = listing ? listing->Of(folder) : nullptr;
        // Only a name the listing holds in some case may be taken (a file system may ignore case).
        if (index && !index->mayHold(fileNamePart(move.to)))
            continue;
        if (!PathTaken(move.to))
            continue;
        auto entries = replacedEntries.find(folder);
        if (entries == replacedEntries.end()) {
            entries = replacedEntries.emplace(folder, FolderEntries(folder, index)).first;
            for (const std::string& path : replaced)
                entries->second.addPath(path);
        }
        if (!entries->second.holds(fileNamePart(move.to)).value_or(false))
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
    // The set's folder may be the new one spelt otherwise (a card ignores case, a link): the
    // transaction takes its files as names of the new folder, so that each moves by one rename
    // and each layout is the old file that its rewritten copy replaces.
    const bool sameFolder = m_folder == newFolder || isSameFolder(m_folder, newFolder);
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
        if (HRESULT hr = rename.stageMove(move.from, fileNamePart(move.to)); hr != S_OK)
            return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    // Layouts stay where they are and name the movie's new file: rewritten copies replace them,
    // in this transaction when they share its folder, else in one of the old folder's. Both are
    // staged before anything moves, so that a layout that cannot be rewritten refuses the rename.
    std::vector<std::string> layouts;
    for (const auto& editor : m_editors) {
        if (const auto* layout = dynamic_cast<const cEditSyncLayout*>(editor.get()))
            layouts = layout->LayoutsOfMovie();
    }
    const bool layoutsElsewhere = !sameFolder && !layouts.empty();
    FolderTransaction oldFolder;
    if (layoutsElsewhere) {
        if (HRESULT hr = oldFolder.begin(m_folder); FAILED(hr))
            return hr;
    }
    FolderTransaction& layoutChange = layoutsElsewhere ? oldFolder : rename;
    for (const std::string& layout : layouts) {
        const std::string staged = layoutChange.stagedPath(fileNamePart(layout));
        layoutChange.addOldFile(layout);
        if (HRESULT hr = copyFile(layout, staged, false); FAILED(hr))
            return hr;
        if (HRESULT hr = RewriteMoviePath(staged, newPath); FAILED(hr))
            return hr;
    }
    // What can refuse the old folder's commit is looked at before the first: the movie moves only
    // when its layouts can follow (a file held open on a share is still found only then).
    if (layoutsElsewhere) {
        if (HRESULT hr = oldFolder.checkRights(); FAILED(hr))
            return hr;
    }
    if (HRESULT hr = rename.commit(); FAILED(hr))
        return hr;
    if (!layoutsElsewhere)
        return S_OK;
    // The movie has its new name now. A layout left naming the old one is the rename's failure
    // (not a name taken at the new path, which the caller would report).
    const HRESULT hr = oldFolder.commit();
    return hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) ? E_FAIL : hr;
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
