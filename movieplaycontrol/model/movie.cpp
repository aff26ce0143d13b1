// qlMovie: one opened movie with its video, sound, MV time base and comments.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "movieplaycontrol/model/answer.h"
#include "movieplaycontrol/model/movie_type.h"
#include "movieplaycontrol/model/objects.h"
#include "movieplaycontrol/model/temp_mv.h"
#include "platform/com/basic.h"
#include "platform/com/object.h"
#include "platform/kernel/folders.h"

namespace ql::model {

namespace {

// What one open holds; replaced as a whole, so a failed open leaves the previous one untouched.
struct Parts {
    std::string fileName;
    qlMovieType type = qlMovieType::Unknown;
    TemporaryMvFile temporary;
    ComPtr<_qlVideo> video;
    ComPtr<_qlAudio> audio;
    ComPtr<_qlMVFile> mvFile;
    ComPtr<_qlComment> comment;
};

std::string textOf(BSTR text)
{
    return bstrToUtf8(text);
}

std::string mvFileNameOf(_qlMVFile* mv)
{
    Bstr name;
    if (FAILED(mv->get_FileName(name.put())))
        return {};
    return name.utf8();
}

// Every conversion of the time base divides by the frame count or the duration: a video without
// frames or without a finite, positive duration cannot have one.
bool hasTimeAxis(_qlVideo* video)
{
    double frames = 0;
    double seconds = 0;
    video->get_FrameCountEx(&frames);
    video->get_Duration(&seconds);
    return frames >= 1 && std::isfinite(frames) && seconds > 0 && std::isfinite(seconds);
}

// The Win32 error of a failure, a write fault when it carries none.
uint32_t causeOf(HRESULT hr)
{
    return (static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u ? static_cast<uint32_t>(hr) & 0xFFFFu
                                                                      : ERROR_WRITE_FAULT;
}

// Writes the temporary MV file that describes video and opens it in mv (nothing left behind on
// failure): S_OK, temporaryMvNotMade when the temp folder would not take it, S_FALSE when the
// video gives no time code.
HRESULT openTemporaryTimeBase(_qlVideo* video, _qlMVFile* mv, TemporaryMvFile& file)
{
    ComPtr<_qlTimeCode> start;
    if (FAILED(video->get_TimeCode(start.put())) || !start)
        return S_FALSE;
    errno = 0;
    if (!file.claim(tempFolder()))
        return temporaryMvNotMade(errno ? win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT);
    int32_t width = 0;
    int32_t height = 0;
    int32_t frames = 0;
    int32_t interval = 0;
    double seconds = 0;
    video->get_ImageWidth(0, &width);
    video->get_ImageHeight(0, &height);
    video->get_FrameCount(&frames);
    video->get_TimecodeInterval(&interval);
    video->get_Duration(&seconds);
    Bstr name(file.path());
    VARIANT_BOOL written = VARIANT_FALSE;
    // A top-down stream reports a negative height; the header holds the picture's size.
    const HRESULT hr = mv->CreateMVFile(name.get(), width, std::abs(height), VARIANT_FALSE, frames,
                                        interval < 1 ? 1 : interval, seconds, start.get(), -1, &written);
    file.written();
    if (FAILED(hr) || written == VARIANT_FALSE) {
        file.remove();
        return temporaryMvNotMade(causeOf(hr));
    }
    mv->put_FileName(name.get());
    if (mvFileNameOf(mv).empty()) {
        file.remove();
        return temporaryMvNotMade(ERROR_READ_FAULT);
    }
    return S_OK;
}

class MovieObject final : public ComObject<DispatchOf<_qlMovie>> {
public:
    ~MovieObject() override { close(); }

    HRESULT get_Filename(BSTR* out) override { return answerText(out, m_parts.fileName); }
    HRESULT get_MovieType(qlMovieType* out) override { return answer(out, m_parts.type); }

    HRESULT get_ImageSizeX(int32_t* out) override
    {
        return m_parts.mvFile ? m_parts.mvFile->get_ImageSizeX(out) : basic::kObjectNotSet;
    }
    HRESULT get_ImageSizeY(int32_t* out) override
    {
        return m_parts.mvFile ? m_parts.mvFile->get_ImageSizeY(out) : basic::kObjectNotSet;
    }
    HRESULT get_FrameCount(int32_t* out) override
    {
        return m_parts.mvFile ? m_parts.mvFile->get_NumberOfFile(out) : basic::kObjectNotSet;
    }
    HRESULT get_StartTimeCode(_qlTimeCode** out) override
    {
        return m_parts.mvFile ? m_parts.mvFile->get_StartTimeCode(out) : basic::kObjectNotSet;
    }
    HRESULT get_EndTimeCode(_qlTimeCode** out) override
    {
        return m_parts.mvFile ? m_parts.mvFile->get_EndTimeCode(out) : basic::kObjectNotSet;
    }
    HRESULT GetDibPtr(BITMAPINFOHEADER** info, BYTE** bits) override
    {
        return m_parts.video ? m_parts.video->GetDibPtr(0, info, bits) : basic::kObjectNotSet;
    }

    HRESULT get_InternalMVFile(_qlMVFile** out) override { return answerObject(out, m_parts.mvFile); }
    HRESULT get_InternalVideo(_qlVideo** out) override { return answerObject(out, m_parts.video); }
    HRESULT get_InternalAudio(_qlAudio** out) override { return answerObject(out, m_parts.audio); }
    HRESULT get_InternalComment(_qlComment** out) override { return answerObject(out, m_parts.comment); }

    HRESULT Load(BSTR fileName, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        // The comments held so far go to their file before anything is opened: reopening the
        // same movie then reads them, and nothing stale can overwrite them later.
        saveComments();
        ComPtr<_qlVideo> video = newVideo();
        if (!video)
            return E_OUTOFMEMORY;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        HRESULT hr = video->Load(fileName, &loaded);
        if (FAILED(hr) || loaded == VARIANT_FALSE)
            return hr;
        return open(video, textOf(fileName), result);
    }

    HRESULT InitializeFromVideo(_qlVideo* video, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        if (!video)
            return S_OK;
        saveComments();
        Bstr name;
        HRESULT hr = video->get_Filename(name.put());
        if (FAILED(hr))
            return hr;
        return open(ComPtr<_qlVideo>(video), name.utf8(), result);
    }

    HRESULT SeekTo(int32_t frame) override
    {
        return m_parts.video ? m_parts.video->SeekTo(frame) : S_OK;
    }
    HRESULT Draw(HDC dc) override
    {
        return m_parts.video ? m_parts.video->Draw(0, dc) : basic::kObjectNotSet;
    }
    HRESULT StretchDraw(HDC dc, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight, int32_t srcX,
                        int32_t srcY, int32_t srcWidth, int32_t srcHeight) override
    {
        if (!m_parts.video)
            return basic::kObjectNotSet;
        return m_parts.video->StretchDraw(0, dc, destX, destY, destWidth, destHeight, srcX, srcY, srcWidth,
                                          srcHeight);
    }

    HRESULT close() override
    {
        saveComments();
        // The temporary file goes with the parts (TemporaryMvFile removes it).
        m_parts = Parts{};
        return S_OK;
    }

private:
    void saveComments()
    {
        if (m_parts.comment)
            m_parts.comment->Save();
    }

    // Steps after the video opened: sound, time base, comments; then the new parts replace the
    // old ones. False keeps the object as it was.
    HRESULT open(ComPtr<_qlVideo> video, const std::string& path, VARIANT_BOOL* result)
    {
        int32_t streams = 0;
        video->get_StreamCount(&streams);
        if (streams == 0 || !hasTimeAxis(video.get()))
            return S_OK;

        Parts next;
        next.fileName = path;
        next.type = movieTypeOf(path);
        next.video = video;
        next.audio = newAudio();
        next.mvFile = newMVFile();
        next.comment = newComment();
        if (!next.audio || !next.mvFile || !next.comment)
            return E_OUTOFMEMORY;
        // A movie without sound still opens.
        Bstr name(path);
        VARIANT_BOOL ignored = VARIANT_FALSE;
        next.audio->Load(name.get(), &ignored);

        if (isMvPath(path)) {
            next.mvFile->put_FileName(name.get());
            if (mvFileNameOf(next.mvFile.get()).empty())
                return S_OK;
        } else if (const HRESULT made = openTemporaryTimeBase(video.get(), next.mvFile.get(), next.temporary);
                   made != S_OK) {
            // temporaryMvNotMade goes back as it is: a success code that names the cause.
            return made == S_FALSE ? S_OK : made;
        }
        next.comment->putref_Video(video.get());

        // The previous temporary file is removed with the parts it belonged to.
        m_parts = std::move(next);
        *result = VARIANT_TRUE;
        return S_OK;
    }

    Parts m_parts;
};

} // namespace

HRESULT createMovieObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<MovieObject>(outer, iid, out);
}

} // namespace ql::model

namespace ql {

ComPtr<_qlMovie> newMovie()
{
    return ComPtr<_qlMovie>::adopt(new (std::nothrow) model::MovieObject());
}

} // namespace ql
