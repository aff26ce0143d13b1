/*
 * Cuts each video stream of an AVI export to a rectangle. Add stores one clipped CropRecord per
 * stream, in call order. When the export graph builds a video stream it calls VideoHead, which
 * chains a frame-rate reader, an RGB24 Sample Grabber and a crop filter in front of the stream. A
 * custom rate sets the crop filter's output period and a factor that RunningPercent uses to scale
 * progress. The public cAVICropExporter forwards every call to the implementation, and the flat
 * qlavb6 functions reach it through numeric handles.
 */
#include "avitools/crop_exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "avitools/export_job.h"
#include "avitools/exporter_exports.h"
#include "avitools/rate_filters.h"
#include "movies/qlmovies.h"
#include "platform/media/mediatype.h"
#include "platform/media/samplegrabber.h"
#include "platform/media/systemfilters.h"

using ql::ComPtr;

namespace {

// One clipped rectangle in picture pixels: left and top are at least 0, and width and height are
// at least 4.
struct CropRecord {
    int32_t x, y, width, height;
};

// A Sample Grabber restricted to variable-size RGB24 pictures of any format block.
HRESULT createRgb24Grabber(int32_t sampleSize, IBaseFilter** out)
{
    ComPtr<IBaseFilter> filter;
    HRESULT hr = ql::media::CreateMediaObject(CLSID_SampleGrabber, filter.put());
    ComPtr<ISampleGrabber> grabber;
    if (SUCCEEDED(hr))
        hr = filter.as(&grabber);
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.bFixedSizeSamples = FALSE;
    // A size of 0 or less becomes 1, so the grabber always gets a positive sample size.
    mt.lSampleSize = ULONG(sampleSize > 0 ? sampleSize : 1);
    hr = grabber->SetMediaType(&mt);
    // The filter is handed out only when the media type took; otherwise it is released here and
    // out is left untouched.
    if (SUCCEEDED(hr))
        *out = filter.detach();
    return hr;
}

} // namespace

class cAVICropExporterImpl : public cExportJob {
public:
    cAVICropExporterImpl()
    {
        // Registers VideoHead as the builder of each video stream's front; the lambda keeps this,
        // so the callback needs this object alive.
        Graph().SetVideoHead([this](uint32_t index, ComPtr<IUnknown>& tail) { return VideoHead(index, tail); });
    }
    // The worker reads this object's records: it stops before they go.
    ~cAVICropExporterImpl() override { Abort(); }

    HRESULT Add(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width, int32_t height, int64_t first,
                int64_t last, int64_t period, std::shared_ptr<IqlMovie2> keepAlive)
    {
        // Records are taken only while the job is initialized, which is after Initialize and
        // before Start.
        if (GetStatus() != kInitialized)
            return E_UNEXPECTED;
        if (!movie)
            return E_POINTER;
        // The new record's index equals the count before the push, which ties it to the video
        // stream of the same position.
        const uint32_t index = uint32_t(m_records.size());
        int movieWidth = 0, movieHeight = 0;
        if (last < first || !movie->GetWidth(stream, &movieWidth) || !movie->GetHeight(stream, &movieHeight))
            return E_INVALIDARG;
        // The crop reads inside the file's picture, whatever rectangle the caller had in mind. A
        // record beyond the file's streams is kept but never used.
        int64_t pictureWidth = Graph().VideoWidth(index), pictureHeight = std::abs(int64_t(Graph().VideoHeight(index)));
        // When the graph reports no picture for this index, the movie's own size serves; heights
        // are taken as absolute values, since a negative height only marks row order.
        if (pictureWidth <= 0 || pictureHeight <= 0) {
            pictureWidth = movieWidth;
            pictureHeight = std::abs(int64_t(movieHeight));
        }
        // Example: with a picture 640 wide, x 600 and width 100, left is 600 and w is min(100, 40)
        // = 40; an x of -5 counts as 0.
        const int64_t left = std::max(x, 0), top = std::max(y, 0);
        const int64_t w = std::min<int64_t>(width, pictureWidth - left);
        const int64_t h = std::min<int64_t>(height, pictureHeight - top);
        // Rectangles narrower or lower than 4 pixels are refused, so CropRect's rounding down to a
        // multiple of 4 never yields 0.
        if (w < 4 || h < 4)
            return E_INVALIDARG;
        m_records.push_back({int32_t(left), int32_t(top), int32_t(w), int32_t(h)});
        if (keepAlive)
            m_movies.push_back(std::move(keepAlive));
        // Each Add sets the job's range, frame size and period again, so the values of the most
        // recent Add are those in force.
        Graph().SetRange(first, last);
        // Bytes of one RGB24 frame of the movie, used as the grabber's sample size: 320 x 240 x 3
        // = 230400.
        m_frameBytes = int32_t(int64_t(movieWidth) * std::abs(int64_t(movieHeight)) * 3);
        m_addPeriod = period;
        UpdateEstimate();
        return S_OK;
    }

