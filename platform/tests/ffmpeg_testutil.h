/*
 * Builds and drives media graphs for the ffmpeg tests against an empty class registry.
 * ScratchFolder points QL_COM_REGISTRY at a fresh folder for its lifetime and puts the old value
 * back afterwards. GrabGraph::open assembles the grabbing graph and switches positions to frames;
 * after that, seek cues one frame, and buffer and header read what each grabber then holds.
 * NumberedSource feeds graphs that write files with pictures carrying their own index. Recorder,
 * hung on a grabber as its callback, gathers frame numbers, start times and raw bytes under its
 * mutex, and runToCompletion runs a graph to its end and reads the matching event off the queue.
 */
#pragma once
// Helpers shared by the ffmpeg_* tests: a scratch folder, an isolated class registry, and the
// grabbing graph the movie library builds (source -> AVI splitter -> Sample Grabber forced to
// RGB32 -> Null Renderer per video output), seeked frame by frame with StopWhenReady.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/graph.h"
#include "platform/media/source.h"
#include "platform/media/samplegrabber.h"
#include "platform/text/encoding.h"
#include "testsupport/ffmpeg_tool.h"
#include "testsupport/tempfolder.h"

namespace qltest::media {

using ql::ComPtr;

// A fresh folder under the test temp dir, removed with everything in it; also points the class
// registry at an empty folder of its own so that no registered module takes part.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // The old value is kept so the destructor can restore it; hadRegistry_ tells an unset
        // variable from one set to an empty string, which is put back as set.
        const char* old = std::getenv("QL_COM_REGISTRY");
        hadRegistry_ = old != nullptr;
        if (old)
            oldRegistry_ = old;
        // The registry folder exists before the variable names it; create_directories also makes
        // any missing parent.
        std::filesystem::create_directories(path_ + "/registry");
        ::setenv("QL_COM_REGISTRY", (path_ + "/registry").c_str(), 1);
    }
    // The body runs before members are destroyed, so the variable is restored first and folder_
    // then removes the scratch tree, registry folder included.
    ~ScratchFolder()
    {
        if (hadRegistry_)
            ::setenv("QL_COM_REGISTRY", oldRegistry_.c_str(), 1);
        else
            ::unsetenv("QL_COM_REGISTRY");
    }
    // Joins with a single slash and no checks, so a name holding slashes reaches into subfolders.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    // folder_ is declared before path_ so that it is built first; path_'s initialiser reads it,
    // and swapping the two would read an unbuilt member.
    qltest::TempFolder folder_{"ffmpeg_test_"};
    std::string path_ = folder_.path();
    std::string oldRegistry_;
    bool hadRegistry_ = false;
};

inline std::u16string u16(const std::string& s) { return ql::utf8ToUtf16(s); }

// The HRESULT of the creation is dropped; callers test the returned pointer instead, as open does
// with the splitter.
template <class T>
ComPtr<T> create(REFCLSID clsid)
{
    ComPtr<T> out;
    ql::media::CreateMediaObject(clsid, nullptr, T::iid, out.putVoid());
    return out;
}

// Walks the filter's pins one at a time and keeps those facing dir; a failed EnumPins or the first
// Next that is not S_OK ends the walk, so a broken enumeration gives a shorter list rather than an
// error.
inline std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* filter, PIN_DIRECTION dir)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.put())))
        return pins;
    IPin* raw = nullptr;
    ULONG n = 0;
    while (e->Next(1, &raw, &n) == S_OK && n == 1) {
        // adopt takes over the reference Next handed out, so each pin is released once when the
        // vector is gone.
        ComPtr<IPin> p = ComPtr<IPin>::adopt(raw);
        if (ql::media::PinDirection(p.get()) == dir)
            pins.push_back(p);
    }
    return pins;
}

