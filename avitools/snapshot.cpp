/*
 * Records a widget's picture into a video file, one frame per push, through a source filter placed
 * before the output graph that cAviOutputGraph builds. The caller's thread pushes frames while the
 * graph's streaming thread waits inside FillBuffer. The two threads meet under one mutex and
 * condition variable, so each successful Push is a rendezvous with one delivered sample.
 * cSnapShotGraph builds and runs the graph, and on Stop ends the stream and waits for completion.
 * The exported functions give out integer handles to recorders kept in a process-wide table; Push
 * works only on the Qt application thread, because it grabs the widget.
 */
#include "avitools/snapshot.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "avitools/export_graph.h"
#include "platform/base/diagnostics.h"
#include "platform/base/exportguard.h"
#include "platform/base/handletable.h"
#include "platform/base/neverdestroyed.h"
#include "platform/forms/application.h"
#include "platform/media/graph.h"
#include "platform/media/source.h"
#include "platform/text/encoding.h"

using namespace ql::media;

namespace {

// No wait of a push or a stop lasts for ever: a graph that neither takes a frame nor ends within
// this long is treated as failed.
constexpr auto kSafetyWait = std::chrono::seconds(30);
// This is the same bound as kSafetyWait, in the milliseconds that WaitForCompletion takes.
constexpr LONG kCompletionWaitMs = 30000;
// The size of a VIDEOINFO block: the header, 256 colours and three masks, 8-byte aligned.
constexpr size_t kVideoInfoBytes = 1128;

class cScreenShotFilter;

// The output pin hands one pushed picture to each sample. The flags below form the whole handshake
// between Push (caller thread), FillBuffer (streaming thread) and the end of streaming, and all of
// them change only under m_lock.
class cScreenShotPin final : public CSourceStream {
public:
    cScreenShotPin(cScreenShotFilter* filter, QWidget* window, int64_t duration, HRESULT* hr);

    HRESULT Push();
    // Ends the recording: the streaming thread ends the stream instead of waiting for a frame.
    HRESULT EndRecording();

