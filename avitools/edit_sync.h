#pragma once
// Editors of the sync files that belong to a whole folder: the sync text files, the binary sync
// files "*.qlbin" and the layout files "*.mtvl" / "*.mtavi" of the sibling viewer. Sync files are
// deleted only with the folder's last movie (any kind counts); layouts follow the movie they name.
#include <string>
#include <utility>
#include <vector>

#include "avitools/file_set.h"

namespace ql::avitools {

// Files of one sync kind of the folder. Rename leaves them (S_FALSE); each kind trims its own.
class QLAVITOOLS_API cEditFolderSync : public iFileEdit {
public:
    cEditFolderSync(std::string moviePath, std::vector<std::string> SyncFiles::*list)
        : m_moviePath(std::move(moviePath)), m_list(list)
    {
    }
    HRESULT Delete() override;
    HRESULT Rename(const std::string& newPath) override;
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;
    HRESULT CanTrimCopy() override { return E_NOTIMPL; }
    std::vector<std::string> DeleteFiles(const std::vector<std::string>& leaving) const override;

protected:
    std::string m_moviePath;

private:
    std::vector<std::string> SyncFiles::*m_list;
};

// The sync text files.
class QLAVITOOLS_API cEditSyncT : public cEditFolderSync {
public:
    explicit cEditSyncT(std::string moviePath)
        : cEditFolderSync(std::move(moviePath), &SyncFiles::text)
    {
    }
    // The rows of the movie's frames first..last, by their time codes, beside the new movie.
    // E_FAIL when the movie's time base cannot be read; E_INVALIDARG for a bad range.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;
    HRESULT CanTrimCopy() override { return S_OK; }
};

// The binary sync files "*.qlbin".
class QLAVITOOLS_API cEditSyncB : public cEditFolderSync {
public:
    explicit cEditSyncB(std::string moviePath)
        : cEditFolderSync(std::move(moviePath), &SyncFiles::binary)
    {
    }
    // Each loadable "*.qlbin" of the folder cut to first..last beside the new movie. E_FAIL when
    // none loads or one cannot be written; E_INVALIDARG for negative frames.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;
    HRESULT CanTrimCopy() override { return S_OK; }
};

class QLAVITOOLS_API cEditSyncLayout : public iFileEdit {
public:
    explicit cEditSyncLayout(std::string moviePath);
    // The layouts naming the movie; then, when no movie is left, every layout of the folder.
    HRESULT Delete() override;
    // Rewrites the movie key of the layouts naming the movie; S_FALSE (their names stay).
    HRESULT Rename(const std::string& newPath) override;
    // S_OK when every layout naming the movie can name newPath (CanRewriteMoviePath), else the
    // first refusal; nothing is written.
    HRESULT CanRename(const std::string& newPath) const;
    std::vector<std::string> DeleteFiles(const std::vector<std::string>& leaving) const override;
    // The layouts of the folder that name the movie.
    std::vector<std::string> LayoutsOfMovie() const;
    // A copy of each layout naming the movie beside the new movie, range rebased, key rewritten.
    HRESULT TrimCopy(const std::string& newPath, int64_t first, int64_t last) override;

    // The layout's movie key names a file of the movie's file name, ignoring folder and the case
    // of single-byte letters (names compare as characters; a movie's name on disk that is not
    // UTF-8 is CP932, named by the text it stands for); a name in another case by the rule of the
    // movie's files (platform/kernel/movie_files.h): no other movie of that name as spelt, no
    // other spelling of the movie's name in the folder.
    bool RefersToMovie(const std::string& layoutPath) const;

private:
    std::string m_folder;
    std::string m_moviePath;
};

// The layout's movie path: "AVIファイル" "パス", else "ＭＶファイル" "パス"; "" when both are empty.
QLAVITOOLS_API std::string LayoutMoviePath(const std::string& layoutPath);
// Writes ".\" + the new movie's file name into the section of the movie key; a name that is CP932
// bytes (not UTF-8) as the text it stands for. A name the layout cannot give back as it is (a line
// end, bytes neither UTF-8 nor CP932, blanks at its end, a character a CP932 layout lacks, a
// backslash, after which the name is read from) is refused with E_INVALIDARG, the file untouched:
// it would name another movie or none.
QLAVITOOLS_API HRESULT RewriteMoviePath(const std::string& layoutPath, const std::string& newMoviePath);
// RewriteMoviePath's answer without writing anything.
QLAVITOOLS_API HRESULT CanRewriteMoviePath(const std::string& layoutPath, const std::string& newMoviePath);
// Rebases the play range to a copy of first..last: both values clamp to 0..last - first, and a
// stored range that does not overlap first..last becomes the whole copy. S_FALSE (file untouched)
// when a key is missing.
QLAVITOOLS_API HRESULT ShiftPlayRange(const std::string& layoutPath, int64_t first, int64_t last);
// Copies the layout beside the new movie under its own name, rebases and rewrites it. A layout is
// never copied over itself: into its own folder (the one a staged new movie lands in) this
// answers S_FALSE. A name the layout cannot hold is refused before the copy.
QLAVITOOLS_API HRESULT TrimCopyLayoutFile(const std::string& newMoviePath, const std::string& layoutPath,
                                          int64_t first, int64_t last);

} // namespace ql::avitools
