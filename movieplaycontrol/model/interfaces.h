#pragma once
// The movie objects of the control library: qlVideo (one movie handle of the movie access
// library), qlAudio (waveform summary and sound player of one movie), qlComment (the comment store
// of a video's movie handle), qlResult (a frame list) and qlMovie (one opened movie: video, sound,
// MV time base and comments).
//
// Creatable automation classes (ProgIDs below; qlResult is not creatable) with dual interfaces;
// the player, the views and the viewer use the same interfaces directly through the factories.
// Reference counted, used by one thread at a time.
//
// C++ callers pass device contexts as HDC and memory addresses as pointers; automation clients
// pass a device context as the id of platform/gdi's DeviceContext (a Long; an unknown id draws
// nothing) and receive addresses as pointer-sized VT_I8 values. Paths are UTF-8 in BSTRs.
// Boolean results are VARIANT_BOOL; a member answers a failed HRESULT only where noted.
#include <cstdint>
#include <optional>

#include "apputilities/qlmvfile.h"
#include "apputilities/qltimecode.h"
#include "movieplaycontrol/model/export.h"
#include "platform/base/wintypes.h"
#include "platform/com/dispatch.h"
#include "platform/gdi/gdi.h"

namespace ql {

enum class DeinterlaceFlags : int32_t {
    None = 0,
    TopBottom = 1,
    BottomTop = 2,
};

enum class qlMovieType : int32_t {
    Unknown = 0,
    MV = 1,      // ".mv"
    AVI = 2,     // ".avi"
    qlVideo = 3, // ".qlvideo"
    CM8 = 4,     // ".cm8"
};

// A seek that could not read its frame: SeekTo answers it, and until a later seek succeeds the
// picture left from an earlier frame is not handed out (Draw, StretchDraw, GetDibPtr, SaveAsDIB
// answer it too, also on a crop wrapper over that movie), so no view shows it under the new number.
constexpr HRESULT kFrameNotRead = HRESULT_FROM_WIN32(ERROR_READ_FAULT);

// A comment save that merged another writer's changes (a second window, another user of the
// folder) and kept this one's comment on a frame that both changed.
constexpr HRESULT kCommentsKeptOverOthers = 0x00040301;

// qlMovie's Load of an AVI or ".qlvideo" movie whose temporary MV file (its time base) could not be
// made in the temp folder: the movie is not at fault. The cause rides along as its Win32 error. A
// success code beside the False result: a script calling Load by name sees False, not an error.
constexpr HRESULT temporaryMvNotMade(uint32_t win32Error)
{
    return static_cast<HRESULT>(0x20D10000u | (win32Error & 0xFFFFu));
}
// The cause of such an answer; nullopt for any other.
constexpr std::optional<uint32_t> temporaryMvCause(HRESULT hr)
{
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) != 0x20D10000u)
        return std::nullopt;
    return static_cast<uint32_t>(hr) & 0xFFFFu;
}

// ---- qlVideo: owns one version-2 movie handle (0 = none), released when replaced or destroyed.
struct _qlVideo : IDispatch {
    static constexpr IID iid{0x6bbaf7be, 0x0a9f, 0x4319, {0x83, 0x73, 0xb7, 0x4b, 0x8e, 0xd9, 0x1e, 0x2a}};
    QLMPC_API static const DispTable& dispatchTable();

    // The raw handle, still owned by this object.
    virtual HRESULT get_Handle(int32_t* out) = 0;
    virtual HRESULT get_StreamCount(int32_t* out) = 0;
    virtual HRESULT get_FrameCount(int32_t* out) = 0; // capped at the largest 32-bit value
    virtual HRESULT get_ImageWidth(int32_t index, int32_t* out) = 0;
    virtual HRESULT get_ImageHeight(int32_t index, int32_t* out) = 0; // negative: top-down
    // False keeps the movie held so far.
    virtual HRESULT Load(BSTR fileName, VARIANT_BOOL* result) = 0;
    // kFrameNotRead when the movie could not read the frame.
    virtual HRESULT SeekTo(int32_t frame) = 0;
    // The current frame at (0, 0) in its own size, upright; nothing for a null dc.
    virtual HRESULT Draw(int32_t index, HDC dc) = 0;
    virtual HRESULT StretchDraw(int32_t index, HDC dc, int32_t destX, int32_t destY, int32_t destWidth,
                                int32_t destHeight, int32_t srcX, int32_t srcY, int32_t srcWidth,
                                int32_t srcHeight) = 0;
    // Both null on failure. The memory stays the movie's; hold LockBuffer while reading it.
    virtual HRESULT GetDibPtr(int32_t index, BITMAPINFOHEADER** info, BYTE** bits) = 0;
    virtual HRESULT LockBuffer(int32_t index) = 0;
    virtual HRESULT UnlockBuffer(int32_t index) = 0;
    virtual HRESULT SaveAsDIB(int32_t index, BSTR fileName) = 0;
    // The whole path ("" with no movie).
    virtual HRESULT get_Filename(BSTR* out) = 0;
    virtual HRESULT get_Duration(double* out) = 0; // seconds
    virtual HRESULT get_FrameCountEx(double* out) = 0;
    // A new time code holding the movie's start time code at the movie's radix.
    virtual HRESULT get_TimeCode(_qlTimeCode** out) = 0;
    virtual HRESULT get_TimecodeInterval(int32_t* out) = 0;
    // Releases the current handle and takes ownership of handle.
    virtual HRESULT Attach(int32_t handle) = 0;
    // A new qlVideo over the inner movie a decorator gives up, or null.
    virtual HRESULT Detach(_qlVideo** out) = 0;
    // A new qlVideo over a deinterlacing decorator that takes this object's movie (Handle then 0);
    // null (handle kept) on failure.
    virtual HRESULT CreateDeinterlacedVideo(DeinterlaceFlags flag, _qlVideo** out) = 0;
    // A new qlVideo over a new, empty crop wrapper, or null.
    virtual HRESULT CreateVideoProcessingMovie(_qlVideo** out) = 0;
    // This object a crop wrapper: show stream index of the movie handle (0 detaches).
    virtual HRESULT InitializeVideoProcessingMovie(int32_t handle, int32_t index, VARIANT_BOOL* result) = 0;
    virtual HRESULT Crop(int32_t x, int32_t y, int32_t width, int32_t height, VARIANT_BOOL* result) = 0;
    virtual HRESULT GetCroppedArea(int32_t* x, int32_t* y, int32_t* width, int32_t* height,
                                   VARIANT_BOOL* result) = 0;

protected:
    ~_qlVideo() = default;
};