    HRESULT GetMediaType(CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Inactive() override;

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT DoBufferProcessingLoop() override;

private:
    // The widget's picture as a bottom-up 24-bit DIB of the fixed size; false when it gave none.
    bool capture(std::vector<uint8_t>& out) const;
    void markEnded();

    // QPointer turns null when the widget is destroyed, so capture then yields no frame instead of
    // touching a deleted widget.
    QPointer<QWidget> m_window;
    BITMAPINFOHEADER m_header{};
    int64_t m_duration;
    // Counts frames for the timestamps; it is reset each time a streaming thread starts.
    int64_t m_sample = 0;
    std::vector<uint8_t> m_bits; // guarded by m_lock

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ready = false;          // the streaming thread waits for a frame
    bool m_frameAvailable = false; // a pushed frame waits for the streaming thread
    bool m_stopRequested = false;
    bool m_ended = false;          // the streaming loop is over: no frame will be taken
    uint64_t m_taken = 0;          // frames the streaming thread took
};

class cScreenShotFilter final : public CSource {
public:
    cScreenShotFilter(QWidget* window, int64_t duration, HRESULT* hr)
        : CSource(u"SnapShot Filter", nullptr, GUID_NULL, hr)
    {
        new cScreenShotPin(this, window, duration, hr); // owned by CSource
    }
    // The graph's Stop stays the base filter's: it ends the pin's streaming thread while the pin
    // is whole (the pin's destructor would be too late).
    HRESULT Push() { return pin() ? pin()->Push() : E_FAIL; }
    HRESULT EndRecording() { return pin() ? pin()->EndRecording() : E_FAIL; }

private:
    // Returns the pin the constructor created, which the base class keeps in m_paStreams, or null
    // when there is none.
    cScreenShotPin* pin() { return m_paStreams.empty() ? nullptr : static_cast<cScreenShotPin*>(m_paStreams[0]); }
};

cScreenShotPin::cScreenShotPin(cScreenShotFilter* filter, QWidget* window, int64_t duration, HRESULT* hr)
    : CSourceStream(u"SnapShot Pin", hr, filter, u"Output"), m_window(window), m_duration(duration)
{
    if (hr && FAILED(*hr))
        return;
    const int width = window ? window->width() : 0;
    const int height = window ? window->height() : 0;
    // 24-bit DIB rows are padded to 4 bytes: a 101-pixel-wide widget gives (303 + 3) / 4 x 4 = 304
    // bytes a row.
    const int64_t stride = (int64_t(width) * 3 + 3) / 4 * 4;
    // The picture must fit in the LONG sizes that samples and the allocator take.
    if (width <= 0 || height <= 0 || stride * height > 0x7FFFFFFF) {
        if (hr)
            *hr = E_INVALIDARG;
        return;
    }
    m_header.biSize = sizeof(BITMAPINFOHEADER);
    m_header.biWidth = width;
    m_header.biHeight = height;
    m_header.biPlanes = 1;
    m_header.biBitCount = 24;
    m_header.biCompression = BI_RGB;
    m_header.biSizeImage = DWORD(stride * height);
    try {
        // On bad_alloc the creator gets E_OUTOFMEMORY instead of an exception.
        m_bits.assign(m_header.biSizeImage, 0);
    } catch (const std::bad_alloc&) {
        if (hr)
            *hr = E_OUTOFMEMORY;
    }
}

bool cScreenShotPin::capture(std::vector<uint8_t>& out) const
{
    QWidget* widget = m_window.data();
    if (!widget)
        return false;
    // The grab uses the widget's current size, which may differ from the size fixed at
    // construction; the copy below clips or pads to the fixed size.
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull())
        return false;
    QImage image = pixmap.toImage();
    // A high-density screen grabs more pixels than the widget has: back to the widget's pixels.
    if (pixmap.devicePixelRatio() != 1.0)
        image = image.scaled(pixmap.deviceIndependentSize().toSize());
    image = image.convertToFormat(QImage::Format_BGR888);
    if (image.isNull())
        return false;
    const int width = m_header.biWidth;
    const int height = m_header.biHeight;
    // biSizeImage was set to stride x height, so this division gives back the padded row length.
    const size_t stride = size_t(m_header.biSizeImage) / size_t(height);
    out.assign(m_header.biSizeImage, 0); // black where the widget has no pixels
    const int rows = std::min(height, image.height());
    const size_t rowBytes = size_t(std::min(width, image.width())) * 3;
    for (int y = 0; y < rows; ++y)
        std::memcpy(out.data() + size_t(height - 1 - y) * stride, image.constScanLine(y), rowBytes);
    return true;
}

HRESULT cScreenShotPin::Push()
{
    std::unique_lock lock(m_lock);
    // The first wait needs the streaming thread to be inside FillBuffer asking for a frame; 30
    // seconds without that fails the push.
    if (!m_changed.wait_for(lock, kSafetyWait, [&] { return m_ready || m_stopRequested || m_ended; }))
        return E_FAIL;
    if (m_stopRequested || m_ended)
        return E_FAIL;
    // The lock is released while grabbing so that the streaming thread is not held up and can mark
    // the end meanwhile; the state is checked again afterwards.
    lock.unlock();
    std::vector<uint8_t> picture;
    if (!capture(picture))
        return E_FAIL;
    lock.lock();
    if (m_stopRequested || m_ended)
        return E_FAIL;
    // The swap hands over the new picture without a copy; the old buffer goes out with picture.
    m_bits.swap(picture);
    m_frameAvailable = true;
    // The count taken before the handover lets the second wait tell whether FillBuffer really took
    // this frame.
    const uint64_t before = m_taken;
    m_changed.notify_all();
    // Delivered once the streaming thread took the frame and came back for the next one.
    if (!m_changed.wait_for(lock, kSafetyWait, [&] { return m_ended || (m_taken > before && m_ready); }))
        return E_FAIL;
    // Success needs the frame taken and the thread back in FillBuffer; if streaming ended in
    // between, the push fails even when the frame was taken.
    return m_taken > before && m_ready ? S_OK : E_FAIL;
}

HRESULT cScreenShotPin::EndRecording()
{
    std::lock_guard lock(m_lock);
    // FillBuffer wakes and returns S_FALSE, which ends the stream.
    m_stopRequested = true;
    m_changed.notify_all();
    return S_OK;
}

void cScreenShotPin::markEnded()
{
    std::lock_guard lock(m_lock);
    m_ended = true;
    // Clearing m_ready makes a waiting Push see the end rather than a thread that looks ready.
    m_ready = false;
    m_changed.notify_all();
}

HRESULT cScreenShotPin::Inactive()
{
    // A streaming thread waiting for a frame must let go before the base class joins it.
    markEnded();
    return CSourceStream::Inactive();
}

HRESULT cScreenShotPin::OnThreadCreate()
{
    std::lock_guard lock(m_lock);
    // Each run starts from a clean handshake, so an EndRecording from an earlier run does not end
    // this one at once.
    m_ready = m_frameAvailable = m_stopRequested = m_ended = false;
    m_sample = 0;
    return S_OK;
}

HRESULT cScreenShotPin::OnThreadDestroy()
{
    markEnded();
    return S_OK;
}

HRESULT cScreenShotPin::DoBufferProcessingLoop()
{
    const HRESULT hr = CSourceStream::DoBufferProcessingLoop();
    // Over by an end of stream, a refused delivery or a failure: no frame is taken any more.
    markEnded();
    return hr;
}

HRESULT cScreenShotPin::FillBuffer(IMediaSample* sample)
{
    std::unique_lock lock(m_lock);
    // Announcing readiness before waiting is what releases the first wait in Push.
    m_ready = true;
    m_changed.notify_all();
    // This wait has no timeout; EndRecording, Inactive or the end of the streaming loop release
    // it.
    m_changed.wait(lock, [&] { return m_stopRequested || m_frameAvailable || m_ended; });
    if (m_stopRequested || m_ended) {
        m_ready = false;
        // S_FALSE makes the base loop deliver end of stream. m_taken does not advance, so a Push
        // waiting on this frame fails.
        return S_FALSE;
    }
    // Both flags drop before the copy, so the second wait in Push also needs FillBuffer to come
    // back for the next sample.
    m_frameAvailable = false;
    m_ready = false;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    if (sample->GetSize() < LONG(m_header.biSizeImage))
        return E_FAIL;
    std::memcpy(data, m_bits.data(), m_header.biSizeImage);
    hr = sample->SetActualDataLength(LONG(m_header.biSizeImage));
    // Example: duration 333,666 and the fourth frame (m_sample 3) give 1,000,998 .. 1,334,664.
    REFERENCE_TIME start = m_sample * m_duration;
    REFERENCE_TIME end = start + m_duration;
    LONGLONG mediaStart = m_sample;
    LONGLONG mediaEnd = m_sample + 1;
    if (SUCCEEDED(hr))
        hr = sample->SetTime(&start, &end);
    if (SUCCEEDED(hr))
        hr = sample->SetMediaTime(&mediaStart, &mediaEnd);
    if (SUCCEEDED(hr))
        hr = sample->SetDiscontinuity(FALSE);
    if (SUCCEEDED(hr))
        hr = sample->SetPreroll(FALSE);
    if (SUCCEEDED(hr))
        hr = sample->SetSyncPoint(TRUE);
    if (FAILED(hr))
        return hr;
    // The counters advance only once the sample is fully stamped; a failed step ends the loop, and
    // the waiting Push then fails.
    ++m_sample;
    ++m_taken;
    return S_OK;
}

HRESULT cScreenShotPin::GetMediaType(CMediaType* type)
{
    std::vector<BYTE> block(kVideoInfoBytes, 0);
    VIDEOINFOHEADER info{};
    // Example: 640 x 480 at 24 bits (921,600 bytes) with duration 333,666 gives about 221 million
    // bits/s; values at or above 2^32 - 1 are capped.
    const double bitRate = 10000000.0 / double(m_duration) * double(m_header.biSizeImage) * 8.0;
    info.dwBitRate = bitRate >= 4294967295.0 ? 0xFFFFFFFFu : DWORD(bitRate);
    info.AvgTimePerFrame = m_duration;
    info.bmiHeader = m_header;
    // The header is copied into a zeroed block of the full VIDEOINFO size, so the palette and mask
    // space stay zero.
    std::memcpy(block.data(), &info, sizeof info);
    type->SetType(&MEDIATYPE_Video);
    type->SetSubtype(&MEDIASUBTYPE_RGB24);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(1);
    return type->SetFormat(block.data(), ULONG(block.size())) ? S_OK : E_OUTOFMEMORY;
}

HRESULT cScreenShotPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // One buffer is enough because each sample waits for a push anyway; an allocator that grants
    // less than one picture fails the connection.
    request->cBuffers = 1;
    request->cbBuffer = LONG(m_header.biSizeImage);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < LONG(m_header.biSizeImage) ? E_FAIL : S_OK;
}