// The graph a movie builds over an AVI file: every video output ends in an RGB32 grabber.
struct GrabGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> splitter;
    // One grabber per output pin that accepted RGB32, in pin order; refused pins leave no gap, so
    // index i in buffer and header counts grabbers, not pins.
    std::vector<ComPtr<ISampleGrabber>> grabbers;
    int refusedPins = 0;  // outputs that did not reach an RGB32 grabber

    // Each step runs only if all before it succeeded, and the first failure is returned. After the
    // splitter is joined to the source, a pin that cannot reach a grabber is only counted, while
    // one whose grabber cannot reach its Null Renderer aborts open with the grabbers of earlier
    // pins still in the graph.
    HRESULT open(const std::string& path)
    {
        HRESULT hr = ql::media::CreateFilterGraph(graph.put());
        if (SUCCEEDED(hr))
            hr = ql::media::CreateCaptureGraphBuilder(builder.put());
        if (SUCCEEDED(hr))
            hr = builder->SetFiltergraph(graph.get());
        const std::u16string name = u16(path);
        if (SUCCEEDED(hr))
            hr = graph->AddSourceFilter(name.c_str(), name.c_str(), source.put());
        if (FAILED(hr))
            return hr;
        // The splitter is added by hand so that RenderStream connects the source to this splitter
        // rather than to a filter the graph picks.
        splitter = create<IBaseFilter>(CLSID_AviSplitter);
        if (!splitter)
            return E_FAIL;
        hr = graph->AddFilter(splitter.get(), u"AVI Splitter");
        if (SUCCEEDED(hr))
            hr = builder->RenderStream(nullptr, nullptr, source.get(), nullptr, splitter.get());
        if (FAILED(hr))
            return hr;
        for (auto& pin : pinsOf(splitter.get(), PINDIR_OUTPUT)) {
            auto grabberFilter = create<IBaseFilter>(CLSID_SampleGrabber);
            ComPtr<ISampleGrabber> grabber;
            grabberFilter.as(&grabber);
            // Only major type, subtype and format type are set, the rest zeroed with no format
            // block, so the grabber takes RGB32 video of any size and the upstream filters must
            // convert to it.
            AM_MEDIA_TYPE mt{};
            mt.majortype = MEDIATYPE_Video;
            mt.subtype = MEDIASUBTYPE_RGB32;
            mt.formattype = FORMAT_VideoInfo;
            mt.bFixedSizeSamples = TRUE;
            grabber->SetMediaType(&mt);
            // Not one-shot, so the graph keeps running after a sample; buffered, so
            // GetCurrentBuffer in buffer() can hand back the last one.
            grabber->SetOneShot(FALSE);
            grabber->SetBufferSamples(TRUE);
            graph->AddFilter(grabberFilter.get(), u"SampleGrabber");
            // A refused pin's grabber is taken out of the graph again and the loop goes on with
            // the next pin.
            if (FAILED(builder->RenderStream(nullptr, nullptr, pin.get(), nullptr, grabberFilter.get()))) {
                graph->RemoveFilter(grabberFilter.get());
                ++refusedPins;
                continue;
            }
            auto null = create<IBaseFilter>(CLSID_NullRenderer);
            graph->AddFilter(null.get(), u"Null Renderer");
            hr = builder->RenderStream(nullptr, nullptr, grabberFilter.get(), nullptr, null.get());
            if (FAILED(hr))
                return hr;
            grabbers.push_back(grabber);
        }
        ComPtr<IMediaSeeking> seeking;
        hr = graph.as(&seeking);
        if (SUCCEEDED(hr))
            hr = seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
        return hr;
    }

    // Answers -1 when the graph has no IMediaSeeking or GetDuration fails; otherwise the length in
    // the frame format that open set.
    LONGLONG frameCount()
    {
        ComPtr<IMediaSeeking> seeking;
        graph.as(&seeking);
        LONGLONG n = -1;
        return seeking && SUCCEEDED(seeking->GetDuration(&n)) ? n : -1;
    }

    // Cues frame n into the grabbers, as the movie's Seek does.
    HRESULT seek(LONGLONG frame)
    {
        ComPtr<IMediaSeeking> seeking;
        ComPtr<IMediaControl> control;
        graph.as(&seeking);
        graph.as(&control);
        // Moves the start to the absolute frame and leaves the stop position as it is.
        HRESULT hr = seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning);
        if (FAILED(hr))
            return hr;
        // StopWhenReady pauses long enough for the frame to reach the grabbers, then stops, so the
        // buffered sample is that frame and playback does not run on.
        hr = control->StopWhenReady();
        if (FAILED(hr))
            return hr;
        OAFilterState state = 0;
        // GetState with an infinite timeout can still answer VFW_S_STATE_INTERMEDIATE; the loop
        // polls every millisecond until the transition ends and returns the last GetState result.
        while ((hr = control->GetState(-1, &state)) == VFW_S_STATE_INTERMEDIATE)
            ::usleep(1000);
        return hr;
    }

    // Makes two calls: the first, with no buffer, asks for the size and the second copies. Answers
    // empty when nothing is buffered or either call fails; i must be below grabbers.size(), as it
    // is used without a check.
    std::vector<uint8_t> buffer(size_t i)
    {
        LONG size = 0;
        if (FAILED(grabbers[i]->GetCurrentBuffer(&size, nullptr)) || size <= 0)
            return {};
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (FAILED(grabbers[i]->GetCurrentBuffer(&size, bytes.data())))
            return {};
        return bytes;
    }

    // Answers an all-zero header when the grabber is not connected or its format is no
    // VIDEOINFOHEADER; FreeMediaType releases the format block GetConnectedMediaType allocated.
    BITMAPINFOHEADER header(size_t i)
    {
        AM_MEDIA_TYPE mt{};
        BITMAPINFOHEADER h{};
        if (SUCCEEDED(grabbers[i]->GetConnectedMediaType(&mt))) {
            if (const VIDEOINFOHEADER* vih = ql::media::videoInfo(mt))
                h = vih->bmiHeader;
            FreeMediaType(mt);
        }
        return h;
    }

    // Stops the graph before the members are released (grabbers first, graph last, in reverse
    // order of declaration), so no streaming runs while they go.
    ~GrabGraph()
    {
        if (graph) {
            ComPtr<IMediaControl> control;
            graph.as(&control);
            if (control)
                control->Stop();
        }
    }
};

