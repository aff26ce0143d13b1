#pragma once
// Transform filters: one input pin ("XForm In"), one output pin ("XForm Out"), one output sample
// per input sample, made on the upstream streaming thread.
//
// Receive (under the receive lock): a new output sample from the downstream allocator with the
// input's times, sync point, preroll and discontinuity (InitializeOutputSample; media times are
// the derived class's business), Transform, deliver. Transform answering S_FALSE skips the sample:
// nothing is delivered, the first skip of a run notifies EC_QUALITY_CHANGE and the next delivered
// sample carries the discontinuity flag. A failure of Transform is reported with EC_ERRORABORT
// and answered to the upstream pin, which ends its stream.
//
// The output pin connects only after the input; its types come from GetMediaType, checked with
// CheckTransform against the input type. End of stream, flushes and new segments pass through.
// Quality notices reaching the output pin go to AlterQuality, and upstream when that answers
// S_FALSE. Stop waits (receive lock) for a Transform in progress before StopStreaming.
#include <mutex>

#include "platform/media/basefilter.h"

namespace ql::media {

class CTransformFilter;

class QLP_API CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const OLECHAR* objectName, CTransformFilter* filter, HRESULT* hr, const OLECHAR* name);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class QLP_API CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const OLECHAR* objectName, CTransformFilter* filter, HRESULT* hr, const OLECHAR* name);

    HRESULT CheckConnect(IPin* pin) override;   // E_UNEXPECTED while the input is unconnected
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT Notify(IBaseFilter* self, Quality q) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class QLP_API CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const OLECHAR* name, IUnknown* outer, REFCLSID clsid, ModuleState& module = thisModule());
    ~CTransformFilter() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(const OLECHAR* id, IPin** pin) override;

    // Stop: input inactive, wait for Receive, output inactive, StopStreaming. Pause from
    // Stopped: StartStreaming first (a failure is returned and nothing is activated); with an
    // unconnected input the output gets an end of stream at once.
    HRESULT Stop() override;
    HRESULT Pause() override;

    // What derived classes provide.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
    virtual HRESULT CheckInputType(const CMediaType* in) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;

    // Optional hooks.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // S_FALSE: not handled here, pass the notice upstream.
    virtual HRESULT AlterQuality(Quality) { return S_FALSE; }
    virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    // What the input asks of the allocator upstream; E_NOTIMPL: nothing.
    virtual HRESULT InputAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    CTransformInputPin* InputPin() const { return m_pInput; }
    CTransformOutputPin* OutputPin() const { return m_pOutput; }

protected:
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

    bool m_bEOSDelivered = false;
    bool m_bSampleSkipped = false;
    bool m_bQualityChanged = false;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;   // owned
    CTransformOutputPin* m_pOutput = nullptr; // owned
};

} // namespace ql::media
