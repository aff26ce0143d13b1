#pragma once
// The file set of a movie: one editor per file or file family that belongs to the movie (the
// movie itself, side files named after it, spectrum and sync files of its folder), processed in a
// fixed order by every delete, rename and trim-copy. And the survey of a target folder that the
// checks of the editing exports use.
//
// Results are HRESULTs: S_OK done, S_FALSE nothing to do, a failure otherwise. Paths are UTF-8.
// A set lives for one export call. Its look-ups list its folder again each time, unless it holds
// one listing of the folder (FolderListing), which is never older than our last write there.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avitools/export.h"
#include "avitools/file_ops.h"
#include "platform/base/hresult.h"

namespace ql::avitools {

struct CropRect {
    int32_t x, y, width, height;
};
constexpr int kMaxStreams = 32;

// One file that a rename gives a new name.
struct FileMove {
    std::string from, to;
};
// Moves each file in order (MovePath: never over an existing entry). At the first failure the
// files moved so far go back (as far as they can) and that failure is answered.
QLAVITOOLS_API HRESULT MoveFiles(const std::vector<FileMove>& moves);

class QLAVITOOLS_API iFileEdit {
public:
    virtual ~iFileEdit() = default;
    // One editor alone, file by file (the set deletes and renames through DeleteFiles and
    // RenameMoves, in one transaction). Delete removes every file it can and answers the first
    // failure; Rename takes its moves back at a failure and answers it.
    virtual HRESULT Delete() = 0;
    virtual HRESULT Rename(const std::string& newPath) = 0;
    // The files Rename(newPath) moves, in its order, as they stand now. The set looks at every new
    // name before anything moves and moves the files back when the rename fails part-way.
    virtual std::vector<FileMove> RenameMoves(const std::string& newPath) const;
    // Only the ".qlvideo" editor crops; the others ignore the rectangles (32 of them). No export
    // calls it: saves keep the whole picture.
    virtual HRESULT TrimCopyCropped(const std::string& newPath, const CropRect* rects, int64_t first, int64_t last);
    virtual HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) = 0;
    // Asked before anything is deleted for a trim-copy: E_NOTIMPL when this editor cannot trim its
    // files, so that the refusal comes while the old target still stands.
    virtual HRESULT CanTrimCopy() { return S_OK; }
    // Asked before a set is deleted: the refusal Delete would answer before touching a file, so
    // that it comes while the editors before this one have deleted nothing yet.
    virtual HRESULT CanDelete() { return S_OK; }
    // The files Delete would remove now; the set removes them all in one transaction. leaving:
    // the files the editors before this one remove (folder files go only with the last movie).
    // The default: the files RenameMoves moves.
    virtual std::vector<std::string> DeleteFiles(const std::vector<std::string>& leaving) const;

    // The listing of the movie's folder that the look-ups (RenameMoves, DeleteFiles, the checks,
    // the sources of TrimCopy) answer from while it holds one; owned by the set, which drops it
    // before it writes. nullptr: the editor lists the folder for each look-up.
    void UseListing(const FolderListing* listing) { m_listing = listing; }

protected:
    const FolderListing* m_listing = nullptr;
};

class QLAVITOOLS_API iMovieFileEdit {
public:
    virtual ~iMovieFileEdit() = default;
    // Set or clear one keep-flag; false (nothing changed) for an index the editor does not keep.
    virtual bool EnableVideoStream(int index) = 0;
    virtual bool DisableVideoStream(int index) = 0;
    virtual bool EnableAudioStream(int index) = 0;
    virtual bool DisableAudioStream(int index) = 0;
};

enum class MovieKind { None, Avi, Mv, Cm8, QlVideo };
// Chosen by the extension, ignoring ASCII case.
QLAVITOOLS_API MovieKind movieKindOf(const std::string& path);

// The movie's editor, or nullptr for a path of no movie kind.
QLAVITOOLS_API std::unique_ptr<iFileEdit> CreateMovieEditor(const std::string& moviePath);

struct MovieFiles {
    std::vector<std::string> avi, mv, cm8, qlvideo;
    // The survey of a target folder does not count ".qlvideo" movies.
    bool any(bool countQlvideo) const
    {
        return !avi.empty() || !mv.empty() || !cm8.empty() || (countQlvideo && !qlvideo.empty());
    }
};
struct SyncFiles {
    std::vector<std::string> text, binary, layout;
    bool any() const { return !text.empty() || !binary.empty() || !layout.empty(); }
};

// listing: where the folder's names are looked up when it lists folder (else the folder is listed).
QLAVITOOLS_API MovieFiles ScanMovieFiles(const std::string& folder, const FolderListing* listing = nullptr);
QLAVITOOLS_API SyncFiles ScanSyncFiles(const std::string& folder, const FolderListing* listing = nullptr);
// A ".txt" whose "Header Section" key "識別" is exactly "ZEPTRA".
QLAVITOOLS_API bool IsSyncTextFile(const std::string& path);
// No movie of any kind is left in the folder (the folder sync editors act only then), the names
// that leaving removes not counted: another name of a leaving movie (a hard link, a symbolic link)
// is a movie that stays.
QLAVITOOLS_API bool NoMovieLeft(const std::string& folder, const std::vector<std::string>& leaving = {},
                                const FolderListing* listing = nullptr);

class QLAVITOOLS_API cFolderSurvey {
public:
    // Lists the target's folder once for both scans.
    void Scan(const std::string& targetPath);
    // The same answered from `listing` when it lists that folder (else from one taken now), which
    // the survey keeps for HasNameClash: the caller writes nothing to the folder meanwhile.
    void Scan(const std::string& targetPath, const FolderListing& listing);
    // A transaction can stage files in the folder (its staging folder is made and removed again).
    // The probe writes to the folder: the survey's listing goes.
    bool IsWritable() const;

