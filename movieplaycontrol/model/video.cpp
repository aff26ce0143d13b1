// qlVideo: one movie handle of the movie access library and what is forwarded to it.
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>
#include <string>
#include <vector>

#include "movieplaycontrol/model/answer.h"
#include "movieplaycontrol/model/objects.h"
#include "movies/qlmovies.h"
#include "platform/base/neverdestroyed.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"

namespace ql::model {

namespace {

// Movie handles whose last seek failed: their buffers still hold the picture of an earlier frame,
// which must not be presented as the frame asked for. Kept by handle, so that a crop wrapper over
// a movie sees what the movie's own object saw.
class UnreadFrames {
public:
    // Records the outcome of a seek on a handle: a failed seek marks the handle and a successful
    // one clears the mark. Duplicate marks collapse in the set, so one later success clears a
    // handle however often it failed.
    void note(int32_t handle, bool read)
    {
        std::lock_guard lock(m_lock);
        if (read)
            m_handles.erase(handle);
        else
            m_handles.insert(handle);
    }
    bool unread(int32_t handle) const
    {
        std::lock_guard lock(m_lock);
        // Handle 0 is never reported as unread, so an object with no movie, or with no crop
        // source, passes the check.
        return handle && m_handles.count(handle) != 0;
    }

private:
    // Mutable so that the const unread() can take the lock too.
    mutable std::mutex m_lock;
    std::unordered_set<int32_t> m_handles;
};

// Every VideoObject in the process marks and checks handles in this one instance, which is built
// on first call.
UnreadFrames& unreadFrames()
{
    static NeverDestroyed<UnreadFrames> frames;
    return *frames;
}

// Wraps one owned movie handle in m_handle; 0 means no movie. The handle is released when it is
// replaced and when the object is destroyed.
class VideoObject final : public ComObject<DispatchOf<_qlVideo>> {
public:
    // Release also clears the handle's unread mark.
    ~VideoObject() override { release(); }

    HRESULT get_Handle(int32_t* out) override { return answer(out, m_handle); }
    HRESULT get_StreamCount(int32_t* out) override { return answer(out, qlmGetStreamCount2(m_handle)); }
    HRESULT get_FrameCount(int32_t* out) override { return answer(out, qlmGetFrameCount2(m_handle)); }
    HRESULT get_ImageWidth(int32_t index, int32_t* out) override
    {
        return answer(out, qlmGetWidth2(m_handle, index));
    }
    HRESULT get_ImageHeight(int32_t index, int32_t* out) override
    {
        return answer(out, qlmGetHeight2(m_handle, index));
    }

    // A null result pointer is refused before anything is opened, so no handle is opened and lost.
    // When opening fails the current movie stays; when it succeeds take() releases the earlier
    // handle.
    HRESULT Load(BSTR fileName, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        const int32_t opened = qlmMovieFromFile2(bstrToUtf8(fileName).c_str());
        if (opened)
            take(opened);
        return answerBool(result, opened != 0);
    }

    HRESULT SeekTo(int32_t frame) override
    {
        // With no movie a seek quietly succeeds and marks nothing.
        if (!m_handle)
            return S_OK;
        const bool read = qlmSeek2(m_handle, frame) != 0;
        // A failed seek makes StretchDraw, Draw, GetDibPtr and SaveAsDIB return kFrameNotRead
        // until a later seek on the same handle succeeds.
        unreadFrames().note(m_handle, read);
        return read ? S_OK : kFrameNotRead;
    }

    HRESULT Draw(int32_t index, HDC dc) override
    {
        // A top-down stream reports a negative height; the rectangles take its size.
        const int32_t width = qlmGetWidth2(m_handle, index);
        // Example: width 320 and height -240 give an unscaled 320 by 240 copy at the origin of the
        // device context.
        const int32_t height = std::abs(qlmGetHeight2(m_handle, index));
        return StretchDraw(index, dc, 0, 0, width, height, 0, 0, width, height);
    }