// A source of numbered RGB32 pictures (bottom-up), for graphs that write files: `frames` samples
// stamped n x duration .. (n + 1) x duration, then the end of stream. The type declares
// avgTimePerFrame, which may be 0 (the rate then comes from the samples alone). bits 24 gives
// RGB24; topDown a negative biHeight with the top row first.
class NumberedSource final : public ql::media::CSource {
public:
    NumberedSource(int frames, int width, int height, REFERENCE_TIME avgTimePerFrame,
                   REFERENCE_TIME duration, int bits = 32, bool topDown = false)
        : CSource(u"Numbered source", nullptr, GUID_NULL, nullptr)
    {
        HRESULT hr = S_OK;
        new Stream(this, &hr, frames, width, height, avgTimePerFrame, duration, bits, topDown);
    }
    // The source's only pin, the Stream made in the constructor.
    IPin* pin() { return GetPin(0); }

private:
    class Stream final : public ql::media::CSourceStream {
    public:
        // stride_ rounds a row up to a multiple of 4 bytes: width 5 at 24 bits is 15 bytes, and
        // (15 + 3) & ~3 = 16; 32-bit rows are already aligned.
        Stream(NumberedSource* source, HRESULT* hr, int frames, int w, int h,
               REFERENCE_TIME avg, REFERENCE_TIME duration, int bits, bool topDown)
            : CSourceStream(u"Stream", hr, source, u"Out"),
              frames_(frames), w_(w), h_(h), avg_(avg), duration_(duration),
              bytes_(bits / 8), stride_((w * (bits / 8) + 3) & ~3), topDown_(topDown)
        {
        }
        // Declares exactly what FillBuffer writes: bit count and subtype from bytes_, a negative
        // height for top-down rows, and stride_ × height as image and sample size, e.g. 16 × 2 =
        // 32 bytes for a 5 × 2 RGB24 picture.
        HRESULT GetMediaType(ql::media::CMediaType* type) override
        {
            VIDEOINFOHEADER vih{};
            vih.AvgTimePerFrame = avg_;
            vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            vih.bmiHeader.biWidth = w_;
            vih.bmiHeader.biHeight = topDown_ ? -h_ : h_;
            vih.bmiHeader.biPlanes = 1;
            vih.bmiHeader.biBitCount = static_cast<WORD>(bytes_ * 8);
            vih.bmiHeader.biSizeImage = static_cast<DWORD>(stride_ * h_);
            *type = ql::media::CMediaType(&MEDIATYPE_Video);
            type->SetSubtype(bytes_ == 3 ? &MEDIASUBTYPE_RGB24 : &MEDIASUBTYPE_RGB32);
            type->SetFormatType(&FORMAT_VideoInfo);
            type->SetSampleSize(vih.bmiHeader.biSizeImage);
            type->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
            return S_OK;
        }
        // Asks for two buffers of one picture each; what the allocator actually grants is not
        // looked at.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override
        {
            p->cBuffers = 2;
            p->cbBuffer = stride_ * h_;
            p->cbAlign = 1;
            ALLOCATOR_PROPERTIES actual{};
            return a->SetProperties(p, &actual);
        }
        // Each run starts again at picture 0.
        HRESULT OnThreadStartPlay() override
        {
            next_ = 0;
            return S_OK;
        }
        // S_FALSE once frames_ pictures have gone ends the stream; with frames 0 the first call
        // ends it.
        HRESULT FillBuffer(IMediaSample* sample) override
        {
            if (next_ >= frames_)
                return S_FALSE;
            const auto bgr = qltest::numberedFrameBgr24(w_, h_, next_);
            BYTE* p = nullptr;
            sample->GetPointer(&p);
            for (int y = 0; y < h_; ++y) {
                for (int x = 0; x < w_; ++x) {
                    const uint8_t* src = &bgr[(size_t(y) * w_ + x) * 3];
                    // Source row y goes to buffer row h - 1 - y when bottom-up, so the picture's
                    // first row is on top either way.
                    const int row = topDown_ ? y : h_ - 1 - y;
                    uint8_t* dst = p + size_t(row) * stride_ + size_t(x) * bytes_;
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    // The fourth byte of an RGB32 pixel is zeroed.
                    if (bytes_ == 4)
                        dst[3] = 0;
                }
            }
            sample->SetActualDataLength(stride_ * h_);
            // Times come from duration_ alone, not avg_: picture 2 with a duration of 400000 runs
            // from 800000 to 1200000.
            REFERENCE_TIME a = next_ * duration_, b = (next_ + 1) * duration_;
            sample->SetTime(&a, &b);
            sample->SetSyncPoint(TRUE);
            ++next_;
            return S_OK;
        }

