#pragma once
// The comment face of a movie and the comment decorator, the outermost link of the chain that
// MovieFromFile2 builds. The decorator owns the movie it wraps until Detach, loads the comment
// file once when it is made and writes it only on SaveComments or Detach (never on Release).
// Texts are UTF-8. Threads: one thread at a time; LockBuffer enters the wrapped movie's lock.
#include <cstdint>
#include <string>

#include "movies/comment_file.h"
#include "movies/movie.h"
#include "platform/base/hresult.h"

class iMovieComment2 {
public:
    virtual int32_t GetDeinterlaceFlag() = 0;
    virtual void SetDeinterlaceFlag(int32_t flag) = 0;
    // False when the frame has no comment (buffer untouched), when size is below 1 (nothing
    // copied) or when the text had to be cut (at a character boundary, NUL-terminated).
    virtual bool GetComment(int64_t frame, char* buffer, int32_t size) = 0;
    // A null text removes the frame's comment.
    virtual void SetComment(int64_t frame, const char* text) = 0;
    virtual int32_t RemoveComment(int64_t frame) = 0;
    virtual void ResetCommentFinding() = 0;
    // The next commented frame (ascending, frames below 0 skipped) whose comment holds text (any
    // comment for a null or empty text); -1 at the end.
    virtual int64_t FindNextComment(const char* text) = 0;
    // S_OK, or why the comment file could not be written. When another writer had changed the
    // file since it was read, its changes are merged in first (see SaveCommentFile):
    // QL_S_COMMENTS_MERGED_OVER when both changed one frame and this one's comment was kept.
    virtual HRESULT SaveComments() = 0;

protected:
    ~iMovieComment2() = default;
};

class cMovieComment2 : public IqlMovie2, public iMovieAdapter2, public iMovieMetadataReader2, public iMovieComment2,
                       public iMovieFiles {
public:
    // Takes ownership of inner (not null), loads the comment file and, for a ".qlvideo" movie
    // recorded around a trigger, adds the trigger comment when the trigger frame has none.
    explicit cMovieComment2(IqlMovie2* inner);
    virtual ~cMovieComment2();
    cMovieComment2(const cMovieComment2&) = delete;
    cMovieComment2& operator=(const cMovieComment2&) = delete;

    // The stored play range; read and written directly by the play-range exports.
    cMovieCommentData& Data() { return m_data; }

    // IqlMovie2
    void Release() override;
    int GetStreamCount() override;
    bool Seek(int64_t frame) override;
    bool GetFrameCount(int64_t* count) override;
    bool GetWidth(int stream, int* width) override;
    bool GetHeight(int stream, int* height) override;
    bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) override;
    bool SaveAsDIB(int stream, const char* path) override;
    void LockBuffer(int stream) override;
    void UnlockBuffer(int stream) override;

    // iMovieAdapter2: writes the comment file first.
    IqlMovie2* Detach() override;

    // iMovieMetadataReader2
    void GetFilename(char16_t* buffer) override;
    int64_t GetDuration() override;
    int64_t GetFrameCount() override;
    void GetTimecode(char16_t* buffer) override;
    int GetTimecodeRadix() override;
    int GetTimecodeInterval() override;
    int GetWidth(int stream) override;
    int GetHeight(int stream) override;
    GUID GetGuid(int value) override;

    // iMovieComment2
    int32_t GetDeinterlaceFlag() override { return m_data.deinterlace; }
    void SetDeinterlaceFlag(int32_t flag) override { m_data.deinterlace = flag; }
    bool GetComment(int64_t frame, char* buffer, int32_t size) override;
    void SetComment(int64_t frame, const char* text) override;
    int32_t RemoveComment(int64_t frame) override;
    void ResetCommentFinding() override { m_data.cursor = m_data.comments.cbegin(); }
    int64_t FindNextComment(const char* text) override;
    HRESULT SaveComments() override;

    static constexpr const char* kTriggerComment = "トリガー検出";

    // iMovieFiles: the wrapped movie's.
    void AddMovieFiles(ql::FileKeys& keys) override;

private:
    std::string moviePath();

    IqlMovie2* m_inner;
    iMovieMetadataReader2* m_innerMetadata;
    cMovieCommentData m_data;
};
