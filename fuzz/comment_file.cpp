// Comment files (".qlcomment"): loaded by the comment decorator of a movie beside them, then used
// as the control library does (comments read into small buffers, searched, edited) and saved. The
// saved file must load back with the same commented frames, play range and flag.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz.h"
#include "movies/comment_file.h"
#include "movies/metadata_reader.h"
#include "movies/movie_comment.h"
#include "platform/text/encoding.h"

namespace qlfuzz {

namespace {

// A movie of many frames and no pictures: the comment decorator only needs its path and count.
class BlankMovie final : public IqlMovie2 {
public:
    void Release() override { delete this; }
    int GetStreamCount() override { return 1; }
    bool Seek(int64_t) override { return false; }
    bool GetFrameCount(int64_t* count) override
    {
        if (!count)
            return false;
        *count = 100000;
        return true;
    }
    bool GetWidth(int, int*) override { return false; }
    bool GetHeight(int, int*) override { return false; }
    bool GetDibPtr(int, BITMAPINFOHEADER**, BYTE**) override { return false; }
    bool SaveAsDIB(int, const char*) override { return false; }
    void LockBuffer(int) override {}
    void UnlockBuffer(int) override {}
};

} // namespace

int testOne(const uint8_t* data, size_t size)
{
    const std::string& commentPath = inputFile(data, size, ".qlcomment");
    const std::string moviePath = commentPath.substr(0, commentPath.size() - 10) + ".avi";
    auto* movie = new cMovieComment2(new cMetadataReaderHelper2(ql::utf8ToUtf16(moviePath), new BlankMovie));

    char small[8];
    char large[600];
    const auto& comments = movie->Data().comments;
    int checked = 0;
    for (auto it = comments.begin(); it != comments.end() && checked < 64; ++it, ++checked) {
        movie->GetComment(it->first, small, sizeof small);
        movie->GetComment(it->first, large, sizeof large);
    }
    // A search for a piece of the first comment, then for any comment.
    const std::string wanted = comments.empty() ? std::string("x") : comments.begin()->second.substr(0, 3);
    movie->ResetCommentFinding();
    for (int i = 0; i < 64 && movie->FindNextComment(wanted.c_str()) >= 0; ++i) {
    }
    movie->ResetCommentFinding();
    movie->FindNextComment(nullptr);
    movie->SetComment(7, "line one\r\nline two");
    movie->RemoveComment(comments.empty() ? 0 : comments.rbegin()->first);
    movie->FindNextComment("");

    if (movie->SaveComments() == S_OK) {
        cMovieCommentData reloaded;
        if (!LoadCommentFile(moviePath, reloaded))
            std::abort();
        const cMovieCommentData& saved = movie->Data();
        const auto sameFrame = [](const auto& a, const auto& b) { return a.first == b.first; };
        const bool same = reloaded.deinterlace == saved.deinterlace && reloaded.playStart == saved.playStart &&
                          reloaded.playEnd == saved.playEnd &&
                          std::equal(saved.comments.begin(), saved.comments.end(), reloaded.comments.begin(),
                                     reloaded.comments.end(), sameFrame);
        if (!same)
            std::abort();
    }
    movie->Release();
    return 0;
}

void writeSeeds(const std::string& dir)
{
    cMovieCommentData data;
    data.playStart = 12;
    data.playEnd = 480;
    data.deinterlace = 1;
    data.comments[0] = "start";
    data.comments[25] = "two\r\nlines";
    data.comments[1234567] = "ピント確認";
    writeSeed(dir, "utf8.qlcomment", FormatCommentText(data));
    writeSeed(dir, "cp932.qlcomment", ql::encodeLegacyText(FormatCommentText(data)));
    // As an older build wrote it: LF lines, no format section, comments first.
    writeSeed(dir, "lf.qlcomment",
              "[Comment]\n      -3 = before\n5=five\\nlines\n[Playback]\nPlayback_StartFrame=2\n");
}

} // namespace qlfuzz
