#pragma once
// The metadata decorator: forwards the frames of the movie it wraps and adds the figures of its
// file (path, duration, start time code, radix, interval), loaded once through the information
// exports so that they agree with qlmGetAVIInfo and qlmGetTimecodeInfo for the same file.
// Owns the wrapped movie until Detach. SaveAsDIB is the wrapped movie's: the control library saves
// frames through the outermost handle it holds.
// Threads: as the wrapped movie (movie.h); LockBuffer enters the wrapped movie's lock.
#include <string>

#include "movies/movie.h"

class cMetadataReaderHelper2 : public IqlMovie2, public iMovieAdapter2, public iMovieMetadataReader2, public iMovieFiles {
public:
    // Takes ownership of inner (may be null).
    cMetadataReaderHelper2(const std::u16string& path, IqlMovie2* inner);
    virtual ~cMetadataReaderHelper2();
    cMetadataReaderHelper2(const cMetadataReaderHelper2&) = delete;
    cMetadataReaderHelper2& operator=(const cMetadataReaderHelper2&) = delete;

    // False only without an inner movie; figures that cannot be loaded stay 0 / empty.
    bool Load();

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

    // iMovieAdapter2
    IqlMovie2* Detach() override;

    // iMovieMetadataReader2
    void GetFilename(char16_t* buffer) override;
    int64_t GetDuration() override { return m_duration; }
    int64_t GetFrameCount() override;
    void GetTimecode(char16_t* buffer) override;
    int GetTimecodeRadix() override { return m_radix; }
    int GetTimecodeInterval() override { return m_interval; }
    int GetWidth(int stream) override;
    int GetHeight(int stream) override;
    GUID GetGuid(int value) override;

    // iMovieFiles: the wrapped movie's.
    void AddMovieFiles(ql::FileKeys& keys) override;

private:
    IqlMovie2* m_inner;
    std::u16string m_path;
    int64_t m_duration = 0;
    std::u16string m_timecode;
    int32_t m_radix = 0;
    int32_t m_interval = 0;
};
