#pragma once
// The deinterlacing decorator: each frame of the wrapped movie gives two pictures, one from its
// even rows and one from its odd rows, with the rows between filled by the average of their
// neighbours. Owns the wrapped movie until Detach. Seeks are serialised by the decorator's lock; a
// picture is built while the inner stream's lock is held, and LockBuffer takes that same lock.
#include <memory>
#include <mutex>
#include <vector>

#include "movies/movie.h"
#include "movies/movie_comment.h"
#include "platform/base/hresult.h"

// Builds the pictures of one stream of a movie (not owned).
class cDeinterlacedVideo {
public:
    virtual ~cDeinterlacedVideo() = default;
    // E_POINTER, E_INVALIDARG for a stream the source lacks, E_FAIL without a frame, E_OUTOFMEMORY.
    virtual HRESULT Attach(IqlMovie2* source, int stream);
    // Copy the rows of one parity and average the others from their neighbours; rows without
    // both neighbours keep what they held. The buffer follows the source when its size changes.
    virtual HRESULT BuildEvenRows() { return build(0); }
    virtual HRESULT BuildOddRows() { return build(1); }
    virtual HRESULT GetBuffer(BITMAPINFOHEADER** header, BYTE** pixels);

private:
    HRESULT build(int parity);
    bool adopt(const BITMAPINFOHEADER& header);

    IqlMovie2* m_source = nullptr;
    int m_stream = -1;
    BITMAPINFOHEADER m_header{};
    std::vector<BYTE> m_buffer;
};

class cDeinterlacedMovie : public IqlMovie2, public iMovieAdapter2, public iMovieMetadataReader2, public iMovieComment2,
                           public iMovieFiles {
public:
    cDeinterlacedMovie() = default;
    virtual ~cDeinterlacedMovie();
    cDeinterlacedMovie(const cDeinterlacedMovie&) = delete;
    cDeinterlacedMovie& operator=(const cDeinterlacedMovie&) = delete;

    // E_POINTER, E_INVALIDARG for flags 0, or a builder's failure (decorator unchanged, caller
    // still owns movie). On S_OK the decorator owns movie and releases the one it had.
    HRESULT Attach(IqlMovie2* movie, int flags);

    void Release() override { delete this; }
    int GetStreamCount() override { return int(m_builders.size()); }
    bool Seek(int64_t frame) override;
    bool GetFrameCount(int64_t* count) override;
    bool GetWidth(int stream, int* width) override { return m_inner && m_inner->GetWidth(stream, width); }
    bool GetHeight(int stream, int* height) override { return m_inner && m_inner->GetHeight(stream, height); }
    bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) override;
    bool SaveAsDIB(int, const char*) override { return false; }
    void LockBuffer(int stream) override;
    void UnlockBuffer(int stream) override;

    IqlMovie2* Detach() override;

    void GetFilename(char16_t* buffer) override;
    int64_t GetDuration() override { return m_metadata ? m_metadata->GetDuration() : 0; }
    int64_t GetFrameCount() override;
    void GetTimecode(char16_t* buffer) override;
    int GetTimecodeRadix() override { return m_metadata ? 2 * m_metadata->GetTimecodeRadix() : 0; }
    int GetTimecodeInterval() override { return m_metadata ? m_metadata->GetTimecodeInterval() : 0; }
    int GetWidth(int stream) override { return m_metadata ? m_metadata->GetWidth(stream) : 0; }
    int GetHeight(int stream) override { return m_metadata ? m_metadata->GetHeight(stream) : 0; }
    GUID GetGuid(int value) override { return m_metadata ? m_metadata->GetGuid(value) : GUID{}; }

    // Frames map to inner frame / 2; found inner frames come back doubled.
    int32_t GetDeinterlaceFlag() override { return m_comments ? m_comments->GetDeinterlaceFlag() : 0; }
    void SetDeinterlaceFlag(int32_t flag) override;
    bool GetComment(int64_t frame, char* buffer, int32_t size) override;
    void SetComment(int64_t frame, const char* text) override;
    int32_t RemoveComment(int64_t frame) override;
    void ResetCommentFinding() override;
    int64_t FindNextComment(const char* text) override;
    HRESULT SaveComments() override { return m_comments ? m_comments->SaveComments() : E_NOINTERFACE; }

    // iMovieFiles: the wrapped movie's.
    void AddMovieFiles(ql::FileKeys& keys) override;

private:
    IqlMovie2* m_inner = nullptr;
    iMovieMetadataReader2* m_metadata = nullptr;
    iMovieComment2* m_comments = nullptr;
    _QLM_DEINTERLACE_FLAGS m_fieldOrder{};
    std::vector<std::unique_ptr<cDeinterlacedVideo>> m_builders;
    int64_t m_currentFrame = -1;
    int64_t m_currentInnerFrame = -1;
    std::recursive_mutex m_lock;
};
