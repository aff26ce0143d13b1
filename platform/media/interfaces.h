#pragma once
// The interfaces of the filter graph, as the suite's code calls them. Push model: an output pin
// delivers samples to the connected input pin's IMemInputPin::Receive on the upstream filter's
// streaming thread; end of stream, flushes and new segments travel the same way (IPin).
//
// Reference rules are those of unknown.h: out-pointers carry one reference for the caller,
// arguments are borrowed. Texts are UTF-16 (OLECHAR). Identities of the interfaces are our own
// values; only media types and subtypes carry public ones (mediatype.h).
//
// Threads, in general: state changes (Stop/Pause/Run), connections and seeking come from the
// application or graph thread; Receive, EndOfStream, NewSegment come from streaming threads;
// BeginFlush/EndFlush come from whichever thread seeks. IQualityControl::Notify arrives on a
// downstream streaming thread and must not block on the upstream streaming thread.
#include "platform/com/bstr.h"
#include "platform/media/mediatype.h"

namespace ql {
class Event;
}

enum FILTER_STATE : LONG { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;

enum PIN_DIRECTION : LONG { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct IBaseFilter;
struct IFilterGraph;
struct IPin;

struct PIN_INFO {
    IBaseFilter* pFilter; // one reference for the caller
    PIN_DIRECTION dir;
    OLECHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    OLECHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph; // one reference for the caller, or null
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

enum QualityMessageType : LONG { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    LONG Proportion;     // 1000 = keeping up
    REFERENCE_TIME Late; // how late the sample was; negative = early
    REFERENCE_TIME TimeStamp;
};

// IMemAllocator::GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;

// Event codes (IMediaEventSink::Notify, IMediaEvent::GetEvent).
constexpr LONG EC_COMPLETE = 0x01;     // param1 HRESULT, param2 the renderer (IBaseFilter*)
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;   // param1 the failure's HRESULT
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_PAUSED = 0x0E;       // param1 HRESULT of the pause

// IMediaSeeking capabilities and positioning flags.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
constexpr DWORD AM_SEEKING_ReturnTime = 0x8;

// Time formats (our own identities; TIME_FORMAT_NONE is the null GUID).
constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
constexpr GUID TIME_FORMAT_MEDIA_TIME{0xA9E859ED, 0x3753, 0x4114, {0xB6, 0x74, 0x4F, 0xC6, 0xFF, 0xD6, 0x8F, 0x61}};
constexpr GUID TIME_FORMAT_FRAME{0x07E94EF8, 0xB4DE, 0x4BC2, {0xAE, 0x72, 0x69, 0x4E, 0x01, 0xE7, 0xF5, 0x19}};
constexpr GUID TIME_FORMAT_BYTE{0x8BAAD00D, 0x0240, 0x4736, {0xAF, 0x4E, 0xF7, 0x9C, 0xC5, 0xF9, 0x84, 0x2D}};
constexpr GUID TIME_FORMAT_SAMPLE{0xCD524BC1, 0x0AC5, 0x402D, {0xB3, 0x12, 0x7F, 0xA4, 0xE6, 0x59, 0x07, 0x07}};
constexpr GUID TIME_FORMAT_FIELD{0x8ACB3687, 0x425B, 0x4E89, {0xAC, 0xA7, 0xE0, 0xEE, 0x81, 0x37, 0xCD, 0xF2}};

// IAMFilterMiscFlags.
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

struct IPersist : IUnknown {
    static constexpr IID iid{0x57A38E92, 0x3C56, 0x4D74, {0xB0, 0x12, 0x5F, 0xF2, 0x34, 0x99, 0xB0, 0x65}};
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

// Time source; the graph has none unless one is set (SetSyncSource), so it runs unpaced.
struct IReferenceClock : IUnknown {
    static constexpr IID iid{0x8118E17E, 0xEBB8, 0x4295, {0xBC, 0xB0, 0xCD, 0xF7, 0x49, 0x2E, 0xE2, 0x29}};
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

protected:
    ~IReferenceClock() = default;
};

struct IMediaSample : IUnknown {
    static constexpr IID iid{0xA41C8457, 0xAC81, 0x4196, {0xA4, 0xDF, 0x60, 0xB9, 0x07, 0x5B, 0xDD, 0xF2}};
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual LONG GetSize() = 0;
    // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME with a start only (end = start + 1).
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Null start clears both; null end keeps only the start.
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0; // S_OK / S_FALSE
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    // VFW_E_BUFFER_OVERFLOW beyond the buffer's size.
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // S_FALSE and null when the sample carries no new type; else a CreateMediaType copy that the
    // caller deletes with DeleteMediaType.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    // VFW_E_MEDIA_TIME_NOT_SET without media times.
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

protected:
    ~IMediaSample() = default;
};

// A pool of samples. GetBuffer blocks until a sample is free (AM_GBF_NOWAIT: VFW_E_TIMEOUT) and
// fails with VFW_E_NOT_COMMITTED once decommitted, which also wakes every waiter.
struct IMemAllocator : IUnknown {
    static constexpr IID iid{0x1ADABD69, 0x19B3, 0x48B3, {0x8B, 0xE2, 0x9C, 0x65, 0xC4, 0x63, 0x98, 0xEE}};
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              DWORD flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};

struct IEnumMediaTypes : IUnknown {
    static constexpr IID iid{0x5EC2AD41, 0x1C86, 0x47B6, {0xB0, 0x80, 0xAB, 0x56, 0x79, 0x5E, 0x0B, 0x12}};
    // Each type is a CreateMediaType copy for the caller (DeleteMediaType). S_FALSE when fewer
    // than count were left; VFW_E_ENUM_OUT_OF_SYNC when the pin's types changed since Reset.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** out) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

struct IEnumPins : IUnknown {
    static constexpr IID iid{0x1206E095, 0x7A6F, 0x48FE, {0x98, 0x72, 0xC2, 0x19, 0x79, 0x29, 0x0B, 0x4E}};
    // Each pin with one reference for the caller.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** out) = 0;

protected:
    ~IEnumPins() = default;
};

struct IPin : IUnknown {
    static constexpr IID iid{0x49AFAFF1, 0xA2BF, 0x4796, {0xAD, 0xFC, 0x5F, 0xFA, 0x02, 0xBD, 0xF8, 0x6E}};
    // Output pins: connect to receivePin with type (null or partial: negotiate).
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    // Input pins: accept a connection from connector with a complete type.
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Breaks this side only (the graph disconnects both). S_FALSE when not connected.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;                 // VFW_E_NOT_CONNECTED
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0; // copy for the caller
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT QueryId(OLECHAR** id) = 0; // CoTaskMemAlloc text for the caller
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** out) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

struct IMemInputPin : IUnknown {
    static constexpr IID iid{0x84914020, 0xF5F7, 0x4F78, {0x92, 0x68, 0x62, 0xB9, 0x66, 0xE5, 0xA9, 0x20}};
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0; // E_NOTIMPL: none
    // S_OK: go on; S_FALSE: send no more until the next flush or restart; failure: stop.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveCanBlock() = 0; // S_OK when Receive may block

protected:
    ~IMemInputPin() = default;
};

struct IQualityControl : IUnknown {
    static constexpr IID iid{0x4CC87C7C, 0x24F3, 0x4B5F, {0xAE, 0x6C, 0xDD, 0x03, 0x04, 0x95, 0x7B, 0x5D}};
    virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* sink) = 0;

protected:
    ~IQualityControl() = default;
};

struct IMediaFilter : IPersist {
    using Parent = IPersist;
    static constexpr IID iid{0xBE15B367, 0x3328, 0x4A4D, {0xA5, 0x95, 0x98, 0x1E, 0x09, 0x40, 0x7A, 0xBB}};
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    // VFW_S_STATE_INTERMEDIATE while the filter cannot yet complete the change (a renderer
    // waiting for its first sample in Paused); waits up to ms for it.
    virtual HRESULT GetState(DWORD ms, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

protected:
    ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
    using Parent = IMediaFilter;
    static constexpr IID iid{0xBEB06236, 0x767F, 0x47BF, {0xB1, 0x3E, 0x0D, 0xEF, 0xB1, 0x23, 0x56, 0xA6}};
    virtual HRESULT EnumPins(IEnumPins** out) = 0;
    virtual HRESULT FindPin(const OLECHAR* id, IPin** pin) = 0; // VFW_E_NOT_FOUND
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph calls this when the filter is added (graph, name) or removed (null, null). The
    // filter keeps no reference on the graph.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const OLECHAR* name) = 0;

protected:
    ~IBaseFilter() = default;
};

struct IAMFilterMiscFlags : IUnknown {
    static constexpr IID iid{0xA1C0EEAD, 0x41C8, 0x466C, {0x82, 0xEA, 0x55, 0x54, 0x26, 0xA7, 0x0C, 0xD5}};
    // AM_FILTER_MISC_FLAGS_IS_RENDERER: the graph expects EC_COMPLETE from this filter.
    virtual ULONG GetMiscFlags() = 0;

protected:
    ~IAMFilterMiscFlags() = default;
};

// A renderer that steps: paused with a sample cued, it lets that sample go as shown and cues the
// next one. The graph steps its renderers to move a cued graph on to the next frame without
// seeking its sources again.
struct IRendererStep : IUnknown {
    static constexpr IID iid{0x2916C0B7, 0x4203, 0x4920, {0x95, 0xB9, 0xA0, 0x80, 0xC0, 0x78, 0x04, 0xED}};
    // Paused with a sample held: S_OK, and the filter is intermediate again until the next sample
    // or an end of stream arrives. VFW_E_WRONG_STATE otherwise (nothing changes).
    virtual HRESULT StepCue() = 0;
    // Paused and cued on a sample (not on an end of stream).
    virtual bool HoldsSample() = 0;
    // Paused with a sample held: until the next Stop, Run or flush, a sample that arrives is held
    // as the new cue and its sender goes on at once (a feeder upstream passes one sample per step
    // on the stepping thread). VFW_E_WRONG_STATE otherwise.
    virtual HRESULT HoldWithoutBlocking() = 0;

protected:
    ~IRendererStep() = default;
};

// A filter that feeds a stepping renderer, straight or through pass-through filters. Reading
// ahead, it queues what arrives, so that its sender goes on reading (and decoding), and passes
// one downstream per step on the caller's thread, its own work on it (a conversion) included: a
// step then waits on no other thread while the queue has samples.
struct IStepFeeder : IUnknown {
    static constexpr IID iid{0x7C1D54A2, 0x58E3, 0x4B0F, {0x9A, 0x61, 0x2F, 0xD4, 0x83, 0x0B, 0xC6, 0x19}};
    // Paused or running: queues from now until the next Stop or flush. S_FALSE when it cannot
    // (its output unconnected, or too few buffers upstream to queue one).
    virtual HRESULT BeginReadAhead() = 0;
    // Passes the oldest queued sample downstream: S_OK when it was accepted, S_FALSE when the
    // end of stream went instead or the sample was refused, VFW_S_STATE_INTERMEDIATE when
    // nothing arrived within ms, VFW_E_WRONG_STATE when not reading ahead.
    virtual HRESULT FeedNext(DWORD ms) = 0;

protected:
    ~IStepFeeder() = default;
};

struct IEnumFilters : IUnknown {
    static constexpr IID iid{0x40622CE7, 0x4917, 0x40DE, {0xBE, 0x85, 0x89, 0xA0, 0x04, 0x61, 0x0F, 0x52}};
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** out) = 0;

protected:
    ~IEnumFilters() = default;
};

// What filters report to the graph (streaming threads included; never blocks on the graph lock).
struct IMediaEventSink : IUnknown {
    static constexpr IID iid{0x9E41253C, 0xD1DB, 0x44E0, {0x81, 0xBD, 0x75, 0x4E, 0x04, 0x09, 0xEE, 0x11}};
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

struct IMediaSeeking : IUnknown {
    static constexpr IID iid{0xB1BB5D69, 0xE71F, 0x4186, {0x9F, 0x65, 0xAF, 0x95, 0x2B, 0x6A, 0xEE, 0x7F}};
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT GetTimeFormat(GUID* format) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
    virtual HRESULT SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                      const GUID* sourceFormat) = 0;
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;

protected:
    ~IMediaSeeking() = default;
};

struct IFilterGraph : IUnknown {
    static constexpr IID iid{0xCF0BB78E, 0xED9D, 0x439A, {0x97, 0x5B, 0xAB, 0x91, 0xB2, 0xAF, 0xF7, 0xD3}};
    // A name already in the graph gets a suffix and VFW_S_DUPLICATE_NAME; null name: the
    // filter's own name or a generated one. Only while stopped (VFW_E_NOT_STOPPED).
    virtual HRESULT AddFilter(IBaseFilter* filter, const OLECHAR* name) = 0;
    // Disconnects every pin of the filter first; only while stopped (VFW_E_NOT_STOPPED).
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** out) = 0;
    virtual HRESULT FindFilterByName(const OLECHAR* name, IBaseFilter** filter) = 0;
    // Exactly these two pins (no intermediates); type may be null or partial.
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
    // Disconnects one side (call for both pins).
    virtual HRESULT Disconnect(IPin* pin) = 0;

protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
    using Parent = IFilterGraph;
    static constexpr IID iid{0x45157564, 0x4063, 0x455D, {0xB9, 0x92, 0x7B, 0xA9, 0xA0, 0x16, 0x73, 0xD0}};
    // Direct, else through registered transforms chosen by subtype and merit (added to the graph
    // and removed again when the chain cannot be completed).
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;
    // To a registered renderer for the pin's type (through transforms); VFW_E_CANNOT_RENDER.
    virtual HRESULT Render(IPin* output) = 0;
    // The async file source loaded with file, added under name (the file when null).
    virtual HRESULT AddSourceFilter(const OLECHAR* file, const OLECHAR* name, IBaseFilter** filter) = 0;

protected:
    ~IGraphBuilder() = default;
};

struct IMediaControl : IUnknown {
    static constexpr IID iid{0x2FC93307, 0xF70F, 0x4C84, {0x84, 0xC0, 0x99, 0xB0, 0x88, 0x8E, 0x66, 0xBF}};
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // VFW_S_STATE_INTERMEDIATE when a filter has not completed its change within ms.
    virtual HRESULT GetState(LONG ms, OAFilterState* state) = 0;
    // Pauses, waits until every filter has cued (or an abort event arrived), then stops.
    virtual HRESULT StopWhenReady() = 0;

protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
    static constexpr IID iid{0x758A8A4C, 0x8781, 0x440F, {0x8E, 0xA1, 0x08, 0xED, 0x2D, 0xDD, 0xD4, 0x8F}};
    // A manual-reset event that is set while events wait in the queue; owned by the graph.
    virtual HRESULT GetEventHandle(ql::Event** handle) = 0;
    // The oldest event; E_ABORT when none arrived within ms.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG ms) = 0;
    // VFW_E_WRONG_STATE unless running; E_ABORT (code 0) after ms without completion; else S_OK
    // with EC_COMPLETE, EC_ERRORABORT or EC_USERABORT. Leaves the event queue alone.
    virtual HRESULT WaitForCompletion(LONG ms, LONG* code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEvent() = default;
};

struct IFileSourceFilter : IUnknown {
    static constexpr IID iid{0xA2FE2374, 0xF07F, 0x4469, {0x94, 0xC7, 0x91, 0xE0, 0x9B, 0xD1, 0x8F, 0x60}};
    virtual HRESULT Load(const OLECHAR* file, const AM_MEDIA_TYPE* type) = 0;
    // name: CoTaskMemAlloc text for the caller; type: filled when not null (FreeMediaType).
    virtual HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) = 0;

protected:
    ~IFileSourceFilter() = default;
};

constexpr DWORD AM_FILE_OVERWRITE = 0x1;

struct IFileSinkFilter : IUnknown {
    static constexpr IID iid{0x5891C642, 0x9791, 0x4740, {0xBB, 0x34, 0xB7, 0x32, 0x3C, 0xDC, 0x6E, 0x3C}};
    virtual HRESULT SetFileName(const OLECHAR* file, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) = 0;

protected:
    ~IFileSinkFilter() = default;
};

struct IFileSinkFilter2 : IFileSinkFilter {
    using Parent = IFileSinkFilter;
    static constexpr IID iid{0x941CE2F2, 0x5D8B, 0x4ED9, {0x93, 0x16, 0xD0, 0x76, 0xED, 0x2A, 0x58, 0x17}};
    virtual HRESULT SetMode(DWORD flags) = 0;
    virtual HRESULT GetMode(DWORD* flags) = 0;

protected:
    ~IFileSinkFilter2() = default;
};

// Settings of a video encoder (found on the encoder or its output pin).
struct IAMVideoCompression : IUnknown {
    static constexpr IID iid{0x5CA6C256, 0x2BB2, 0x44D8, {0xB8, 0x67, 0xDD, 0x91, 0xD1, 0x37, 0xBF, 0x5D}};
    virtual HRESULT put_KeyFrameRate(LONG rate) = 0;
    virtual HRESULT get_KeyFrameRate(LONG* rate) = 0;
    virtual HRESULT put_PFramesPerKeyFrame(LONG frames) = 0;
    virtual HRESULT get_PFramesPerKeyFrame(LONG* frames) = 0;
    virtual HRESULT put_Quality(double quality) = 0; // 0.0 .. 1.0; negative: the default
    virtual HRESULT get_Quality(double* quality) = 0;
    virtual HRESULT put_WindowSize(uint64_t size) = 0;
    virtual HRESULT get_WindowSize(uint64_t* size) = 0;

protected:
    ~IAMVideoCompression() = default;
};

// FindInterface / FindPin search directions (categories).
constexpr GUID LOOK_UPSTREAM_ONLY{0x601DC38E, 0xEF1D, 0x4353, {0xA9, 0x82, 0xB4, 0x3D, 0x33, 0x27, 0xB2, 0x57}};
constexpr GUID LOOK_DOWNSTREAM_ONLY{0x515551CC, 0x68C3, 0x4E04, {0xBB, 0xD3, 0x68, 0xE1, 0x31, 0xF1, 0x2D, 0xE2}};

struct ICaptureGraphBuilder2 : IUnknown {
    static constexpr IID iid{0x79E25133, 0xDA75, 0x45AE, {0xB6, 0x29, 0x43, 0x65, 0x7E, 0x46, 0x17, 0x81}};
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    // type MEDIASUBTYPE_Avi: adds the AVI multiplexer ("AVI Mux") and the file writer ("File
    // writer") for file, connects them and answers both (either out-pointer may be null).
    virtual HRESULT SetOutputFileName(const GUID* type, const OLECHAR* file, IBaseFilter** mux,
                                      IFileSinkFilter** sink) = 0;
    // category: null (the filter, then downstream, then upstream), LOOK_UPSTREAM_ONLY or
    // LOOK_DOWNSTREAM_ONLY (the filter and its pins first in each). type is ignored.
    virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                                  void** out) = 0;
    // source: an output pin or a filter (its first unconnected output pin with a type of major
    // type `type` that renders). intermediate may be null; sink null renders to a default
    // renderer. Registered transforms are inserted where a direct connection fails.
    virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                 IBaseFilter* intermediate, IBaseFilter* sink) = 0;
    // The index-th pin of source (a filter, or a pin checked itself) with that direction, a type
    // of major type `type` when not null, and unconnected when asked. E_FAIL when none.
    virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                            BOOL unconnected, int index, IPin** pin) = 0;

protected:
    ~ICaptureGraphBuilder2() = default;
};