bool onApplicationThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    // Returns false when there is no application object; Push then refuses, because a widget must
    // be grabbed on its own thread.
    return application && application->thread() == QThread::currentThread();
}

} // namespace

// Holds everything a recorder keeps between calls: the running graph, the source filter, and the
// result of the first Stop.
struct cSnapShotGraph::State {
    QPointer<QWidget> window;
    int64_t duration = 0;
    std::u16string path;
    ql::ComPtr<IGraphBuilder> graph;
    ql::ComPtr<cScreenShotFilter> filter;
    bool stopped = false;
    HRESULT stopResult = E_FAIL;
};

cSnapShotGraph::cSnapShotGraph() : m_state(std::make_unique<State>())
{
}

cSnapShotGraph::~cSnapShotGraph()
{
    // Stopping the graph ends the streaming thread; releasing it closes the file.
    if (ql::ComPtr<IMediaControl> control; m_state->graph && SUCCEEDED(m_state->graph.as(&control)))
        control->Stop();
    m_state->filter.reset();
    m_state->graph.reset();
}

HRESULT cSnapShotGraph::SetWindow(QWidget* window)
{
    m_state->window = window;
    return window ? S_OK : E_INVALIDARG;
}

HRESULT cSnapShotGraph::SetFileName(const std::string& path)
{
    std::u16string wide = ql::utf8ToUtf16(path);
    // An empty path, or one longer than 259 UTF-16 units, is refused.
    if (wide.empty() || wide.size() > 259)
        return E_INVALIDARG;
    m_state->path = std::move(wide);
    return S_OK;
}

