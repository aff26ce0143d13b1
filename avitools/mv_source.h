#pragma once
// The MV bitmap-set source of the export graphs: IFileSourceFilter::Load takes an ".mv"
// information file; its "Video" pin delivers the numbered pictures as they are stored (the
// bitmap's own subtype and row order), stamped from the segment start at the set's file rate,
// with seeking in frames and media time (IMediaSeeking on the pin). Created with new (one
// reference for the creator), never registered.
//
// Every picture file is checked before its bytes are read: "BM", a 40-byte info header with the
// first picture's width, height, bit count and compression, and the pixel rows inside the file;
// a damaged picture ends the stream with HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
//
// Threads: graph calls on the owner's threads; FillBuffer on the pin's streaming thread. The pin's
// own lock guards the positions and the header (the filter's state lock cannot be taken on the
// streaming thread, see platform/media/source.h); seeking restarts the streaming thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movies/mv_header_file.h"
#include "avitools/export.h"
#include "platform/media/filter.h"

class cMVSourceFilter;

class QLAVITOOLS_API cMVSourcePin : public ql::media::CSourceStream, public IMediaSeeking {
public:
    static constexpr size_t kHeaderBytes = 1064; // BITMAPINFOHEADER and 256 colours

    cMVSourcePin(cMVSourceFilter* filter, HRESULT* hr);
    ~cMVSourcePin() override;
    QL_MEDIA_FORWARD_IUNKNOWN(ql::media::CSourceStream)

    // E_POINTER / E_INVALIDARG for a null / empty path; E_FAIL when the information file does not
    // read, is discontinuous, or picture 0 is no usable bitmap; the open error of picture 0.
    HRESULT Load(const OLECHAR* path);
    const std::u16string& Path() const { return m_path; }
    const BITMAPINFOHEADER& Header() const;

    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;
    HRESULT CheckMediaType(const ql::media::CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Every frame is kept for an export: notices change nothing (S_OK).
    HRESULT Notify(IBaseFilter* self, Quality q) override;

    // IMediaSeeking: frames and media time; media time follows the set's picture timing.
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    // The set's picture timing (also used by tests): picture n's start in milliseconds, and the
    // picture a time in milliseconds falls in.
    double PictureToMilliseconds(int64_t picture) const;
    int64_t MillisecondsToPicture(double ms) const;

protected:
    void* queryExtra(REFIID iid) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadStartPlay() override;

private:
    HRESULT ReadPicture(int64_t number, IMediaSample* sample);
    // value in format (null: the current one) as frames / frames as format.
    HRESULT ToFrames(LONGLONG value, const GUID& format, LONGLONG* frames) const;
    HRESULT FromFrames(LONGLONG frames, const GUID& format, LONGLONG* value) const;
    GUID Format(const GUID* format) const;

    ql::media::CCritSec m_lock;
    cMVHeaderFile m_reader{u""};
    std::vector<uint8_t> m_header; // kHeaderBytes: info header and colour table
    size_t m_colourBytes = 0;
    GUID m_timeFormat;
    int64_t m_current = 0;
    int64_t m_segmentStart = 0;
    int64_t m_stop = 0;
    int32_t m_discontinuity = 1;
    std::u16string m_path;
};

class QLAVITOOLS_API cMVSourceFilter : public ql::media::CSource, public IFileSourceFilter {
public:
    static constexpr size_t kPathUnits = 260;

    cMVSourceFilter();
    QL_MEDIA_FORWARD_IUNKNOWN(ql::media::CSource)

    // A new "Video" pin loaded from path; a failure deletes the pin and is returned.
    // E_UNEXPECTED when the filter already has its pin.
    HRESULT Load(const OLECHAR* path, const AM_MEDIA_TYPE* type) override;
    // E_POINTER for a null name; E_FAIL without a pin; a task-memory copy of the information
    // file's path, cut to 259 units with STRSAFE_E_INSUFFICIENT_BUFFER. The type is not filled.
    HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) override;

    cMVSourcePin* Pin() const;

protected:
    void* queryExtra(REFIID iid) override;
};
