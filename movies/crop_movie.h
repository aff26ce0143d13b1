#pragma once
// The crop decorator: one rectangle of one stream of a source movie, shown as a movie of one
// stream. It does not own the source (an optional keep-alive may hold it). The pixels are copied
// out of the source each time the decorator's buffer is locked, under the source stream's lock,
// which stays held until UnlockBuffer. Threads: as movie.h; no lock of its own.
#include <memory>

#include "common/qlvideo_support.h"
#include "movies/movie.h"

class cVideoProcessingMovie2 : public IqlMovie2, public iMovieFiles {
public:
    cVideoProcessingMovie2();
    virtual ~cVideoProcessingMovie2() = default;
    cVideoProcessingMovie2(const cVideoProcessingMovie2&) = delete;
    cVideoProcessingMovie2& operator=(const cVideoProcessingMovie2&) = delete;

    // A null source detaches (true). Else false for a stream the source lacks or without a frame
    // for it; otherwise the rectangle becomes the whole picture. keepAlive, when given, is held
    // for as long as source is the source.
    bool Initialize(IqlMovie2* source, int stream, std::shared_ptr<IqlMovie2> keepAlive = nullptr);
    // False (rectangle unchanged) without a source, for negative y / width / height or a
    // rectangle beyond the source picture; x is checked by the export.
    bool SetCropArea(int x, int y, int width, int height);
    // False without a source.
    bool GetCropArea(int* x, int* y, int* width, int* height) const;

    void Release() override { delete this; }
    int GetStreamCount() override { return m_source ? 1 : 0; }
    bool Seek(int64_t frame) override { return m_source && m_source->Seek(frame); }
    bool GetFrameCount(int64_t* count) override { return m_source && m_source->GetFrameCount(count); }
    bool GetWidth(int stream, int* width) override;
    bool GetHeight(int stream, int* height) override;
    bool GetDibPtr(int stream, BITMAPINFOHEADER** header, BYTE** bits) override;
    bool SaveAsDIB(int, const char*) override { return false; }
    void LockBuffer(int stream) override;
    void UnlockBuffer(int stream) override;

    // iMovieFiles: the source's.
    void AddMovieFiles(ql::FileKeys& keys) override;

private:
    IqlMovie2* m_source = nullptr;
    std::shared_ptr<IqlMovie2> m_keepAlive;
    int m_stream = -1;
    BITMAPINFOHEADER m_header{};
    cVirtualAllocBuffer m_buffer; // only grows; refilled at every LockBuffer
    int m_left = 0;
    int m_top = 0;
};
