#pragma once
// The version-3 objects: a movie file measured in time (100-ns units) with one video track per
// stream and frames whose rectangles are copied top row first, built over the version-2 chain.
// Reference counted; a new object starts with one reference for its maker. The file makes one
// track per stream when it is initialised and owns them; a track's references are its file's,
// so a track keeps the whole file alive. A frame reads the movie's stream buffer directly, without a lock: its
// pixels change with the next SetPosition and it must not outlive the file. One thread at a time.
#include <cstdint>
#include <memory>
#include <vector>

#include "movies/movie.h"
#include "movies/qlmovies.h"
#include "platform/com/object.h"

struct QLRect3 {
    int32_t x, y, width, height; // y from the top row
};

struct IQLVideoFrame3 : IUnknown {
    static constexpr IID iid{0x5B0E61C2, 0x1D4A, 0x4F0B, {0x9E, 0x31, 0x72, 0x0C, 0x84, 0x6A, 0x3D, 0x11}};
    // Height always positive; null pointers are skipped.
    virtual HRESULT GetSize(int* width, int* height) = 0;
    // E_POINTER for a null buffer, E_INVALIDARG for a rectangle outside the frame.
    virtual HRESULT CopyRect(const QLRect3* rect, int stride, BYTE* buffer) = 0;

protected:
    ~IQLVideoFrame3() = default;
};

struct IQLVideoTrack3 : IUnknown {
    static constexpr IID iid{0x5B0E61C2, 0x1D4A, 0x4F0B, {0x9E, 0x31, 0x72, 0x0C, 0x84, 0x6A, 0x3D, 0x12}};
    virtual HRESULT GetFrameDuration(int64_t* duration) = 0;
    virtual HRESULT GetFrameCount(int64_t* count) = 0;
    // The current frame as a new object (the caller releases it).
    virtual HRESULT GetFrame(IQLVideoFrame3** frame) = 0;

protected:
    ~IQLVideoTrack3() = default;
};

struct IQLMovieFile3 : IUnknown {
    static constexpr IID iid{0x5B0E61C2, 0x1D4A, 0x4F0B, {0x9E, 0x31, 0x72, 0x0C, 0x84, 0x6A, 0x3D, 0x13}};
    virtual HRESULT GetDuration(int64_t* duration) = 0;
    // -1 before the first positioning.
    virtual HRESULT GetPosition(int64_t* position) = 0;
    // S_FALSE when already there; E_FAIL, position unchanged, when the movie cannot seek.
    virtual HRESULT SetPosition(int64_t position) = 0;
    virtual HRESULT GetOtherTrackCount(int* count) = 0;
    virtual HRESULT GetVideoTrackCount(int* count) = 0;
    virtual HRESULT GetOtherTrack(int index, void** track) = 0;
    virtual HRESULT GetVideoTrack(int index, IQLVideoTrack3** track) = 0;

protected:
    ~IQLMovieFile3() = default;
};

// E_POINTER for a null file; the failure of opening or of the set-up otherwise (E_FAIL for a
// movie without frames). *file is written only on S_OK.
QLM_API HRESULT QLMCreateFromFile3(const char16_t* path, IQLMovieFile3** file);

// The counted bases of the movie files and frames; their operations are their makers'.
class cQLMovieFile3 : public ql::ComObject<IQLMovieFile3> {};
class cQLVideoFrame3 : public ql::ComObject<IQLVideoFrame3> {};

class cQLMovie2MovieFile3;

class cQLMovie2VideoTrack3 final : public IQLVideoTrack3 {
public:
    cQLMovie2VideoTrack3(cQLMovie2MovieFile3* file, int stream);
    virtual ~cQLMovie2VideoTrack3();
    cQLMovie2VideoTrack3(const cQLMovie2VideoTrack3&) = delete;
    cQLMovie2VideoTrack3& operator=(const cQLMovie2VideoTrack3&) = delete;

    // The track itself for its own interface and IUnknown.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    // The file's count.
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetFrameDuration(int64_t* duration) override;
    HRESULT GetFrameCount(int64_t* count) override;
    HRESULT GetFrame(IQLVideoFrame3** frame) override;

private:
    cQLMovie2MovieFile3* m_file; // owns the track; not counted
    int m_stream;
};

class cQLMovie2MovieFile3 final : public cQLMovieFile3 {
public:
    cQLMovie2MovieFile3() = default;
    ~cQLMovie2MovieFile3() override;

    // Takes the movie when it has the metadata face (E_POINTER for null, E_NOINTERFACE without
    // it: the movie stays the caller's); E_FAIL for a movie without frames or shorter than its
    // frame count in 100-ns units; makes the tracks (E_OUTOFMEMORY); then positions at 0.
    HRESULT Initialize(IqlMovie2* movie);
    bool HoldsMovie() const { return m_movie != nullptr; }

    HRESULT GetDuration(int64_t* duration) override;
    HRESULT GetPosition(int64_t* position) override;
    HRESULT SetPosition(int64_t position) override;
    HRESULT GetOtherTrackCount(int* count) override;
    HRESULT GetVideoTrackCount(int* count) override;
    HRESULT GetOtherTrack(int index, void** track) override;
    HRESULT GetVideoTrack(int index, IQLVideoTrack3** track) override;

private:
    friend class cQLMovie2VideoTrack3;
    IqlMovie2* m_movie = nullptr; // owned (released at destruction)
    int64_t m_duration = 0;
    int64_t m_frameDuration = 0;
    int64_t m_frameCount = 0;
    int64_t m_position = -1;
    std::vector<std::unique_ptr<cQLMovie2VideoTrack3>> m_tracks;
};

class cQLDIBVideoFrame3 final : public cQLVideoFrame3 {
public:
    cQLDIBVideoFrame3() = default;
    // E_INVALIDARG unless 32-bit BI_RGB with a usable size.
    HRESULT Setup(const BITMAPINFOHEADER* header, BYTE* pixels);

    HRESULT GetSize(int* width, int* height) override;
    HRESULT CopyRect(const QLRect3* rect, int stride, BYTE* buffer) override;

private:
    const BITMAPINFOHEADER* m_header = nullptr; // the movie's, not owned
    BYTE* m_top = nullptr;
    int64_t m_step = 0;
};
