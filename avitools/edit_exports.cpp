#include "avitools/edit_exports.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "avitools/edit_attachments.h"
#include "avitools/edit_sync.h"
#include "avitools/file_ops.h"
#include "avitools/file_set.h"
#include "avitools/qlvideo_sound.h"
#include "avitools/string_table.h"
#include "platform/base/diagnostics.h"
#include "platform/base/exportguard.h"
#include "platform/forms/application.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/transaction.h"
#include "platform/text/ascii.h"

using namespace ql::avitools;

namespace {

enum class Operation { Delete, Rename, Trim };

// The message of an operation's failure.
int failureMessage(Operation operation, HRESULT hr)
{
    if (hr == E_ACCESSDENIED)
        return 309;
    switch (operation) {
    case Operation::Delete: return 302;
    case Operation::Rename: return 306;
    case Operation::Trim: return hr == E_NOTIMPL ? 308 : 307;
    }
    return 307;
}

int32_t refuse(uintptr_t owner, int id)
{
    ShowErrorMessage(owner, id);
    return 0;
}

int32_t failed(uintptr_t owner, Operation operation, HRESULT hr)
{
    return refuse(owner, failureMessage(operation, hr));
}

// An existing target can be opened for reading and writing (our writers replace files by rename,
// so a reader elsewhere keeps its old file; what stops us is a lack of permission).
bool openableForWriting(const std::string& path)
{
    ql::File file;
    return SUCCEEDED(file.open(path, ql::File::readWrite));
}

// The files a collected set stands for: its inputs and the members its editors move and delete
// (moves: its RenameMoves to any name), numbered pictures and CSV files included. A numbered file
// that only shares the base name (CSV files beside a movie without ".vxf") is not the set's.
void addSetFiles(const cMovieFileSet& set, const std::vector<FileMove>& moves, std::vector<std::string>& files)
{
    files.reserve(files.size() + set.inputs().size() + moves.size());
    files.insert(files.end(), set.inputs().begin(), set.inputs().end());
    for (const FileMove& move : moves)
        files.push_back(move.from);
}

// The old set at a path that will be replaced.
struct OldTarget {
    std::unique_ptr<cMovieFileSet> set;
    std::vector<std::string> files;   // what it stands for, which never clashes with the new name
    std::vector<std::string> members; // its own files, which the new set replaces or removes

    // listing: of the target's folder, as Prepared took it.
    OldTarget(const std::string& path, const FolderListing& listing)
    {
        if (!ql::fileExists(path))
            return;
        set = std::make_unique<cMovieFileSet>(path);
        set->UseListing(listing);
        if (set->Collect()) {
            const std::vector<FileMove> moves = set->RenameMoves(path);
            addSetFiles(*set, moves, files);
            for (const FileMove& move : moves)
                members.push_back(move.from);
            for (const char* ending : {".qlcomment", "qlcomment"}) {
                if (std::optional<std::string> comment = FindSideFile(path, ending, &set->listing()))
                    members.push_back(std::move(*comment));
            }
            // The layouts naming the old movie go with it: left, they would name the new one.
            for (const auto& editor : set->editors()) {
                if (const auto* layouts = dynamic_cast<const cEditSyncLayout*>(editor.get())) {
                    const std::vector<std::string> own = layouts->LayoutsOfMovie();
                    files.insert(files.end(), own.begin(), own.end());
                    members.insert(members.end(), own.begin(), own.end());
                }
            }
        } else {
            files.push_back(path);
            members.push_back(path);
        }
    }
    // The refusal deleting it would give before deleting anything.
    HRESULT canRemove() const { return set ? set->CanDeleteAll() : S_OK; }
};

// The source set, the survey of the target folder and the old set at the target, with the
// refusals of the writing exports in their order (0: none). Each folder is listed once, after the
// probe of the target folder (a write): the survey, the set and the old set hold those listings
// until the export writes.
struct Prepared {
    // names: name clashes; moving: the source's own files leave, so they do not clash either.
    enum Checks : unsigned { names = 1, sync = 2, moving = 4 };