// ---- qlAudio: waveform summary and sound player of one movie, both or neither.
struct _qlAudio : IDispatch {
    static constexpr IID iid{0x8b79c37a, 0xce77, 0x4065, {0xaf, 0x79, 0x0a, 0x43, 0x42, 0x8e, 0x8d, 0x94}};
    QLMPC_API static const DispTable& dispatchTable();

    virtual HRESULT get_ChannelCount(int32_t* out) = 0;
    virtual HRESULT get_Touched(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Touched(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Position(double* out) = 0; // seconds; 0 without sound
    virtual HRESULT put_Position(double seconds) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL value) = 0;
    // Touched and the last requested range (milliseconds) equal to the arguments.
    virtual HRESULT IsConstructed(double timeStart, double timeEnd, VARIANT_BOOL* result) = 0;
    // False (object unchanged) for a file without playable sound.
    virtual HRESULT Load(BSTR fileName, VARIANT_BOOL* result) = 0;
    virtual HRESULT Play() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT get_Progress(int32_t* out) = 0; // 0..1000
    virtual HRESULT Abort() = 0;
    virtual HRESULT Draw(int32_t channel, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // Starts a build of the range (milliseconds) unless it is the range already requested.
    virtual HRESULT Construct(double beginTime, double endTime) = 0;

protected:
    ~_qlAudio() = default;
};

// ---- qlResult: an ordered list of frame numbers with an iteration point.
struct _qlResult : IDispatch {
    static constexpr IID iid{0x61faa987, 0x59d5, 0x45d5, {0x99, 0xe3, 0x72, 0xaf, 0x03, 0x93, 0x7c, 0x3c}};
    QLMPC_API static const DispTable& dispatchTable();

    virtual HRESULT get_Count(int32_t* out) = 0;
    // New lists; null when other is null. Neither input changes.
    virtual HRESULT MergeOr(_qlResult* other, _qlResult** out) = 0;
    virtual HRESULT MergeAnd(_qlResult* other, _qlResult** out) = 0;
    virtual HRESULT MergeXor(_qlResult* other, _qlResult** out) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT GetNext(int32_t* out) = 0; // -1 after the last entry
    virtual HRESULT Add(int32_t frame) = 0;
    virtual HRESULT Remove(int32_t frame) = 0; // every equal entry

protected:
    ~_qlResult() = default;
};

// ---- qlComment: the comments, deinterlace flag and play range of Video's movie handle. With no
// Video every member does nothing and answers its empty value ("", -1, 0, null).
struct _qlComment : IDispatch {
    static constexpr IID iid{0xd7e1c38d, 0xa5d9, 0x4181, {0xab, 0xb4, 0x03, 0x03, 0x3c, 0x40, 0x3c, 0xb7}};
    QLMPC_API static const DispTable& dispatchTable();

    virtual HRESULT get_Video(_qlVideo** out) = 0;
    virtual HRESULT putref_Video(_qlVideo* video) = 0;
    virtual HRESULT get_DeinterlaceFlag(DeinterlaceFlags* out) = 0;
    virtual HRESULT put_DeinterlaceFlag(DeinterlaceFlags value) = 0;
    // The whole comment, "" when the frame has none.
    virtual HRESULT GetComment(int32_t frame, BSTR* out) = 0;
    virtual HRESULT SetComment(int32_t frame, BSTR text) = 0;
    virtual HRESULT RemoveComment(int32_t frame) = 0;
    virtual HRESULT ResetCommentFinding() = 0;
    // The next commented frame whose comment contains text ("" matches all); -1 at the end.
    virtual HRESULT FindNextComment(BSTR text, int32_t* out) = 0;
    // Every such frame, ascending; null when the search fails.
    virtual HRESULT FindComment(BSTR text, _qlResult** out) = 0;
    // Writes comments, flag and play range to the comment file: S_OK, the failure, or
    // kCommentsKeptOverOthers when another writer had changed a comment of a frame this one
    // changed too (this one's was kept; the other changes were merged in).
    virtual HRESULT Save() = 0;
    virtual HRESULT get_PlaybackStartFrame(int32_t* out) = 0;
    virtual HRESULT put_PlaybackStartFrame(int32_t frame) = 0;
    virtual HRESULT get_PlaybackEndFrame(int32_t* out) = 0; // inclusive
    virtual HRESULT put_PlaybackEndFrame(int32_t frame) = 0;

protected:
    ~_qlComment() = default;
};

// ---- qlMovie: one opened movie. Members that need an opened movie (sizes, counts, time codes,
// GetDibPtr, Draw, StretchDraw) fail with an error on a new object; SeekTo does nothing.
struct _qlMovie : IDispatch {
    static constexpr IID iid{0x79b8baf5, 0xbe01, 0x4a52, {0xa2, 0xe4, 0x21, 0xfe, 0xef, 0x2c, 0x36, 0x07}};
    QLMPC_API static const DispTable& dispatchTable();

    virtual HRESULT get_Filename(BSTR* out) = 0;
    virtual HRESULT get_MovieType(qlMovieType* out) = 0;
    virtual HRESULT get_ImageSizeX(int32_t* out) = 0;
    virtual HRESULT get_ImageSizeY(int32_t* out) = 0;
    virtual HRESULT get_FrameCount(int32_t* out) = 0; // frames of the time base
    virtual HRESULT get_StartTimeCode(_qlTimeCode** out) = 0;
    virtual HRESULT get_EndTimeCode(_qlTimeCode** out) = 0;
    virtual HRESULT GetDibPtr(BITMAPINFOHEADER** info, BYTE** bits) = 0; // stream 0
    // The parts, still owned by the movie object (a reference is added for the caller).
    virtual HRESULT get_InternalMVFile(_qlMVFile** out) = 0;
    virtual HRESULT get_InternalVideo(_qlVideo** out) = 0;
    virtual HRESULT get_InternalAudio(_qlAudio** out) = 0;
    virtual HRESULT get_InternalComment(_qlComment** out) = 0;
    // Opens a file; False leaves the object as it was (with temporaryMvNotMade when the temp folder,
    // not the movie, is at fault). The comments held so far are saved first.
    virtual HRESULT Load(BSTR fileName, VARIANT_BOOL* result) = 0;
    // The same around a video already open (this object takes a reference to it).
    virtual HRESULT InitializeFromVideo(_qlVideo* video, VARIANT_BOOL* result) = 0;
    // The video's answer: kFrameNotRead when the frame could not be read.
    virtual HRESULT SeekTo(int32_t frame) = 0;
    virtual HRESULT Draw(HDC dc) = 0;
    virtual HRESULT StretchDraw(HDC dc, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                                int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight) = 0;

    // C++ only (no dispatch row): saves the comments, deletes the temporary MV file and releases
    // the four parts; the object is then as new.
    virtual HRESULT close() = 0;

protected:
    ~_qlMovie() = default;
};

constexpr CLSID CLSID_qlVideo{0xcff7be17, 0x2438, 0x45e0, {0xa3, 0xc9, 0x9c, 0x64, 0x28, 0x01, 0xc5, 0x91}};
constexpr CLSID CLSID_qlAudio{0x5c6abcb0, 0x9cf4, 0x4f00, {0xa9, 0xfa, 0x64, 0x07, 0xcb, 0xb6, 0x76, 0x3e}};
constexpr CLSID CLSID_qlComment{0xc31cc8e8, 0x9e97, 0x49f9, {0xb7, 0x29, 0xd9, 0xec, 0xd8, 0x41, 0x7a, 0x00}};
constexpr CLSID CLSID_qlMovie{0xadb1398c, 0x9ec5, 0x439b, {0x9b, 0x06, 0x4e, 0x96, 0xab, 0xce, 0x97, 0xf8}};

constexpr const char* kQlVideoProgId = "QL_MoviePlayCtrl.qlVideo";
constexpr const char* kQlAudioProgId = "QL_MoviePlayCtrl.qlAudio";
constexpr const char* kQlCommentProgId = "QL_MoviePlayCtrl.qlComment";
constexpr const char* kQlMovieProgId = "QL_MoviePlayCtrl.qlMovie";

// New, empty objects with one reference; null when out of memory.
QLMPC_API ComPtr<_qlVideo> newVideo();
QLMPC_API ComPtr<_qlAudio> newAudio();
QLMPC_API ComPtr<_qlComment> newComment();
QLMPC_API ComPtr<_qlMovie> newMovie();

} // namespace ql
