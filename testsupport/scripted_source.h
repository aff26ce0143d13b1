#pragma once
// A source filter for graph tests: one output pin "Out" of a given type that pushes given samples
// in order, then the end of stream. Header-only: only tests that link the media library include it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media/filter.h"

namespace qltest {

// A sample to push. Times and media times are set only when their "has" flag is.
struct ScriptedSample {
    std::vector<uint8_t> bytes;
    bool hasTime = true;
    REFERENCE_TIME start = 0, end = 0;
    bool hasMediaTime = false;
    LONGLONG mediaStart = 0, mediaEnd = 0;
    bool discontinuity = false;
    bool sync = true;
};

class ScriptedSource : public ql::media::CSource {
public:
    ScriptedSource(const ql::media::CMediaType& type, std::vector<ScriptedSample> samples)
        : CSource(u"Scripted source", nullptr, GUID_NULL, nullptr)
    {
        HRESULT hr = S_OK;
        new Stream(&hr, this, type, std::move(samples), m_end); // owned by the filter
    }
    IPin* OutputPin() { return GetPin(0); }

    // Holds the end of stream once every sample is out, until ReleaseEnd or until the pin is
    // stopped: a source that has delivered its last picture and not yet ended. Set before a run.
    void HoldEnd() { m_end->hold = true; }
    void ReleaseEnd() { m_end->hold = false; }
    // Whether the pin waits at its held end.
    bool AtHeldEnd() const { return m_end->waiting; }

private:
    struct EndHold {
        std::atomic<bool> hold{false};
        std::atomic<bool> waiting{false};
    };

    class Stream final : public ql::media::CSourceStream {
    public:
        Stream(HRESULT* hr, ql::media::CSource* filter, const ql::media::CMediaType& type,
               std::vector<ScriptedSample> samples, std::shared_ptr<EndHold> end)
            : CSourceStream(u"scripted stream", hr, filter, u"Out"), m_type(type), m_samples(std::move(samples)),
              m_end(std::move(end))
        {
        }

        HRESULT GetMediaType(ql::media::CMediaType* type) override
        {
            *type = m_type;
            return type->IsValid() ? S_OK : E_OUTOFMEMORY;
        }

        // Two buffers of the largest sample, aligned as downstream asks.
        HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override
        {
            size_t largest = 1;
            for (const auto& s : m_samples)
                largest = std::max(largest, s.bytes.size());
            props->cBuffers = 2;
            props->cbBuffer = LONG(largest);
            ALLOCATOR_PROPERTIES actual{};
            const HRESULT hr = allocator->SetProperties(props, &actual);
            if (FAILED(hr))
                return hr;
            return actual.cbBuffer >= props->cbBuffer ? S_OK : E_FAIL;
        }

    protected:
        HRESULT OnThreadStartPlay() override
        {
            m_next = 0;
            return S_OK;
        }

        HRESULT FillBuffer(IMediaSample* sample) override
        {
            if (m_next >= m_samples.size()) {
                m_end->waiting = m_end->hold.load();
                while (m_end->hold && !CheckRequest(nullptr))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m_end->waiting = false;
                return S_FALSE;
            }
            const ScriptedSample& s = m_samples[m_next++];
            BYTE* p = nullptr;
            sample->GetPointer(&p);
            if (!s.bytes.empty())
                std::memcpy(p, s.bytes.data(), s.bytes.size());
            sample->SetActualDataLength(LONG(s.bytes.size()));
            REFERENCE_TIME start = s.start, end = s.end;
            sample->SetTime(s.hasTime ? &start : nullptr, s.hasTime ? &end : nullptr);
            LONGLONG mediaStart = s.mediaStart, mediaEnd = s.mediaEnd;
            sample->SetMediaTime(s.hasMediaTime ? &mediaStart : nullptr, s.hasMediaTime ? &mediaEnd : nullptr);
            sample->SetDiscontinuity(s.discontinuity);
            sample->SetSyncPoint(s.sync);
            return S_OK;
        }

    private:
        ql::media::CMediaType m_type;
        std::vector<ScriptedSample> m_samples;
        std::shared_ptr<EndHold> m_end;
        size_t m_next = 0;
    };

    std::shared_ptr<EndHold> m_end = std::make_shared<EndHold>();
};

// Samples stamped one after another, each `duration` long from 0.
inline std::vector<ScriptedSample> timedSamples(std::vector<std::vector<uint8_t>> pictures, REFERENCE_TIME duration)
{
    std::vector<ScriptedSample> out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        ScriptedSample s;
        s.bytes = std::move(pictures[i]);
        s.start = REFERENCE_TIME(i) * duration;
        s.end = s.start + duration;
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace qltest
