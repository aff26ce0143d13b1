#pragma once
// The transform filters of the export graphs that re-time or crop frames: the frame-rate changer
// ("Video Frame Rate Changer"), the frame-rate reader ("Korvel Frame Rate Get") and the region
// crop ("Korvel ROI Crop"). Created with new (one reference for the creator), never registered.
//
// Threads: the setters run on the graph-building thread before the filter connects; Transform on
// the upstream streaming thread. A sample shorter than the input picture fails Transform with
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) (EC_ERRORABORT, upstream ends its stream).
#include <cstdint>

#include "avitools/export.h"
#include "platform/media/transform.h"

// What the two period filters share: output samples stamped period x n .. period x (n + 1) from
// 0, whatever the input carried; the bytes copied; media times and flags passed on.
class QLAVITOOLS_API cFramePeriodFilter : public ql::media::CTransformFilter {
public:
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const ql::media::CMediaType* in) override;
    HRESULT CheckTransform(const ql::media::CMediaType* in, const ql::media::CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT StartStreaming() override;

    int64_t GetFramePeriod() const { return m_period; }

protected:
    cFramePeriodFilter(const char16_t* name, int64_t period);

    int64_t m_period;
    int64_t m_counter = 0;
};

// Output AvgTimePerFrame 0 and dwBitRate from the period. Period 333,666 until set.
class QLAVITOOLS_API cRateChanger : public cFramePeriodFilter {
public:
    cRateChanger();
    HRESULT CheckTransform(const ql::media::CMediaType* in, const ql::media::CMediaType* out) override;
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;
    // Periods of 0 or less are ignored (a division by the period sizes the bit rate).
    void SetFramePeriod(int64_t period);
};

// Passes the input type on and records its AvgTimePerFrame as the period when it proposes its
// output type (GetFramePeriod: 0 before).
class QLAVITOOLS_API cFrameRateGetFilter : public cFramePeriodFilter {
public:
    cFrameRateGetFilter();
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;
};

// Crops RGB32 frames to a rectangle whose top-left corner (x, y) counts from the top of the
// picture; the output is bottom-up. The rectangle must lie inside the input picture, else the
// input type is refused.
class QLAVITOOLS_API cROICropFilter : public ql::media::CTransformFilter {
public:
    cROICropFilter();

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const ql::media::CMediaType* in) override;
    HRESULT CheckTransform(const ql::media::CMediaType* in, const ql::media::CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height);
    // AvgTimePerFrame of the output type (0 until set).
    void SetOutputFramePeriod(int64_t period) { m_outputPeriod = period; }

private:
    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    VIDEOINFOHEADER m_input{}; // taken when buffers are decided
    int64_t m_mediaStart = 0;
    int64_t m_mediaEnd = 1;
    int64_t m_outputPeriod = 0;
};