    private:
        int frames_, w_, h_;
        REFERENCE_TIME avg_, duration_;
        int bytes_, stride_;
        bool topDown_;
        int next_ = 0;
    };
};

// Records what reaches a grabber: frame numbers read from the pixels and sample times.
class Recorder final : public ISampleGrabberCB {
public:
    // Answers only IUnknown and ISampleGrabberCB, both as the same pointer.
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IUnknown::iid || iid == ISampleGrabberCB::iid) {
            *out = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and nothing is freed on Release, so the Recorder must outlive any
    // grabber using it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Pixels and times are read before the lock; frame numbers are decoded only once width is set,
    // reading 4 bytes a pixel and rows of width × 4 bytes.
    HRESULT SampleCB(double, IMediaSample* sample) override
    {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        REFERENCE_TIME a = 0, b = 0;
        sample->GetTime(&a, &b);
        // m guards every member below, so readers on the test thread should hold it too.
        std::lock_guard lock(m);
        if (width > 0)
            frames.push_back(qltest::readFrameNumber(p, width, height, 4, width * 4, true));
        bytes.append(reinterpret_cast<const char*>(p), static_cast<size_t>(sample->GetActualDataLength()));
        starts.push_back(a);
        // onSample runs with m still held, so it must not lock m itself.
        if (onSample)
            onSample();
        return S_OK;
    }
    HRESULT BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    // Called on the streaming thread after each sample is recorded, before it goes on downstream.
    std::function<void()> onSample;

    std::mutex m;
    // Left at 0, no frame numbers are read, but bytes and start times still are.
    int width = 0, height = 0;
    std::vector<int> frames;
    std::vector<REFERENCE_TIME> starts;
    std::string bytes;
};

// Waits for the graph's completion and answers the completion event's code and first parameter.
inline HRESULT runToCompletion(IGraphBuilder* graph, LONG* code, LONG_PTR* param, LONG ms = 30000)
{
    // graph must offer both interfaces, as they are used without a test.
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph->QueryInterface(IMediaControl::iid, control.putVoid());
    graph->QueryInterface(IMediaEvent::iid, events.putVoid());
    HRESULT hr = control->Run();
    if (FAILED(hr))
        return hr;
    // Waits at most ms milliseconds; the result of that wait is what the function returns, after
    // the queue has been drained.
    hr = events->WaitForCompletion(ms, code);
    *param = 0;
    // The first parameter of that event, from the queue.
    LONG c = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A zero timeout makes GetEvent stop answering S_OK once the queue is empty, and each event's
    // parameters are freed. *param takes p1 of the first event with the completion code, or of a
    // later one if that p1 was 0.
    while (events->GetEvent(&c, &p1, &p2, 0) == S_OK) {
        if (c == *code && *param == 0)
            *param = p1;
        events->FreeEventParams(c, p1, p2);
    }
    // The graph is stopped after draining, whatever the wait gave.
    control->Stop();
    return hr;
}

}  // namespace qltest::media
