#include "avitools/edit_exports.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "avitools/edit_sync.h"
#include "avitools/file_ops.h"
#include "avitools/file_set.h"
#include "avitools/qlvideo_sound.h"
#include "avitools/string_table.h"
#include "platform/base/diagnostics.h"
#include "platform/forms/application.h"
#include "platform/kernel/filelock.h"
#include "platform/kernel/files.h"
#include "platform/kernel/paths.h"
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

// The files a collected set stands for: its inputs and the members its editors move and delete,
// numbered pictures and CSV files included. A numbered file that only shares the base name (CSV
// files beside a movie without ".vxf") is not the set's.
void addSetFiles(const cMovieFileSet& set, std::vector<std::string>& files)
{
    files.insert(files.end(), set.inputs().begin(), set.inputs().end());
    for (FileMove& move : set.RenameMoves(set.moviePath()))
        files.push_back(std::move(move.from));
}

// The old set at a path that will be replaced: collected when something is there.
struct OldTarget {
    std::unique_ptr<cMovieFileSet> set;
    std::vector<std::string> files;   // what it stands for, which never clashes with the new name
    std::vector<std::string> members; // the files its delete removes, whose names a rename may take

    explicit OldTarget(const std::string& path)
    {
        if (!ql::fileExists(path))
            return;
        set = std::make_unique<cMovieFileSet>(path);
        if (set->Collect()) {
            addSetFiles(*set, files);
            for (FileMove& move : set->RenameMoves(path))
                members.push_back(std::move(move.from));
        } else {
            files.push_back(path);
        }
    }
    HRESULT remove() const { return set ? set->DeleteAll() : S_OK; }
    // The refusal remove would give before deleting anything.
    HRESULT canRemove() const { return set ? set->CanDeleteAll() : S_OK; }
};

// The source set, the survey of the target folder and the old set at the target, with the
// refusals of the writing exports in their order (0: none).
struct Prepared {
    // names: name clashes; moving: the source's own files leave, so they do not clash either.
    enum Checks : unsigned { names = 1, sync = 2, moving = 4 };

    cFolderSurvey survey;
    cMovieFileSet set;
    std::optional<OldTarget> old;
    int refusal = 0;

    Prepared(const std::string& source, const std::string& target, unsigned checks) : set(source)
    {
        survey.Scan(target);
        if (!set.Collect()) {
            refusal = 303;
            return;
        }
        if (checks & names)
            old.emplace(target);
        if (checks & moving)
            addSetFiles(set, old->files);
        if (!ql::folderExists(survey.m_folder))
            refusal = 304;
        else if (!survey.IsWritable())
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

// A trim-copy written beside its target under a base name of its own ("<target base>~XXXXXX"),
// so that the old target stays whole until the copy is complete. A hidden marker
// (".<staged base>.trim") is held while the copy runs: a save killed in the middle lets go of it,
// and the next save into the folder removes what that one staged.
class StagedCopy {
public:
    explicit StagedCopy(const std::string& target) : m_folder(ParentFolder(target))
    {
        RemoveAbandonedStages(m_folder);
        m_before = FolderFiles(m_folder);
        std::random_device entropy;
        const std::string ext(ql::extensionPart(target));
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "~%06x", entropy() & 0xFFFFFFu);
            const std::string base = BaseName(target) + tag;
            const bool taken = std::any_of(m_before.begin(), m_before.end(), [&](const std::string& path) {
                return ql::startsWithIgnoringAsciiCase(ql::fileNamePart(path), base);
            });
            const std::string marker = ql::joinPath(m_folder, "." + base + std::string(kMarkerEnding));
            if (!taken && m_marker.createHeld(marker)) {
                m_markerPath = marker;
                m_base = base;
                m_path = ql::joinPath(m_folder, ext.empty() ? base : base + "." + ext);
            }
        }
    }
    ~StagedCopy()
    {
        // Gone before it is let go, so that no other save takes it for an abandoned one.
        if (!m_markerPath.empty())
            ForceDeleteFile(m_markerPath);
    }
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;

    // Empty when no free name was found.
    const std::string& path() const { return m_path; }

    // Every file the copy wrote under its own base, to the name it takes beside target.
    std::vector<FileMove> moves(const std::string& target) const
    {
        std::vector<FileMove> moves;
        const std::string targetBase = BasePath(target);
        for (std::string& path : addedFiles()) {
            const std::string_view name = ql::fileNamePart(path);
            if (name.starts_with(m_base)) {
                std::string to = targetBase + std::string(name.substr(m_base.size()));
                moves.push_back({std::move(path), std::move(to)});
            }
        }
        return moves;
    }
    // Removes every file the copy added to the folder (sync and spectrum copies included).
    void discard() const
    {
        for (const std::string& path : addedFiles()) {
            if (path != m_markerPath)
                ForceDeleteFile(path);
        }
    }

private:
    static constexpr std::string_view kMarkerEnding = ".trim";

    // The staged files of saves that ended without letting go of them (a killed process): their
    // marker is no longer held.
    static void RemoveAbandonedStages(const std::string& folder)
    {
        for (const std::string& marker : FolderFiles(folder)) {
            const std::string_view name = ql::fileNamePart(marker);
            if (!name.starts_with('.') || !name.ends_with(kMarkerEnding))
                continue;
            const std::string_view base = name.substr(1, name.size() - 1 - kMarkerEnding.size());
            if (base.size() < 8 || base[base.size() - 7] != '~')
                continue;
            ql::FileLock held;
            if (!held.tryLock(marker, ql::FileLock::Kind::exclusive))
                continue; // a save that runs
            for (const std::string& path : FolderFiles(folder)) {
                if (ql::fileNamePart(path).starts_with(base))
                    ForceDeleteFile(path);
            }
            ForceDeleteFile(marker);
        }
    }