HRESULT cSnapShotGraph::SetFrameDuration(int64_t duration)
{
    if (duration <= 0)
        return E_INVALIDARG;
    m_state->duration = duration;
    return S_OK;
}

HRESULT cSnapShotGraph::Run()
{
    State& s = *m_state;
    // Run needs a window, a positive duration and a path first; a widget destroyed since SetWindow
    // also fails here through the QPointer.
    if (!s.window || s.duration <= 0 || s.path.empty())
        return E_UNEXPECTED;
    cAviOutputGraph output;
    HRESULT hr = output.Create();
    if (FAILED(hr))
        return hr;

    HRESULT made = S_OK;
    ql::ComPtr<cScreenShotFilter> filter = ql::makeObject<cScreenShotFilter>(s.window.data(), s.duration, &made);
    if (!filter)
        return E_OUTOFMEMORY;
    // The pin's constructor reports an empty widget or a lack of memory through made.
    if (FAILED(made))
        return made;
    hr = output.Graph()->AddFilter(filter.get(), u"SnapShot Filter");
    if (FAILED(hr))
        return hr;

    // The writer replaces the file only when the recording is complete; nothing is deleted first.
    hr = output.SetOutput(s.path.c_str());
    if (SUCCEEDED(hr))
        hr = output.Builder()->RenderStream(nullptr, nullptr, filter.get(), nullptr, output.Mux());
    if (SUCCEEDED(hr))
        hr = output.RemoveClock();
    if (FAILED(hr))
        return hr;

    // The graph holds its filters, the output's among them.
    s.graph = ql::ComPtr<IGraphBuilder>(output.Graph());
    // The graph and filter are stored only after the stream rendered, so a failed attempt leaves
    // the state unchanged.
    s.filter = filter;
    s.stopped = false;
    ql::ComPtr<IMediaControl> control;
    hr = s.graph.as(&control);
    if (SUCCEEDED(hr))
        hr = control->Run();
    if (FAILED(hr))
        return hr;
    OAFilterState state = 0;
    // Waits without limit for the state change to finish; a state reached with a success code
    // other than S_OK still counts as success.
    hr = control->GetState(-1, &state);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT cSnapShotGraph::Push()
{
    // Pushes are refused after Stop and off the application thread.
    if (!m_state->filter || m_state->stopped || !onApplicationThread())
        return E_FAIL;
    return m_state->filter->Push();
}

HRESULT cSnapShotGraph::Stop()
{
    State& s = *m_state;
    if (!s.filter)
        return E_FAIL;
    // Stop runs only once; later calls return the first result without touching the graph.
    if (s.stopped)
        return s.stopResult;
    s.stopped = true;
    HRESULT hr = s.filter->EndRecording();
    ql::ComPtr<IMediaEvent> events;
    if (SUCCEEDED(hr))
        hr = s.graph.as(&events);
    LONG code = 0;
    if (SUCCEEDED(hr))
        hr = events->WaitForCompletion(kCompletionWaitMs, &code);
    if (SUCCEEDED(hr) && code != EC_COMPLETE)
        hr = E_FAIL;
    // The file is complete (or given up): let the streaming thread go.
    if (ql::ComPtr<IMediaControl> control; SUCCEEDED(s.graph.as(&control)))
        control->Stop();
    s.stopResult = SUCCEEDED(hr) ? S_OK : hr;
    return s.stopResult;
}

// ---- exports

namespace {

ql::HandleTable<cSnapShotGraph>& recorders()
{
    // The table is never destroyed, so it outlives other statics at process exit.
    static ql::NeverDestroyed<ql::HandleTable<cSnapShotGraph>> table(0x53);
    return *table;
}

} // namespace

int32_t qlavivb6CreateSnapShot(uintptr_t window, const char* path, double secondsPerFrame)
{
    try {
        // Durations are in 100 ns units, so 1/30 second gives 333,333; the upper bound keeps the
        // product inside int64.
        if (!path || !std::isfinite(secondsPerFrame) || secondsPerFrame <= 0 || secondsPerFrame * 1e7 >= 9.2e18)
            return 0;
        const auto duration = int64_t(secondsPerFrame * 1e7);
        QWidget* widget = ql::forms::ownerWidget(window);
        if (!widget)
            return 0;
        // A push or stop holding the shared pointer from find keeps the recorder alive while
        // Delete removes its handle.
        auto recorder = std::make_shared<cSnapShotGraph>();
        if (FAILED(recorder->SetWindow(widget)) || FAILED(recorder->SetFileName(path)) ||
            FAILED(recorder->SetFrameDuration(duration)))
            return 0;
        const HRESULT hr = recorder->Run();
        if (FAILED(hr)) {
            char text[64];
            std::snprintf(text, sizeof text, "snapshot recorder could not start: 0x%08X", unsigned(hr));
            ql::outputDebugString(text);
            return 0;
        }
        // Every failure path returns 0; the handle from add is what the other exports take.
        return recorders().add(std::move(recorder));
    } catch (...) {
        return 0;
    }
}

int32_t qlavivb6PushSnapShot(int32_t handle)
{
    return ql::guardExport(int32_t{0}, [&] {
        const std::shared_ptr<cSnapShotGraph> recorder = recorders().find(handle);
        // A missing handle and a failed push both give 0.
        return recorder && SUCCEEDED(recorder->Push()) ? 1 : 0;
    });
}

int32_t qlavivb6StopSnapShot(int32_t handle)
{
    return ql::guardExport(int32_t{0}, [&] {
        const std::shared_ptr<cSnapShotGraph> recorder = recorders().find(handle);
        return recorder && SUCCEEDED(recorder->Stop()) ? 1 : 0;
    });
}

int32_t qlavivb6DeleteSnapShot(int32_t handle)
{
    // Removing drops the table's reference; the destructor, which stops the graph, runs when the
    // last holder lets go.
    return ql::guardExport(int32_t{0}, [&] { return recorders().remove(handle) ? 1 : 0; });
}