    bool CropRect(uint32_t index, int32_t rect[4]) const
    {
        if (index >= m_records.size())
            return false;
        const CropRecord& r = m_records[index];
        rect[0] = r.x;
        rect[1] = r.y;
        // Width and height are rounded down to multiples of 4, so 103 becomes 100.
        rect[2] = r.width - r.width % 4;
        rect[3] = r.height - r.height % 4;
        return true;
    }

    double Factor() const { return m_factor; }

protected:
    int RunningPercent() override
    {
        cExportGraph& g = Graph();
        const int64_t span = g.ProgressEnd() - g.ProgressBase();
        if (span == 0)
            return 0;
        // Progress is the mux position's share of the range, multiplied by the rate factor: base
        // 0, end 1000, position 250 and factor 2 give 50.
        const double percent = double(g.GetMuxPosition() - g.ProgressBase()) * m_factor * 100.0 / double(span);
        // The value is truncated and held in 0..100, so a factor above 1 cannot push it past 100.
        return int(std::clamp(std::trunc(percent), 0.0, 100.0));
    }

private:
    // Frame-rate reader, RGB24 grabber and crop in front of the tee of video stream index.
    HRESULT VideoHead(uint32_t index, ComPtr<IUnknown>& tail)
    {
        IGraphBuilder* graph = Graph().Graph();
        ICaptureGraphBuilder2* builder = Graph().Builder();
        auto* rateRaw = new (std::nothrow) cFrameRateGetFilter();
        if (!rateRaw)
            return E_OUTOFMEMORY;
        ComPtr<IBaseFilter> rate = ComPtr<IBaseFilter>::adopt(rateRaw);
        // Each stage joins only when both adding and connecting succeed; otherwise tail stays at
        // the previous filter and the stream goes on without that stage.
        if (SUCCEEDED(graph->AddFilter(rate.get(), u"Korvel Frame Rate Get")) &&
            SUCCEEDED(builder->RenderStream(nullptr, nullptr, tail.get(), nullptr, rate.get())))
            tail = ComPtr<IUnknown>(static_cast<IUnknown*>(rate.get()));

        ComPtr<IBaseFilter> grabber;
        if (SUCCEEDED(createRgb24Grabber(m_frameBytes, grabber.put())) &&
            SUCCEEDED(graph->AddFilter(grabber.get(), u"to RGB24")) &&
            SUCCEEDED(builder->RenderStream(nullptr, nullptr, tail.get(), nullptr, grabber.get())))
            tail = ComPtr<IUnknown>(static_cast<IUnknown*>(grabber.get()));

        // A stream without a record keeps the rate reader and the RGB24 grabber but gets no crop
        // filter.
        if (index >= m_records.size())
            return S_OK; // no rectangle: the whole picture
        // A source that declares no period (an MV set) is timed by the caller's period.
        const int64_t input = rateRaw->GetFramePeriod() > 0 ? rateRaw->GetFramePeriod() : m_addPeriod;
        int64_t period = input;
        // m_factor is set again for each cropped stream, so the last one built decides the
        // progress scaling.
        m_factor = 1.0;
        if (HasCustomRate()) {
            period = CustomRate();
            // The factor relates the custom period to the source's: 666666 against 333333 gives
            // 2.0; with no known input period it stays 1.
            m_factor = input > 0 ? double(CustomRate()) / double(input) : 1.0;
        }
        auto* cropRaw = new (std::nothrow) cROICropFilter();
        if (!cropRaw)
            return E_OUTOFMEMORY;
        ComPtr<IBaseFilter> crop = ComPtr<IBaseFilter>::adopt(cropRaw);
        int32_t rect[4] = {};
        // CropRect cannot fail here, because index was checked against m_records above.
        CropRect(index, rect);
        cropRaw->SetRect(rect[0], rect[1], rect[2], rect[3]);
        cropRaw->SetOutputFramePeriod(period);
        if (SUCCEEDED(graph->AddFilter(crop.get(), u"Korvel ROI Crop")) &&
            SUCCEEDED(builder->RenderStream(nullptr, nullptr, tail.get(), nullptr, crop.get())))
            tail = ComPtr<IUnknown>(static_cast<IUnknown*>(crop.get()));
        // Returns S_OK even when the crop stage could not be joined; the stream is then written
        // uncropped.
        return S_OK;
    }

