#pragma once
// The parsers' machinery, shared by parser.cpp (the filter, its input pin and its streaming
// thread) and parserpin.cpp (the output pins: delivery and seeking). See parser.h.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/basefilter.h"
#include "platform/media/ffmpeg/asyncsource.h"
#include "platform/media/ffmpeg/demuxer.h"
#include "platform/media/queuedpin.h"
#include "platform/media/seeking.h"

namespace ql::media::ff::parser {

struct ParserKind {
    const OLECHAR* name;
    CLSID clsid;
    GUID inputSubtype;
    const char* format;
    bool numberedPins;  // "Stream 00", "Stream 01" ...; else one pin "output"
};

// The stop position until one is set: every stream plays to its end.
constexpr REFERENCE_TIME kNoStop = INT64_MAX;

class ParserFilter;
class ReaderAdapter;

class ParserInputPin final : public CBasePin {
public:
    ParserInputPin(ParserFilter* filter, CCritSec* lock, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // Nothing is pushed into a pull pin.
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    ParserFilter* m_parser;
};

// Each output pin delivers through a queue of its own (queuedpin.h): one streaming thread feeds
// them all, and a renderer cueing on one pin must not hold back the others.
// Seeking (CSourceSeeking) in media time, and frames on a video pin; positions are the filter's.
class ParserOutputPin final : public QueuedOutputPin, public CSourceSeeking {
public:
    ParserOutputPin(ParserFilter* filter, CCritSec* lock, HRESULT* hr, const OLECHAR* name,
                    int stream, const CMediaType& type, bool frames, int64_t bufferSize,
                    bool intraOnly);
    QL_MEDIA_FORWARD_IUNKNOWN(QueuedOutputPin)

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Quality notices end here: the file is read as fast as downstream takes it.
    HRESULT Notify(IBaseFilter*, Quality) override { return S_OK; }

    int stream() const { return m_stream; }
    bool isVideo() const { return sameGuid(m_type.majortype, MEDIATYPE_Video); }
    // Every packet decodes on its own: one delivered packet is enough for downstream to cue.
    bool intraOnly() const { return m_intraOnly; }
    // Streaming thread: the segment starts, one packet, the end.
    void beginSegment(REFERENCE_TIME start, REFERENCE_TIME stop);
    HRESULT deliverPacket(const Demuxer& demux, const AVPacket* pkt, REFERENCE_TIME start,
                          REFERENCE_TIME stop);
    void endSegment();
    bool ended() const { return m_ended; }
    // A sample at or after the segment start went out (not only preroll).
    bool shown() const { return m_shown; }
    // The last failure came from downstream's Receive, not from reading or copying.
    bool refused() const { return m_refused; }
    // Seeking thread: wake / rearm a streaming thread waiting for a buffer.
    void decommit();
    void commit();

protected:
    void* queryExtra(REFIID iid) override;
    KeptPositions KeptRange() override;
    HRESULT ApplyPositions(LONGLONG* start, DWORD startFlags, LONGLONG* stop, DWORD stopFlags) override;
    LONGLONG FrameToTime(LONGLONG frame) override;
    LONGLONG TimeToFrame(LONGLONG time) override;
    HRESULT ChangeStart() override { return S_OK; }
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

private:
    // size bytes of pkt from offset in one sample; frames: its first and end frame, or null.
    HRESULT deliverBytes(const AVPacket* pkt, int offset, int size, REFERENCE_TIME t0, REFERENCE_TIME t1,
                         const LONGLONG* frames, bool sync, bool preroll);
    ParserFilter* m_parser;
    int m_stream;
    CMediaType m_type;
    int64_t m_bufferSize;
    bool m_intraOnly;
    bool m_ended = false;
    bool m_first = true;
    bool m_shown = false;
    bool m_refused = false;
};

class ParserFilter final : public CBaseFilter {
public:
    explicit ParserFilter(const ParserKind& kind);
    ~ParserFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    const ParserKind& kind() const { return m_kind; }
    // Input pin connection (graph thread, filter lock held).
    HRESULT openFile(IAsyncReader* reader);
    void closeFile();

    // Seeking, from any output pin (media time, 100 ns).
    HRESULT setPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags);
    void positions(LONGLONG* current, LONGLONG* stop);
    LONGLONG duration(int stream);
    LONGLONG frameCount(int stream);
    LONGLONG frameToTime(int stream, LONGLONG frame);
    LONGLONG timeToFrame(int stream, LONGLONG time);

private:
    void startThread();
    void stopThread();
    void restart();
    void streamMain(REFERENCE_TIME start, REFERENCE_TIME stop);
    // downstream: set when a delivery failed (the filter that failed has reported it).
    HRESULT runStream(REFERENCE_TIME start, REFERENCE_TIME stop, bool* downstream);
    // The packet's frame ends at or before start.
    bool beforeStart(const AVPacket* pkt, REFERENCE_TIME start) const;
    ParserOutputPin* pinForStream(int stream);
    void requestStop();
    // While paused, once every connected pin has cued: waits for Run or a stop.
    void holdWhileCued();

    // Reading on in Paused only fills buffers a seek or a stop throws away; a graph that cues
    // one picture per seek would read and decode several.
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_running = false;

    const ParserKind& m_kind;
    CCritSec m_lock;
    std::recursive_mutex m_control;  // state changes, seeks and the thread
    std::unique_ptr<ParserInputPin> m_input;
    std::vector<std::unique_ptr<ParserOutputPin>> m_outputs;
    // Pins of an earlier file, kept until the filter goes: enumerators may still hold them.
    std::vector<std::unique_ptr<ParserOutputPin>> m_retired;
    std::unique_ptr<ReaderAdapter> m_reader;
    std::unique_ptr<Demuxer> m_demux;
    int m_master = -1;  // the stream whose frames positions are counted in
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_stop = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
};

}  // namespace ql::media::ff::parser