    cFolderSurvey survey;
    cMovieFileSet set;
    std::optional<OldTarget> old;
    std::vector<FileMove> moves; // moving: the set's RenameMoves(target)
    int refusal = 0;

    Prepared(const std::string& source, const std::string& target, unsigned checks) : set(source)
    {
        // The probe runs when it did (a set is collected only for a movie kind, the folder
        // exists), but first; its answer keeps its place among the refusals.
        survey.m_folder = ParentFolder(target);
        const bool collectable = movieKindOf(source) != MovieKind::None;
        const bool folderFound = collectable && ql::folderExists(survey.m_folder);
        const bool writable = folderFound && survey.IsWritable();
        FolderListing listing(survey.m_folder);
        listing.Take();
        survey.Scan(target, listing);
        set.UseListing(listing);
        if (!set.Collect()) {
            refusal = 303;
            return;
        }
        if (checks & names)
            old.emplace(target, listing);
        if (checks & moving) {
            moves = set.RenameMoves(target);
            addSetFiles(set, moves, old->files);
        }
        if (!folderFound)
            refusal = 304;
        else if (!writable)
            refusal = 305;
        else if ((checks & names) && nameClash(target))
            refusal = 204;
        else if ((checks & sync) && survey.m_sync.any())
            refusal = 202;
        else if ((checks & sync) && set.syncFiles().any() && survey.m_movies.any(false))
            refusal = 203;
    }

    bool nameClash(const std::string& newPath) const
    {
        return (!set.FindInput("mv").empty() && HasNameClash(survey, newPath, ClashKind::Mv, old->files)) ||
               (!set.FindInput("vxf").empty() && HasNameClash(survey, newPath, ClashKind::Vxf, old->files));
    }
};

// A trim copies the layouts naming the movie into another folder, naming the copy: a name they
// cannot hold is refused before any work; a folder not shown to be the movie's own is another.
HRESULT layoutsCanName(const cMovieFileSet& set, const std::string& target)
{
    if (ql::isSameFolder(set.folder(), ParentFolder(target)))
        return S_OK;
    for (const auto& editor : set.editors()) {
        if (const auto* layouts = dynamic_cast<const cEditSyncLayout*>(editor.get()))
            return layouts->CanRename(target);
    }
    return S_OK;
}

// Spectrum files belong to the folder: a copy's replace the target folder's.
bool isFolderFile(std::string_view name)
{
    return ql::equalsIgnoringAsciiCase(name, kSpectrumSyncName) || ql::equalsIgnoringAsciiCase(name, kSpectrumIndexName) ||
           HasExtension(name, "fits");
}

int32_t trimMovie(uintptr_t owner, const char* sourceText, const char* targetText, int32_t first, int32_t last,
                  const int32_t* video, const int32_t* audio)
{
    if (!sourceText || !targetText)
        return 0;
    const std::string source = sourceText;
    const std::string target = targetText;
    if (SameMovieName(source, target))
        return refuse(owner, 102);
    if (ql::fileExists(target) && !openableForWriting(target))
        return refuse(owner, 309);

    Prepared job(source, target, Prepared::names | Prepared::sync);
    if (job.refusal)
        return refuse(owner, job.refusal);
    if (HRESULT hr = job.set.CanTrimCopyAll(); FAILED(hr))
        return failed(owner, Operation::Trim, hr);
    if (FAILED(job.old->canRemove()))
        return refuse(owner, 302);

    if (FAILED(ql::checkFinalPath(target)) || FAILED(layoutsCanName(job.set, target)))
        return refuse(owner, 307);

    // The copy is made in the folder's staging area under the target's names; the commit puts it
    // in place of the old set in one step, so a failure or a kill leaves the folder as it was.
    ql::FolderTransaction save;
    if (FAILED(save.begin(job.survey.m_folder)))
        return refuse(owner, 305);
    // Beginning wrote to the target folder: the source set looks at it again when it may be its
    // own (a second look costs a listing, a stale one would miss the staging folder).
    job.survey.m_listing.Drop();
    if (ql::isSameFile(job.set.folder(), job.survey.m_folder))
        job.set.TakeListing();
    for (const std::string& path : job.old->members)
        save.addOldFile(path);
    const std::string staged = save.stagedPath(ql::fileNamePart(target));
    job.set.SetStreamFlags(video, audio);
    if (HRESULT hr = job.set.TrimCopyAll(staged, first, last); FAILED(hr))
        return failed(owner, Operation::Trim, hr);
    // A ".qlvideo" movie keeps its sound beside it: the copy gets the same frames of it.
    QlvideoWave wave;
    if (FindQlvideoWave(source, wave) && !TrimWaveFileRange(wave, staged, first, last))
        return refuse(owner, 307);
    for (const std::string& name : save.stagedNames()) {
        if (isFolderFile(name))
            save.addOldFile(ql::joinPath(job.survey.m_folder, name));
    }
    if (HRESULT hr = save.commit(); FAILED(hr))
        return refuse(owner, hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) ? 204 : 307);
    return 1;
}

} // namespace