    std::vector<CropRecord> m_records;
    std::vector<std::shared_ptr<IqlMovie2>> m_movies;
    int32_t m_frameBytes = 0;
    int64_t m_addPeriod = 0;
    double m_factor = 1.0;
};

// m_impl is declared before StatusEvent, so it exists when the reference binds to its signal.
cAVICropExporter::cAVICropExporter() : m_impl(new cAVICropExporterImpl), StatusEvent(m_impl->StatusSignal()) {}

// The implementation's destructor aborts a running job before its records go.
cAVICropExporter::~cAVICropExporter() { delete m_impl; }

long cAVICropExporter::Initialize(const char16_t* source, const char16_t* target, int64_t first, int64_t last)
{
    return m_impl->Initialize(source, target, first, last);
}

long cAVICropExporter::Add(IqlMovie2* movie, int32_t stream, int32_t x, int32_t y, int32_t width, int32_t height,
                           int64_t first, int64_t last, int64_t period, std::shared_ptr<IqlMovie2> keepAlive)
{
    return m_impl->Add(movie, stream, x, y, width, height, first, last, period, std::move(keepAlive));
}

cAVICropExporter::Status cAVICropExporter::GetStatus() const { return Status(m_impl->GetStatus()); }
long cAVICropExporter::GetErrorResult() const { return m_impl->GetErrorResult(); }
uint32_t cAVICropExporter::GetVideoStreamCount() const { return m_impl->GetVideoStreamCount(); }
uint32_t cAVICropExporter::GetAudioStreamCount() const { return m_impl->GetAudioStreamCount(); }
int cAVICropExporter::GetProgress() { return m_impl->GetProgress(); }

void cAVICropExporter::SetVideoStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t quality)
{
    m_impl->SetVideoStreamOptions(index, enabled, compressor, quality);
}

void cAVICropExporter::SetAudioStreamOptions(uint32_t index, int32_t enabled, uint32_t compressor, uint32_t value)
{
    m_impl->SetAudioStreamOptions(index, enabled, compressor, value);
}

void cAVICropExporter::SetCustomVideoRate(int64_t period) { m_impl->SetCustomVideoRate(period); }
int64_t cAVICropExporter::GetEstimatedFileSize() const { return m_impl->GetEstimatedFileSize(); }
void cAVICropExporter::Start() { m_impl->Start(); }
void cAVICropExporter::Abort() { m_impl->Abort(); }
bool cAVICropExporter::CropRect(uint32_t index, int32_t rect[4]) const { return m_impl->CropRect(index, rect); }
double cAVICropExporter::ProgressFactor() const { return m_impl->Factor(); }

constexpr uint8_t kCropFamily = 0x1B;

QL_EXPORTER_EXPORTS(cAVICropExporter, AVICropExporter, kCropFamily)

extern "C" QLAVITOOLS_API int32_t qlavb6AddAVICropExporter(int32_t h, int32_t movie, int32_t stream, int32_t x,
                                                           int32_t y, int32_t width, int32_t height, int32_t first,
                                                           int32_t last, int32_t period)
{
    return exporterexports::with<cAVICropExporter, kCropFamily>(h, [&](cAVICropExporter& e) {
        // A handle of 0, or one that yields no movie, makes the call return 0 without touching the
        // exporter.
        std::shared_ptr<IqlMovie2> held = movie ? MovieFromHandle2(movie) : nullptr;
        if (!held)
            return 0;
        // The raw pointer is taken before held is moved into the call, since the order of argument
        // evaluation is unspecified.
        IqlMovie2* raw = held.get();
        // x and y below 0 are clamped here as well as in Add; the 32-bit frames and period widen
        // to the 64-bit parameters.
        return SUCCEEDED(e.Add(raw, stream, std::max(x, 0), std::max(y, 0), width, height, first, last, period,
                               std::move(held)))
                   ? 1
                   : 0;
    });
}
