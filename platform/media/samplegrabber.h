#pragma once
// The Sample Grabber's interfaces. The grabber (CLSID_SampleGrabber, systemfilters.h) passes
// every sample through unchanged from its input ("Input") to its output ("Output"); on the way
// it calls the callback and, when buffering, keeps the last sample that downstream accepted or
// holds (so after StopWhenReady the kept one is the cued frame, not one that arrived later).
// With its output unconnected it acts as a renderer (end of stream notifies EC_COMPLETE).
#include "platform/media/interfaces.h"

// Called on the streaming thread for each sample, before it goes downstream.
struct ISampleGrabberCB : IUnknown {
    static constexpr IID iid{0xE610EDCE, 0x2678, 0x4855, {0x9C, 0x54, 0x03, 0xC8, 0x33, 0xA4, 0x4B, 0x1A}};
    // time: the sample's start in seconds (0 without times). The sample is borrowed.
    virtual HRESULT SampleCB(double time, IMediaSample* sample) = 0;
    virtual HRESULT BufferCB(double time, BYTE* buffer, LONG length) = 0;

protected:
    ~ISampleGrabberCB() = default;
};

struct ISampleGrabber : IUnknown {
    static constexpr IID iid{0xBE22823D, 0x745B, 0x4307, {0xBF, 0x68, 0x92, 0xB0, 0x08, 0x61, 0x08, 0x0A}};
    // After one sample, later ones are refused and an end of stream goes downstream.
    virtual HRESULT SetOneShot(BOOL oneShot) = 0;
    // The input accepts only types matching this partial type (major type, subtype and format
    // type where not GUID_NULL; a format block must then be equal). A complete type is also
    // proposed by the input pin, so that an upstream filter that can give it (a top-down RGB32
    // picture, say) connects with it. Null clears it. Applies to the next connection.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    // A copy of the input connection's type (FreeMediaType); VFW_E_NOT_CONNECTED.
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    // FALSE also lets go of what was kept: a kept sample goes back to its allocator.
    virtual HRESULT SetBufferSamples(BOOL buffer) = 0;
    // buffer null: *size = bytes of the kept sample. Else copies it when *size is enough
    // (E_OUTOFMEMORY otherwise) and sets *size. E_INVALIDARG when not buffering,
    // VFW_E_WRONG_STATE when no sample is kept, E_POINTER for a null size.
    virtual HRESULT GetCurrentBuffer(LONG* size, BYTE* buffer) = 0;
    // The kept sample is a copy, not a sample object: E_NOTIMPL.
    virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
    // which 0: SampleCB, 1: BufferCB; the callback is held (null removes it).
    virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) = 0;

protected:
    ~ISampleGrabber() = default;
};

inline constexpr const IID& IID_ISampleGrabber = ISampleGrabber::iid;
inline constexpr const IID& IID_ISampleGrabberCB = ISampleGrabberCB::iid;