    HRESULT StretchDraw(int32_t index, HDC dc, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                        int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight) override
    {
        // This is checked before the buffers are touched, so the picture of an earlier frame is
        // never drawn.
        if (frameUnread())
            return kFrameNotRead;
        BITMAPINFOHEADER* info = nullptr;
        BYTE* bits = nullptr;
        qlmGetDibPtr2(m_handle, index, &info, &bits);
        // A missing device context or DIB gives S_OK with nothing drawn.
        if (!dc || !info || !bits)
            return S_OK;
        // The stretch mode is set on the caller's device context and stays set there after the
        // call.
        SetStretchBltMode(dc, COLORONCOLOR);
        // The buffer is locked only for the copy, and every lock here is paired with an unlock.
        qlmLockBuffer2(m_handle, index);
        StretchDIBits(dc, destX, destY, destWidth, destHeight, srcX, srcY, srcWidth, srcHeight, bits,
                      reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS, SRCCOPY);
        qlmUnlockBuffer2(m_handle, index);
        return S_OK;
    }

    HRESULT GetDibPtr(int32_t index, BITMAPINFOHEADER** info, BYTE** bits) override
    {
        if (!info || !bits)
            return E_POINTER;
        *info = nullptr;
        *bits = nullptr;
        // Both outputs are nulled first, so a caller that gets kFrameNotRead finds no pointers.
        if (frameUnread())
            return kFrameNotRead;
        qlmGetDibPtr2(m_handle, index, info, bits);
        return S_OK;
    }

    // Forwarded for callers that hold the pointers from GetDibPtr; pairing LockBuffer with
    // UnlockBuffer is up to them.
    HRESULT LockBuffer(int32_t index) override
    {
        qlmLockBuffer2(m_handle, index);
        return S_OK;
    }
    HRESULT UnlockBuffer(int32_t index) override
    {
        qlmUnlockBuffer2(m_handle, index);
        return S_OK;
    }
    HRESULT SaveAsDIB(int32_t index, BSTR fileName) override
    {
        if (frameUnread())
            return kFrameNotRead;
        // The library's outcome is not looked at: after the unread check this always answers S_OK.
        qlmSaveAsDIB2(m_handle, index, bstrToUtf8(fileName).c_str());
        return S_OK;
    }

    HRESULT get_Filename(BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        // Sized by the library: a long path in a multi-byte script does not fit 260 bytes.
        int32_t needed = 0;
        std::vector<char> text(260);
        // The first try uses 260 bytes. The buffer is regrown only when the library reports
        // ERROR_INSUFFICIENT_BUFFER with a larger size, for example needed 400 gives a buffer of
        // 400 bytes and one more call. Any other failure gives an empty name.
        HRESULT hr = qlmGetFilenameSized2Ex(m_handle, text.data(), static_cast<int32_t>(text.size()), &needed);
        if (hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) && needed > static_cast<int32_t>(text.size())) {
            text.assign(static_cast<size_t>(needed), 0);
            hr = qlmGetFilenameSized2Ex(m_handle, text.data(), needed, &needed);
        }
        return answerText(out, hr == S_OK ? text.data() : "");
    }

    HRESULT get_Duration(double* out) override
    {
        if (!out)
            return E_POINTER;
        // The library's result is not checked; *out holds whatever the library left in it.
        qlmGetDuration2Ex(m_handle, out);
        return S_OK;
    }
    HRESULT get_FrameCountEx(double* out) override
    {
        if (!out)
            return E_POINTER;
        qlmGetFrameCount2Ex(m_handle, out);
        return S_OK;
    }

    HRESULT get_TimeCode(_qlTimeCode** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Zero-filled so the text stays terminated even if the library writes nothing.
        char text[64] = {};
        qlmGetTimecode2Ex(m_handle, text);
        int32_t radix = 0;
        qlmGetTimecodeRadix2Ex(m_handle, &radix);
        ComPtr<_qlTimeCode> code = newTimeCode();
        if (!code)
            return E_OUTOFMEMORY;
        int32_t format = HMSF;
        // Format and radix are set before the string is put. On any failure *out stays null and
        // the ComPtr frees the unfinished object.
        HRESULT hr = code->SetTimeCodeStringFormat(&format, &radix);
        if (FAILED(hr))
            return hr;
        hr = code->put_TimeCodeString(Bstr(std::string_view(text)).get());
        if (FAILED(hr))
            return hr;
        *out = code.detach();
        return S_OK;
    }