static int32_t deleteMovieFile(uintptr_t owner, const char* pathText)
{
    const ql::forms::WaitCursor wait;
    if (!pathText)
        return 0;
    const std::string path = pathText;
    cMovieFileSet set(path);
    set.TakeListing();
    if (!set.Collect())
        return refuse(owner, 303);
    if (HRESULT hr = set.DeleteAll(); FAILED(hr))
        return failed(owner, Operation::Delete, hr);
    std::error_code error;
    const std::string folder = ParentFolder(path);
    if (std::filesystem::is_empty(folder, error) && !error && AskYesNo(owner, 200, 100) == IDYES) {
        if (FAILED(ForceRemoveFolder(folder)))
            return 0;
    }
    return 1;
}

static int32_t renameMovieFile(uintptr_t owner, const char* oldText, const char* newText)
{
    const ql::forms::WaitCursor wait;
    if (!oldText || !newText)
        return 0;
    const std::string oldPath = oldText;
    const std::string newPath = newText;
    if (SameMovieName(oldPath, newPath))
        return refuse(owner, 306);

    Prepared job(oldPath, newPath, Prepared::names | Prepared::moving);
    if (job.refusal)
        return refuse(owner, job.refusal);
    // A new name of any member taken by a file that is not replaced: refused while nothing has
    // moved or gone, instead of failing half-way through the set. Checked once, here.
    if (!FirstTakenName(job.moves, job.old->members, &job.survey.m_listing).empty())
        return refuse(owner, 204);
    if (FAILED(job.old->canRemove()))
        return refuse(owner, 302);
    if (FAILED(ql::checkFinalPath(newPath)))
        return refuse(owner, 306);
    // The old set at the new name goes in the rename's own commit.
    if (HRESULT hr = job.set.RenameAll(newPath, job.old->members, &job.moves); FAILED(hr))
        return refuse(owner, hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) ? 204 : failureMessage(Operation::Rename, hr));
    return 1;
}

static int32_t checkTrimMovieFile(uintptr_t owner, const char* sourceText, const char* targetText)
{
    if (!sourceText || !targetText)
        return 0;
    const std::string source = sourceText;
    const std::string target = targetText;
    if (SameMovieName(source, target))
        return refuse(owner, 102);
    if (ql::fileExists(target)) {
        if (AskYesNo(owner, 201, 105) != IDYES)
            return 0;
        if (!openableForWriting(target))
            return refuse(owner, 309);
    }
    // Name clashes are the save's own refusal (204), not the check's.
    const Prepared job(source, target, Prepared::sync);
    return job.refusal ? refuse(owner, job.refusal) : 1;
}

static int32_t existsAttachmentFile(const char* pathText)
{
    if (!pathText)
        return 0;
    FolderListing listing(ParentFolder(pathText));
    listing.Take();
    cFolderSurvey survey;
    survey.Scan(pathText, listing);
    cMovieFileSet set(pathText);
    set.UseListing(listing);
    return set.Collect() && !survey.m_sync.any() ? 1 : 0;
}

