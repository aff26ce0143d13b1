#pragma once
// Renderers: one input pin ("In"), no outputs; the graph waits for their end of stream.
//
// Paused: the first sample is cued: Receive holds it and blocks until Run (the sample is then
// rendered), Stop (S_OK: it was the paused picture) or a flush (S_FALSE: dropped); until a
// sample or an end of stream arrived, GetState answers VFW_S_STATE_INTERMEDIATE. Running: each sample is rendered at once, or, when
// the graph gave a clock, not before its start time on that clock. End of stream while running
// (or at Run after it arrived in Paused) notifies EC_COMPLETE once; a flush or Stop clears it.
//
// Stepped (IRendererStep) while paused, the held sample returns S_OK as shown and the next one is
// held as the new cue. Told to hold without blocking, it keeps a reference to the cue instead and
// lets the sender go on (a feeder upstream delivers one sample per step on the stepping thread).
//
// Because of that hold, upstream filters that feed several renderers from one thread must queue
// per pin (outputqueue.h).
//
// DoRenderSample runs on the upstream streaming thread without the filter lock. Stop and flushes
// release a blocked Receive; they never wait for DoRenderSample to be called.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/media/basefilter.h"

namespace ql::media {

// What a stepping renderer's cue stands for. The graph asks before a step: a picture that stands
// for more than one frame (a capture dropped the ones after it) is the next frame's too.
struct IRendererCue : IUnknown {
    static constexpr IID iid{0x5B0E8D31, 0x7C2A, 0x4E6F, {0x93, 0x18, 0xD4, 0x6A, 0x21, 0xC7, 0x0F, 0x5E}};
    // Paused and cued on a sample whose media time (frames) covers frame.
    virtual bool CueCovers(LONGLONG frame) = 0;

protected:
    ~IRendererCue() = default;
};

// How far a renderer's stream has got, in media time: its segment's start plus the stream time
// (times the segment's rate) of the last sample it rendered. The graph answers its current
// position from it while it runs.
struct IRendererPosition : IUnknown {
    static constexpr IID iid{0x9A4C2E71, 0x3B85, 0x4D0A, {0xB6, 0x2F, 0x51, 0xE8, 0x0C, 0x97, 0x3D, 0x44}};
    // S_OK with the position reached; S_FALSE when the stream ended (*reached untouched);
    // VFW_E_WRONG_STATE when nothing was rendered since the stream (re)started.
    virtual HRESULT StreamReached(REFERENCE_TIME* reached) = 0;

protected:
    ~IRendererPosition() = default;
};

class CBaseRenderer;

class QLP_API CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* hr, const OLECHAR* name);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT Inactive() override;

protected:
    CBaseRenderer* m_pRenderer;
};

class QLP_API CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags, public IRendererStep, public IRendererCue,
                                 public IRendererPosition {
public:
    CBaseRenderer(REFCLSID clsid, const OLECHAR* name, IUnknown* outer, HRESULT* hr,
                  ModuleState& module = thisModule());
    ~CBaseRenderer() override;
    QL_MEDIA_FORWARD_IUNKNOWN(CBaseFilter)

    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    HRESULT StepCue() override;
    bool HoldsSample() override;
    bool CueCovers(LONGLONG frame) override;
    HRESULT HoldWithoutBlocking() override;
    HRESULT StreamReached(REFERENCE_TIME* reached) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD ms, FILTER_STATE* state) override;

    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
    virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    // Called for each sample before it is rendered (or cued).
    virtual void OnReceiveFirstSample(IMediaSample*) {}

    // Streaming thread, from the pin.
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

    // A sample or end of stream is cued (Paused is complete).
    bool IsReady() const;

protected:
    friend class CRendererInputPin;
    void* queryExtra(REFIID iid) override;
    void sendCompleteIfDue(); // renderer lock held

    CRendererInputPin* m_pInputPin = nullptr; // owned
    CCritSec m_InterfaceLock;

    mutable std::mutex m_RendererLock;
    std::condition_variable m_stateChanged;
    bool m_cued = false;       // a sample waits (Paused) or was rendered since the last pause
    bool m_holding = false;    // a Receive waits in Paused with its sample
    bool m_eos = false;        // end of stream arrived since the last stop or flush
    bool m_completeSent = false;
    bool m_flushing = false;
    uint64_t m_wakeCount = 0;  // bumped by Stop, Run and flushes to release a waiting Receive
    bool m_holdWithoutBlocking = false; // until Stop, Run or a flush
    IMediaSample* m_heldSample = nullptr; // the cue held without blocking (a reference)
    LONGLONG m_cueFrames[2] = {-1, -1};   // the held cue's media time, [start, end)
    std::atomic<uint64_t> m_signals{0}; // bumped with every notice of m_stateChanged
    // The stream position of the last sample rendered; a stop, flush or new segment forgets it
    // (and moves m_reachedEra on, so that a render in progress does not bring it back).
    REFERENCE_TIME m_reached = 0;
    bool m_hasReached = false;
    REFERENCE_TIME m_segmentStart = 0; // of the last new segment, which its samples' times count from
    double m_segmentRate = 1.0;
    uint64_t m_reachedEra = 0;

private:
    void signal(); // renderer lock held
    void holdCue(IMediaSample* sample); // renderer lock held
    void forgetReached();               // renderer lock held
    // Records where the rendered sample took the stream, unless era has passed.
    void noteReached(IMediaSample* sample, uint64_t era);
    // Ends holding without blocking; the caller releases what it returns outside the lock.
    IMediaSample* endHoldWithoutBlocking(); // renderer lock held
};

} // namespace ql::media
