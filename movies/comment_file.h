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

#include "platform/base/hresult.h"
#include "platform/text/encoding.h"

struct cMovieCommentData {
    std::map<int64_t, std::string> comments; // frame -> UTF-8 text
    std::map<int64_t, std::string>::const_iterator cursor = comments.cbegin();
    int32_t deinterlace = 0;
    int64_t playStart = 0;
    int64_t playEnd = -1;
    ql::LegacyEncoding encoding = ql::LegacyEncoding::Cp932; // of the file read, kept on writing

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
// file itself is never read.
bool LoadCommentFile(const std::string& moviePath, cMovieCommentData& data);
// Writes data's comment file atomically (temp file, then rename); only after that succeeded the
// legacy-named file is deleted, when it exists. S_OK, or the failure's HRESULT.
HRESULT SaveCommentFile(const std::string& moviePath, const cMovieCommentData& data);

// The frame that a ".qlvideo" recording's trigger falls on, or -1 when the file has no trigger or
// its header cannot be read.
int64_t QlVideoTriggerFrame(const std::string& path);