    std::string m_folder;
    MovieFiles m_movies;
    SyncFiles m_sync;
    mutable FolderListing m_listing;
};

enum class ClashKind { Mv, Vxf };
// The new movie's base name starts a ".mv" name (kind Mv) or a numbered ".bmp" (Mv), or a ".vxf"
// or numbered ".csv" name (Vxf) in the survey's folder. The files of `ownSet` (the old set at the
// new path, which is replaced) do not clash.
QLAVITOOLS_API bool HasNameClash(const cFolderSurvey& survey, const std::string& newPath, ClashKind kind,
                                 const std::vector<std::string>& ownSet = {});

// The first new name of moves that some entry already takes, unless that entry is one of
// `replaced` (the same entry, not merely the same file); "" when every new name is free. A new name in the folder that
// `listing` lists is looked at on disk only when the listing holds it in some case.
QLAVITOOLS_API std::string FirstTakenName(const std::vector<FileMove>& moves,
                                          const std::vector<std::string>& replaced = {},
                                          const FolderListing* listing = nullptr);

class QLAVITOOLS_API cMovieFileSet {
public:
    explicit cMovieFileSet(std::string moviePath);
    ~cMovieFileSet();
    cMovieFileSet(const cMovieFileSet&) = delete;
    cMovieFileSet& operator=(const cMovieFileSet&) = delete;

    // From here on the set's look-ups answer from one listing of its folder: `shared` when it
    // lists that folder, else one taken now; until DropListing (or DeleteAll, RenameAll, which
    // write), the caller writes nothing to the folder. Before Collect, or the editors list for
    // themselves.
    void UseListing(const FolderListing& shared);
    // Lists the folder now (again, after a write of ours) for the same use.
    void TakeListing();
    void DropListing();
    const FolderListing& listing() const { return m_listing; }

    // Fills the set and writes the list of inputs to the debug output. False (nothing collected)
    // for a path of no movie kind, so that nothing is ever done to such a set. The folder is
    // listed once for it (the set's listing, when it holds one).
    bool Collect();
    // Removes every file of the set in one transaction of its folder: all of them or none. A
    // refusal that an editor gives (CanDelete) comes before anything. The files are looked up in
    // one listing taken after the transaction began; the set holds no listing afterwards.
    HRESULT DeleteAll();
    // The files DeleteAll removes, in the editors' order.
    std::vector<std::string> DeleteFiles() const;
    // The refusal DeleteAll would give before touching a file (an editor's CanDelete), else S_OK.
    HRESULT CanDeleteAll();
    // Renames the set in one transaction of the new path's folder: each file is staged under its
    // new name (a hard link, or a copy across file systems), the layouts naming the movie are
    // rewritten, and the commit puts the new names in and removes the old ones. A new name taken
    // by a file not in `replaced` (an old set at the new path, which goes with the rename)
    // refuses with ERROR_ALREADY_EXISTS, a name a layout naming the movie cannot hold with
    // E_INVALIDARG (cEditSyncLayout::CanRename); any failure leaves every file as it was, except that
    // layouts in the old folder (a move into another folder) are put in by a second commit after
    // the move's. What can refuse that one is checked before the first (the layouts' rights,
    // E_ACCESSDENIED); should it fail all the same (a layout held open on a share), the movie has
    // moved and its layouts still name the old path, and the failure is answered (never
    // ERROR_ALREADY_EXISTS). A kill between the two commits leaves the same: the movie at its new
    // path, the layouts naming the old one, and the rewritten layouts in a staging folder of the
    // old folder that is only staging, so the next transaction there rolls it back; recovery
    // does not finish it (the old folder's journal knows nothing of the first commit). checkedMoves:
    // RenameMoves(newPath) as the caller took it and found free (FirstTakenName with the same
    // `replaced`), nothing written since; the set then does not look again. The set holds no
    // listing afterwards.
    HRESULT RenameAll(const std::string& newPath, const std::vector<std::string>& replaced = {},
                      const std::vector<FileMove>* checkedMoves = nullptr);
    // Every file RenameAll(newPath) would move, in order.
    std::vector<FileMove> RenameMoves(const std::string& newPath) const;
    // Every editor's TrimCopy: a save keeps the whole picture (no editor crops here).
    HRESULT TrimCopyAll(const std::string& newPath, int64_t first, int64_t last);
    // The first editor that cannot trim-copy answers its refusal (E_NOTIMPL); S_OK otherwise.
    HRESULT CanTrimCopyAll();
    // Leaves only side files and sync files.
    void DropMovieEditor();
    // Flag i non-zero: keep stream i. Each loop stops at the first index the editor refuses.
    void SetStreamFlags(const int32_t* video, const int32_t* audio);
    // The first input name with the extension (ignoring case), or "".
    std::string FindInput(const std::string& extension) const;

    const std::string& moviePath() const { return m_moviePath; }
    const std::string& folder() const { return m_folder; }
    const std::vector<std::string>& inputs() const { return m_inputs; }
    const std::vector<std::unique_ptr<iFileEdit>>& editors() const { return m_editors; }
    const SyncFiles& syncFiles() const { return m_sync; }

private:
    std::string m_moviePath;
    std::string m_folder;
    iMovieFileEdit* m_movieEdit = nullptr; // owned by m_editors
    std::vector<std::string> m_inputs;
    std::vector<std::unique_ptr<iFileEdit>> m_editors;
    SyncFiles m_sync;
    // The editors point at it: it stays in place, only its hold changes.
    FolderListing m_listing;
};

} // namespace ql::avitools
