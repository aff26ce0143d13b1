#pragma once
// The comment file (".qlcomment") beside a movie: frame comments, the stored play range and the
// stored deinterlace flag, as text shared with the suite's Windows installations (the legacy-text
// rule of encoding.h; written as CP932, or as the file was read, so that an unchanged rewrite gives
// back its bytes). In memory every text is UTF-8.
// Pure functions and a plain struct; one thread at a time per cMovieCommentData.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/hresult.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"

// How the comment file looked when it was read or written: another viewer's save (two windows, two
// users of a shared folder) shows as another file, size or time.
struct cCommentFileStamp {
    bool exists = false;
    ql::FileIdentity identity;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    friend bool operator==(const cCommentFileStamp&, const cCommentFileStamp&) = default;
};

// What this movie's comments were when the file was read or last written: a save compares with it
// to tell this viewer's changes from another writer's.
struct cCommentBase {
    cCommentFileStamp stamp;
    std::map<int64_t, std::string> comments;
    int32_t deinterlace = 0;
    int64_t playStart = 0;
    int64_t playEnd = -1;
};

// A save's success when the file had changed and both writers changed a comment of the same frame:
// this one's were kept (SaveCommentFile lists the frames).
constexpr HRESULT QL_S_COMMENTS_MERGED_OVER = 0x00040301;

struct cMovieCommentData {
    std::map<int64_t, std::string> comments; // frame -> UTF-8 text
    std::map<int64_t, std::string>::const_iterator cursor = comments.cbegin();
    int32_t deinterlace = 0;
    int64_t playStart = 0;
    int64_t playEnd = -1;
    ql::LegacyEncoding encoding = ql::LegacyEncoding::Cp932; // of the file read, kept on writing
    cCommentBase base;

    cMovieCommentData() = default;
    cMovieCommentData(const cMovieCommentData&) = delete;
    cMovieCommentData& operator=(const cMovieCommentData&) = delete;
};

// Reads the text of a comment file into data (decoded text, not file bytes). Sections, keys and
// the escaped line ends as the Windows build writes them; malformed lines are skipped.
void ParseCommentText(std::string_view text, cMovieCommentData& data);
// The whole file text (UTF-8, CR LF line ends) for data; does not touch the cursor.
std::string FormatCommentText(const cMovieCommentData& data);

// "<movie path without extension>.qlcomment" and the older "<...>qlcomment"; the extension starts
// at the last dot of the name part (after the last '/').
std::string CommentFileName(const std::string& moviePath);
std::string LegacyCommentFileName(const std::string& moviePath);

// Loads the comment file of moviePath (either name, found ignoring case) into data; false when
// there is none or it cannot be read (data then stays as it was). A name that would be the movie
// file itself is never read. data.base.stamp is how the file looked before it was read (no file:
// none); the caller settles what it read with RememberCommentBase.
bool LoadCommentFile(const std::string& moviePath, cMovieCommentData& data);
// data's comments, flag and range become its base (the stamp stays).
void RememberCommentBase(cMovieCommentData& data);

// Three-way merge into mine of the comments that another writer (theirs, the file as it is now)
// changed since base: a frame mine left as in base takes theirs (added, changed or removed); a frame
// both changed keeps mine and is listed in the answer when the texts differ. Range and flag: mine
// where this one changed them, else theirs. The cursor stays on its frame or the next.
std::vector<int64_t> MergeCommentChanges(const cCommentBase& base, const cMovieCommentData& theirs,
                                         cMovieCommentData& mine);

// Writes data's comment file atomically (temp file, then rename); only after that succeeded the
// legacy-named file is deleted, when it exists and is not the file written (one name a symbolic
// link to the other). When the file is still as data.base.stamp says it was, data is written as it
// stands; else another writer's changes are merged into data first (MergeCommentChanges;
// *conflicts, when given, receives the frames where this one's were kept over theirs). On success data becomes the base. S_OK, QL_S_COMMENTS_MERGED_OVER, or the failure's HRESULT.
HRESULT SaveCommentFile(const std::string& moviePath, cMovieCommentData& data,
                        std::vector<int64_t>* conflicts = nullptr);

// The frame that a ".qlvideo" recording's trigger falls on, or -1 when the file has no trigger or
// its header cannot be read.
int64_t QlVideoTriggerFrame(const std::string& path);