    std::vector<std::string> addedFiles() const
    {
        std::vector<std::string> added;
        for (std::string& path : FolderFiles(m_folder)) {
            if (!std::binary_search(m_before.begin(), m_before.end(), path))
                added.push_back(std::move(path));
        }
        return added;
    }

    std::string m_folder;
    std::string m_base;
    std::string m_path;
    std::vector<std::string> m_before; // sorted, as listed
    ql::FileLock m_marker;
    std::string m_markerPath;
};

int32_t trimMovie(uintptr_t owner, const char* sourceText, const char* targetText, int32_t first, int32_t last,
                  const int32_t* video, const int32_t* audio)
{
    if (!sourceText || !targetText)
        return 0;
    const std::string source = sourceText;
    const std::string target = targetText;
    if (SameFile(source, target))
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

    const StagedCopy staged(target);
    if (staged.path().empty())
        return refuse(owner, 305);
    auto fail = [&](int id) {
        staged.discard();
        return refuse(owner, id);
    };
    job.set.SetStreamFlags(video, audio);
    if (HRESULT hr = job.set.TrimCopyAll(staged.path(), first, last); FAILED(hr))
        return fail(failureMessage(Operation::Trim, hr));
    // A ".qlvideo" movie keeps its sound beside it: the copy gets the same frames of it.
    QlvideoWave wave;
    if (FindQlvideoWave(source, wave) && !TrimWaveFileRange(wave, staged.path(), first, last))
        return fail(307);

    // The complete copy replaces the old set: every name it takes is free or the old set's.
    const std::vector<FileMove> moves = staged.moves(target);
    if (!FirstTakenName(moves, job.old->members).empty())
        return fail(204);
    if (FAILED(job.old->remove()))
        return fail(302);
    for (size_t done = 0; done < moves.size(); ++done) {
        if (FAILED(MovePath(moves[done].to, moves[done].from))) {
            while (done > 0) {
                --done;
                MovePath(moves[done].from, moves[done].to);
            }
            return fail(307);
        }
    }
    // Layouts the copy wrote name the copy's own base.
    cEditSyncLayout(staged.path()).Rename(target);
    return 1;
}

} // namespace

QL_EXPORT int32_t qlavivb6DeleteMovieFile(uintptr_t owner, const char* pathText)
{
    const ql::forms::WaitCursor wait;
    if (!pathText)
        return 0;
    const std::string path = pathText;
    cMovieFileSet set(path);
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

QL_EXPORT int32_t qlavivb6RenameMovieFile(uintptr_t owner, const char* oldText, const char* newText)
{
    const ql::forms::WaitCursor wait;
    if (!oldText || !newText)
        return 0;
    const std::string oldPath = oldText;
    const std::string newPath = newText;
    if (SameFile(oldPath, newPath))
        return refuse(owner, 306);

    Prepared job(oldPath, newPath, Prepared::names | Prepared::moving);
    if (job.refusal)
        return refuse(owner, job.refusal);
    // A new name of any member taken by a file that is not replaced: refused while nothing has
    // moved or gone, instead of failing half-way through the set.
    if (!FirstTakenName(job.set.RenameMoves(newPath), job.old->members).empty())
        return refuse(owner, 204);
    if (FAILED(job.old->remove()))
        return refuse(owner, 302);
    if (HRESULT hr = job.set.RenameAll(newPath); FAILED(hr))
        return failed(owner, Operation::Rename, hr);
    return 1;
}

QL_EXPORT int32_t qlavivb6CheckTrimMovieFile(uintptr_t owner, const char* sourceText, const char* targetText)
{
    if (!sourceText || !targetText)
        return 0;
    const std::string source = sourceText;
    const std::string target = targetText;
    if (SameFile(source, target))
        return refuse(owner, 102);
    if (ql::fileExists(target)) {
        if (AskYesNo(owner, 201, 105) != IDYES)
            return 0;
        if (!openableForWriting(target))
            return refuse(owner, 309);
    }
    const Prepared job(source, target, Prepared::names | Prepared::sync);
    return job.refusal ? refuse(owner, job.refusal) : 1;
}

QL_EXPORT int32_t qlavivb6ExistsAttachmentFile(const char* pathText)
{
    if (!pathText)
        return 0;
    cFolderSurvey survey;
    survey.Scan(pathText);
    cMovieFileSet set(pathText);
    return set.Collect() && !survey.m_sync.any() ? 1 : 0;
}

QL_EXPORT int32_t qlavivb6TrimMovieFile2(uintptr_t owner, const char* source, const char* target, const int32_t* rects,
                                         int32_t first, int32_t last, const int32_t* video, const int32_t* audio)
{
    // The rectangles (the panes' regions) are taken and never read: a save keeps the whole picture.
    static_cast<void>(rects);
    const ql::forms::WaitCursor wait;
    return trimMovie(owner, source, target, first, last, video, audio);
}

QL_EXPORT int32_t qlavivb6TrimMovieFile(uintptr_t owner, const char* source, const char* target, int32_t first,
                                        int32_t last, const int32_t* video, const int32_t* audio)
{
    const ql::forms::WaitCursor wait;
    return trimMovie(owner, source, target, first, last, video, audio);
}

QL_EXPORT int32_t qlavivb6TrimDataFile(uintptr_t owner, const char* sourceText, const char* targetText, int32_t first,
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
    if (HRESULT hr = set.TrimCopyAll(targetText, first, last); FAILED(hr))
        return failed(owner, Operation::Trim, hr);
    return 1;
}