inline constexpr const IID& IID_IPersist = IPersist::iid;
inline constexpr const IID& IID_IMediaFilter = IMediaFilter::iid;
inline constexpr const IID& IID_IBaseFilter = IBaseFilter::iid;
inline constexpr const IID& IID_IPin = IPin::iid;
inline constexpr const IID& IID_IMemInputPin = IMemInputPin::iid;
inline constexpr const IID& IID_IMemAllocator = IMemAllocator::iid;
inline constexpr const IID& IID_IMediaSample = IMediaSample::iid;
inline constexpr const IID& IID_IEnumPins = IEnumPins::iid;
inline constexpr const IID& IID_IEnumMediaTypes = IEnumMediaTypes::iid;
inline constexpr const IID& IID_IEnumFilters = IEnumFilters::iid;
inline constexpr const IID& IID_IQualityControl = IQualityControl::iid;
inline constexpr const IID& IID_IReferenceClock = IReferenceClock::iid;
inline constexpr const IID& IID_IFilterGraph = IFilterGraph::iid;
inline constexpr const IID& IID_IGraphBuilder = IGraphBuilder::iid;
inline constexpr const IID& IID_IMediaControl = IMediaControl::iid;
inline constexpr const IID& IID_IMediaEvent = IMediaEvent::iid;
inline constexpr const IID& IID_IMediaEventSink = IMediaEventSink::iid;
inline constexpr const IID& IID_IMediaSeeking = IMediaSeeking::iid;
inline constexpr const IID& IID_IFileSourceFilter = IFileSourceFilter::iid;
inline constexpr const IID& IID_IFileSinkFilter = IFileSinkFilter::iid;
inline constexpr const IID& IID_IFileSinkFilter2 = IFileSinkFilter2::iid;
inline constexpr const IID& IID_IAMVideoCompression = IAMVideoCompression::iid;
inline constexpr const IID& IID_IAMFilterMiscFlags = IAMFilterMiscFlags::iid;
inline constexpr const IID& IID_ICaptureGraphBuilder2 = ICaptureGraphBuilder2::iid;
