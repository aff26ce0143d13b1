/*
 * Builds small filter graphs around one filter under test and collects what comes out of it.
 * Collector is a renderer that accepts only video. For each sample it keeps a copy of the bytes,
 * its times and its flags, and the list is guarded by a lock so a test can read it while the
 * stream thread appends. Bench connects an optional scripted source to the filter's input and the
 * filter's output to the collector. It records each connection result so connected() can tell
 * whether run is worth calling. videoType builds the VIDEOINFO media types the sources are given.
 */
#include "avitools/tests/filter_harness.h"

#include "testsupport/graph_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using ql::media::CMediaType;

namespace filtertest {

Collector::Collector() : CBaseRenderer(GUID_NULL, u"Collector", nullptr, nullptr) {}

HRESULT Collector::CheckMediaType(const CMediaType* type)
{
    // A null type is refused like any non-video type.
    return type && type->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT Collector::DoRenderSample(IMediaSample* sample)
{
    Received r;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // A negative actual length is clamped to zero, so the copy is then empty.
    r.bytes.assign(p, p + std::max<LONG>(sample->GetActualDataLength(), 0));
    // Only S_OK counts as having times, so a result such as VFW_S_NO_STOP_TIME, where only a start
    // time is set, is recorded as no time.
    r.hasTime = sample->GetTime(&r.start, &r.end) == S_OK;
    r.hasMediaTime = sample->GetMediaTime(&r.mediaStart, &r.mediaEnd) == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.sync = sample->IsSyncPoint() == S_OK;
    // The delay runs before the lock is taken, so samples() is not blocked while a render is held
    // up.
    if (const int delay = renderDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard guard(m_lock);
    m_samples.push_back(std::move(r));
    return S_OK;
}

std::vector<Received> Collector::samples() const
{
    // Returns a copy taken under the lock, so the caller gets a snapshot that later samples do not
    // change.
    std::lock_guard guard(m_lock);
    return m_samples;
}

CMediaType Collector::type() const { return const_cast<Collector*>(this)->GetPin(0)->CurrentMediaType(); }

Bench::Bench(IBaseFilter* filter, const CMediaType* type, std::vector<Scripted> samples)
{
    // On failure the connection codes keep E_FAIL, so connected() answers false.
    if (FAILED(ql::media::CreateFilterGraph(graph.put()))) {
        ADD_FAILURE() << "no graph";
        return;
    }
    collector = ql::makeObject<Collector>();
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter, u"filter")));
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(collector.get(), u"collector")));
    if (type) {
        source = ql::makeObject<ScriptedSource>(*type, std::move(samples));
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(source.get(), u"source")));
        connectInput = graph->ConnectDirect(source->OutputPin(), graphtest::findPin(filter, PINDIR_INPUT).get(), nullptr);
        // When the input does not connect, the output is not tried and connectOutput stays E_FAIL.
        if (connectInput != S_OK)
            return;
    } else {
        connectInput = S_OK;
    }
    connectOutput = graph->ConnectDirect(graphtest::findPin(filter, PINDIR_OUTPUT).get(), collector->InputPin(), nullptr);
}

LONG Bench::run(HRESULT* abortResult) { return graphtest::runToEnd(graph.get(), abortResult); }

CMediaType videoType(const GUID& subtype, int32_t width, int32_t height, uint16_t bits, REFERENCE_TIME avg,
                     DWORD compression)
{
    VIDEOINFO info{};
    info.AvgTimePerFrame = avg;
    BITMAPINFOHEADER& h = info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    h.biSizeImage = ql::media::GetBitmapSize(&h);
    // An 8-bit picture gets a 256-entry grey palette in which entry i is (i, i, i).
    if (bits == 8)
        for (int i = 0; i < 256; ++i)
            info.bmiColors[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    mt.SetSampleSize(h.biSizeImage);
    return mt;
}

} // namespace filtertest
