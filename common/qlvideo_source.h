#pragma once
// The ".qlvideo" source filter: one output pin per track delivering that track's pictures, with
// time stamps from the container's frame duration and frame-accurate seeking through
// IMediaSeeking on every pin (positions are the filter's, kept in frames).
//
// Threads: graph calls come from the owner's threads; frames are read and delivered by the
// filter's thread field (StreamFrames) into each pin's output queue, whose own thread delivers
// downstream. Stop and seeks abort the procedure and wait for it before they change anything, so
// the reader is used by one thread at a time. Quality notices (which arrive on a downstream
// streaming thread) are only recorded; the procedure applies them on its own thread.
//
// Ownership: the filter is a reference-counted object; a graph that it was added to holds it.
// The filter owns its reader and pins; pins share the filter's reference count.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/qlvideo_reader.h"
#include "common/threadfield.h"
#include "platform/media/filter.h"
#include "platform/media/queuedpin.h"

// {CC2C3735-DDC9-4E6C-A102-67A437370F9A}
constexpr CLSID CLSID_qlVideoSourceFilter{0xCC2C3735, 0xDDC9, 0x4E6C, {0xA1, 0x02, 0x67, 0xA4, 0x37, 0x37, 0x0F, 0x9A}};

class cqlVideoSourceFilter;

// Delivers through an output queue of its own while active (QueuedOutputPin); seeking through
// CSourceSeeking, positions kept in frames: preferred format frames, changed only while
// stopped; positions land inside 0..frame count - 1; the duration counts the frames from the
// position to the stop frame; the rate stays 1.0 (SetRate and GetPreroll are not implemented).
class cqlVideoSourcePin : public ql::media::QueuedOutputPin, public ql::media::CSourceSeeking {
public:
    cqlVideoSourcePin(cqlVideoSourceFilter* filter, cqlVideoFileReader1* reader, size_t track, HRESULT* hr);
    ~cqlVideoSourcePin() override;
    QL_MEDIA_FORWARD_IUNKNOWN(ql::media::QueuedOutputPin)

    HRESULT Active() override;
    HRESULT CheckMediaType(const ql::media::CMediaType* type) override;
    HRESULT GetMediaType(int position, ql::media::CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // Late notices skip ahead by the lateness in frames; floods and early notices are ignored.
    HRESULT Notify(IBaseFilter* self, Quality q) override;

    HRESULT SetRate(double) override { return E_NOTIMPL; }
    HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

protected:
    void* queryExtra(REFIID iid) override;
    KeptPositions KeptRange() override;
    HRESULT ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT ChangeStart() override { return S_OK; }
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    friend class cqlVideoSourceFilter;
    // Streaming thread: frames skipped by a quality notice still count for the time stamps.
    void Skipped(int64_t frames);
    // A delivery buffer of the track's size and its memory; DeliverFilled stamps and delivers it
    // (and releases it) once the picture is in.
    HRESULT FrameBuffer(IMediaSample** sample, BYTE** data);
    HRESULT DeliverFilled(IMediaSample* sample);

    ql::media::CCritSec m_seekLock;
    cqlVideoFileReader1* m_reader; // shared, owned by the filter
    size_t m_track;
    uint32_t m_bytes;
    int64_t m_duration;
    int64_t m_counter = 0;
    bool m_discontinuity = true;
    cqlVideoSourceFilter* m_source;
};

class cqlVideoSourceFilter : public ql::media::CBaseFilter, public IFileSourceFilter {
public:
    static constexpr size_t kPathUnits = 260;

    // Loads path (its result through hr); a null path makes a filter without file or pins.
    cqlVideoSourceFilter(const OLECHAR* path, HRESULT* hr);
    ~cqlVideoSourceFilter() override;
    QL_MEDIA_FORWARD_IUNKNOWN(ql::media::CBaseFilter)

    // For class factories: a filter without a file; the outer unknown is not used.
    static cqlVideoSourceFilter* CreateInstance(IUnknown* outer, HRESULT* hr);
    static HRESULT CreateObject(IUnknown* outer, REFIID iid, void** out);

    int GetPinCount() override;
    ql::media::CBasePin* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // E_OUTOFMEMORY when the reader or a pin cannot be made, E_UNEXPECTED when the file does not
    // open as a ".qlvideo" file, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when the path has
    // 260 units or more (the first 259 are kept); VFW_E_NOT_STOPPED while active and
    // VFW_E_ALREADY_CONNECTED while a pin is connected (a reload would pull pins from under the
    // graph).
    HRESULT Load(const OLECHAR* path, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(OLECHAR** name, AM_MEDIA_TYPE* type) override;

    // Stores the range (frames); restarts the stream when it runs or the filter is active.
    HRESULT SetRange(int64_t position, int64_t stop);

    int64_t FrameDuration() const { return m_duration; }
    int64_t FrameCount() const;
    int64_t Position() const;
    int64_t StopFrame() const;
    // Records a skip of frames (any thread): applied by the streaming procedure, or at once to
    // the position while stopped; dropped when the stream already ended.
    void QualitySkip(int64_t frames);

protected:
    void* queryExtra(REFIID iid) override;

private:
    void StreamFrames(const cSignalHandle& abort);
    void EndAllStreams();

    ql::media::CCritSec m_lock;
    std::unique_ptr<cqlVideoFileReader1> m_reader;
    std::vector<std::unique_ptr<cqlVideoSourcePin>> m_pins;
    std::vector<std::unique_ptr<cqlVideoSourcePin>> m_oldPins; // of an earlier Load, kept until destruction
    cMessageQueueThreadField m_field;
    int64_t m_duration = 0;
    mutable std::mutex m_positionLock; // position, stop, current; never held across a wait
    int64_t m_position = 0;
    int64_t m_stop = 0;
    std::atomic<int64_t> m_pendingSkip{0};
    OLECHAR m_path[kPathUnits] = {};
    bool m_pathCut = false;
};

// Makes a filter for path and adds it to graph under the path as its name; answers its pin
// enumerator (the caller releases it; the graph holds the filter), or null when the file does not
// load or the graph refuses the filter.
IEnumPins* AddqlVideoSource(const OLECHAR* path, IGraphBuilder* graph);
