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

class QLAVITOOLS_API cMVSourcePin : public ql::media::CSourceStream, public ql::media::CSourceSeeking {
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

    // IMediaSeeking (CSourceSeeking), positions kept in frames and clamped to the set's pictures:
    // the set's answers where they differ from the base. Formats other than frames, media time and
    // the four known ones are not implemented; the filter's state is checked before the format;
    // conversions always pass through a picture number, also from media time to media time; there
    // is neither another rate nor a preroll.
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    // The set's picture timing (also used by tests): picture n's start in milliseconds, and the
    // picture a time in milliseconds falls in.
    double PictureToMilliseconds(int64_t picture) const;
    int64_t MillisecondsToPicture(double ms) const;

protected:
    void* queryExtra(REFIID iid) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadStartPlay() override;

    // Duration from the segment start, which only a run moves; available: the set's numbers.
    KeptPositions KeptRange() override;
    // S_FALSE when neither position changed; otherwise the stream restarts from the new range.
    HRESULT ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags) override;
    // The set's picture timing, in media time.
    LONGLONG FrameToTime(LONGLONG frame) override;
    LONGLONG TimeToFrame(LONGLONG time) override;
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

private:
    HRESULT ReadPicture(int64_t number, IMediaSample* sample);

    ql::media::CCritSec m_lock;
    cMVHeaderFile m_reader{u""};
    std::vector<uint8_t> m_header; // kHeaderBytes: info header and colour table
    size_t m_colourBytes = 0;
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

    // A new "Video" pin loaded from path, also when the filter has pins already (each earlier one
    // stays); a failure deletes the new pin and is returned.
    HRESULT Load(const OLECHAR* path, const AM_MEDIA_TYPE* type) override;
    // E_POINTER for a null name; E_FAIL without a pin; a task-memory copy of the path the newest
    // pin loaded, cut to 259 units with STRSAFE_E_INSUFFICIENT_BUFFER. The type is not filled.
    HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) override;

    cMVSourcePin* Pin() const;

protected:
    void* queryExtra(REFIID iid) override;
};