    HRESULT get_TimecodeInterval(int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        qlmGetTimecodeInterval2Ex(m_handle, out);
        return S_OK;
    }

    HRESULT Attach(int32_t handle) override
    {
        // Takes ownership; the previous handle is released unless it is the same one.
        take(handle);
        return S_OK;
    }

    HRESULT Detach(_qlVideo** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        int32_t inner = 0;
        // On failure or a zero handle, *out stays null and the answer is still S_OK; m_handle is
        // not changed here.
        if (qlmDetach2Ex(m_handle, &inner) != S_OK || !inner)
            return S_OK;
        return attachedVideo(inner, out);
    }

    HRESULT CreateDeinterlacedVideo(DeinterlaceFlags flag, _qlVideo** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!m_handle)
            return S_OK;
        int32_t decorated = 0;
        // On failure the object keeps its movie and hands out nothing.
        if (qlmCreateDeinterlacedMovie2Ex(m_handle, static_cast<int32_t>(flag), &decorated) != S_OK || !decorated)
            return S_OK;
        // The decorator owns the movie now; it is sought through the decorator's handle.
        unreadFrames().note(m_handle, true);
        m_handle = 0;
        return attachedVideo(decorated, out);
    }

    HRESULT CreateVideoProcessingMovie(_qlVideo** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The crop wrapper is a new handle of its own, independent of m_handle.
        const int32_t crop = qlmCreateVideoProcessingMovie2Ex();
        return crop ? attachedVideo(crop, out) : S_OK;
    }

    HRESULT InitializeVideoProcessingMovie(int32_t handle, int32_t index, VARIANT_BOOL* result) override
    {
        const bool done = qlmInitializeVideoProcessingMovie2Ex(m_handle, handle, index) != 0;
        // The source is recorded only on success, so frameUnread() also refuses a stale picture of
        // the shown movie. It is not owned and release() never frees it.
        if (done)
            m_source = handle;
        return answerBool(result, done);
    }

    HRESULT Crop(int32_t x, int32_t y, int32_t width, int32_t height, VARIANT_BOOL* result) override
    {
        return answerBool(result, qlmCropVideo2Ex(m_handle, x, y, width, height) != 0);
    }

    HRESULT GetCroppedArea(int32_t* x, int32_t* y, int32_t* width, int32_t* height, VARIANT_BOOL* result) override
    {
        if (!x || !y || !width || !height)
            return E_POINTER;
        return answerBool(result, qlmGetCroppedVideoArea2Ex(m_handle, x, y, width, height) != 0);
    }

private:
    // The picture held is not the frame last asked for, here or in the movie a crop wrapper shows.
    bool frameUnread() const { return unreadFrames().unread(m_handle) || unreadFrames().unread(m_source); }

    void release()
    {
        if (m_handle) {
            // The mark is cleared before the release, so the set keeps no entry for a handle that
            // is gone.
            unreadFrames().note(m_handle, true);
            qlmRelease2(m_handle);
        }
        m_handle = 0;
        // The crop source is forgotten along with the wrapper that showed it.
        m_source = 0;
    }
    void take(int32_t handle)
    {
        // Taking the handle already held must not release it.
        if (handle == m_handle)
            return;
        release();
        m_handle = handle;
    }

    // A new qlVideo owning handle; the handle is released when no object can be made.
    static HRESULT attachedVideo(int32_t handle, _qlVideo** out)
    {
        ComPtr<_qlVideo> video = newVideo();
        if (!video) {
            qlmRelease2(handle);
            return E_OUTOFMEMORY;
        }
        // Attach makes the new object the handle's owner.
        video->Attach(handle);
        *out = video.detach();
        return S_OK;
    }

    int32_t m_handle = 0;
    int32_t m_source = 0; // the movie a crop wrapper shows (not owned)
};

} // namespace

HRESULT createVideoObject(IUnknown* outer, REFIID iid, void** out)
{
    // Built through createObject with the given outer object and interface id.
    return createObject<VideoObject>(outer, iid, out);
}

} // namespace ql::model

namespace ql {

ComPtr<_qlVideo> newVideo()
{
    // Null when allocation fails; callers check for it.
    return ComPtr<_qlVideo>::adopt(new (std::nothrow) model::VideoObject());
}

} // namespace ql