static int32_t trimMovieFile2(uintptr_t owner, const char* source, const char* target, const int32_t* rects,
                              int32_t first, int32_t last, const int32_t* video, const int32_t* audio)
{
    // The rectangles (the panes' regions) are taken and never read: a save keeps the whole picture.
    static_cast<void>(rects);
    const ql::forms::WaitCursor wait;
    return trimMovie(owner, source, target, first, last, video, audio);
}

static int32_t trimMovieFile(uintptr_t owner, const char* source, const char* target, int32_t first,
                             int32_t last, const int32_t* video, const int32_t* audio)
{
    const ql::forms::WaitCursor wait;
    return trimMovie(owner, source, target, first, last, video, audio);
}

static int32_t trimDataFile(uintptr_t owner, const char* sourceText, const char* targetText, int32_t first,
                            int32_t last)
{
    const ql::forms::WaitCursor wait;
    if (!sourceText || !targetText)
        return 0;
    cMovieFileSet set(sourceText);
    if (!set.Collect())
        return refuse(owner, 303);
    set.DropMovieEditor();
    if (HRESULT hr = set.CanTrimCopyAll(); FAILED(hr))
        return failed(owner, Operation::Trim, hr);
    const std::string target = targetText;
    if (FAILED(ql::checkFinalPath(target)) || FAILED(layoutsCanName(set, target)))
        return refuse(owner, 307);
    // The side files follow an exported movie and replace what has their names, all at once.
    ql::FolderTransaction save;
    if (HRESULT hr = save.begin(ParentFolder(target)); FAILED(hr))
        return failed(owner, Operation::Trim, hr);
    save.setReplaceAnything(true);
    if (HRESULT hr = set.TrimCopyAll(save.stagedPath(ql::fileNamePart(target)), first, last); FAILED(hr))
        return failed(owner, Operation::Trim, hr);
    if (HRESULT hr = save.commit(); FAILED(hr))
        return failed(owner, Operation::Trim, hr);
    return 1;
}

// Nothing thrown leaves the exports: a failure inside answers 0, as a refusal does.
QL_EXPORT int32_t qlavivb6DeleteMovieFile(uintptr_t owner, const char* pathText)
{
    return ql::guardExport(int32_t{0}, [&] { return deleteMovieFile(owner, pathText); });
}

QL_EXPORT int32_t qlavivb6RenameMovieFile(uintptr_t owner, const char* oldText, const char* newText)
{
    return ql::guardExport(int32_t{0}, [&] { return renameMovieFile(owner, oldText, newText); });
}

QL_EXPORT int32_t qlavivb6CheckTrimMovieFile(uintptr_t owner, const char* sourceText, const char* targetText)
{
    return ql::guardExport(int32_t{0}, [&] { return checkTrimMovieFile(owner, sourceText, targetText); });
}

QL_EXPORT int32_t qlavivb6ExistsAttachmentFile(const char* pathText)
{
    return ql::guardExport(int32_t{0}, [&] { return existsAttachmentFile(pathText); });
}

QL_EXPORT int32_t qlavivb6TrimMovieFile2(uintptr_t owner, const char* source, const char* target, const int32_t* rects,
                                         int32_t first, int32_t last, const int32_t* video, const int32_t* audio)
{
    return ql::guardExport(int32_t{0},
                           [&] { return trimMovieFile2(owner, source, target, rects, first, last, video, audio); });
}

QL_EXPORT int32_t qlavivb6TrimMovieFile(uintptr_t owner, const char* source, const char* target, int32_t first,
                                        int32_t last, const int32_t* video, const int32_t* audio)
{
    return ql::guardExport(int32_t{0}, [&] { return trimMovieFile(owner, source, target, first, last, video, audio); });
}

QL_EXPORT int32_t qlavivb6TrimDataFile(uintptr_t owner, const char* sourceText, const char* targetText, int32_t first,
                                       int32_t last)
{
    return ql::guardExport(int32_t{0}, [&] { return trimDataFile(owner, sourceText, targetText, first, last); });
}
