// The AVI multiplexer ("AVI Mux", CLSID_AviDest) on libavformat's AVI writer.
//
// Pins: "AVI Out" (MEDIATYPE_Stream / MEDIASUBTYPE_Avi) to a pin answering IFileStreamWriter
// (the file writer), then "Input 01", "Input 02", ...: there is always one unconnected input.
// Inputs take video with FORMAT_VideoInfo (compressed, unknown FOURCCs passed through as they
// are, or uncompressed: raw RGB keeps its row order, 8-bit RGB its palette) and audio with
// FORMAT_WaveFormatEx. Each video sample is one frame, each audio sample whole blocks.
//
// A stream's rate is its AvgTimePerFrame (29.97-style values become exactly 30000/1001); a
// stream that declares none takes the length of its first sample. The header is written once
// every stream's rate is known (the file writer has opened its file by then, at Pause); chunks
// are interleaved by time within half a second. Rates above 1000 pictures per second are kept
// (muxer.h). Sound keeps only its segment, from its start to the time after its stop (the next
// picture's time): plain samples to the sample, coded sound by whole samples, so that a range
// exports the sound of its pictures. When every connected input has had its end of
// stream, the indexes and the final header are written, the writer finishes the file and gets
// the end of stream (it then notifies EC_COMPLETE); a video input with fewer pictures than required
// fails the run instead. Stop finishes a file that is still open, so
// an aborted run leaves a readable file of what was written. A write failure (a full disk:
// HRESULT_DISK_FULL) is notified once as EC_ERRORABORT, further samples are refused and the
// writer removes its file.
//
// IMediaSeeking on the filter, in media time only: the current position is the end time of the
// latest picture written (of the latest sound without pictures), for progress; everything else
// is passed to the seekers upstream.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/ffmpeg/avimux.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/ffmpeg/filewriter.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/ffmpeg/muxer.h"
#include "platform/media/ffmpeg/upstreamseeking.h"
#include "platform/media/graph.h"

namespace ql::media::ff {

namespace {

constexpr WORD kWaveFormatFloat = 3;
constexpr WORD kWaveFormatExtensible = 0xFFFE;

struct Params {
    AVCodecParameters* p = avcodec_parameters_alloc();
    ~Params() { avcodec_parameters_free(&p); }
};

class AviMux;

class WriterAdapter final : public ByteWriter {
public:
    explicit WriterAdapter(IFileStreamWriter* writer) : m_writer(writer) {}
    HRESULT writeAt(int64_t pos, const uint8_t* data, int32_t len) override
    {
        return m_writer->WriteAt(pos, data, len);
    }

private:
    IFileStreamWriter* m_writer;  // held by the output pin while connected
};

class MuxInputPin final : public CBaseInputPin {
public:
    MuxInputPin(AviMux* mux, CCritSec* lock, HRESULT* hr, const OLECHAR* name);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }

    // Per run (the mux's lock).
    int stream = -1;
    AVRational timeBase{0, 1};
    int64_t count = 0;        // frames or audio blocks written
    int blockAlign = 1;
    int64_t samplesPerSecond = 0;  // sound cut to the sample; 0: cut by whole samples
    bool video = false;
    bool forceKey = false;    // intra-only or uncompressed: every chunk a key frame
    bool eos = false;
    bool paletteSent = false;
    DibLayout layout;

private:
    AviMux* m_mux;
};

class MuxOutputPin final : public CBasePin {
public:
    MuxOutputPin(CBaseFilter* mux, CCritSec* lock, HRESULT* hr)
        : CBasePin(u"AVI Out", mux, lock, hr, PINDIR_OUTPUT)
    {
    }
    HRESULT CheckConnect(IPin* pin) override
    {
        PIN_DIRECTION dir = PINDIR_OUTPUT;
        if (!pin || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        ComPtr<IFileStreamWriter> writer;
        if (FAILED(pin->QueryInterface(IFileStreamWriter::iid, writer.putVoid())))
            return E_NOINTERFACE;
        return S_OK;
    }
    HRESULT CompleteConnect(IPin* pin) override
    {
        pin->QueryInterface(IFileStreamWriter::iid, m_writer.putVoid());
        return CBasePin::CompleteConnect(pin);
    }
    HRESULT BreakConnect() override
    {
        m_writer.reset();
        return CBasePin::BreakConnect();
    }
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return sameGuid(type->majortype, MEDIATYPE_Stream) &&
                       (sameGuid(type->subtype, MEDIASUBTYPE_Avi) ||
                        sameGuid(type->subtype, GUID_NULL))
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = CMediaType(&MEDIATYPE_Stream);
        type->SetSubtype(&MEDIASUBTYPE_Avi);
        return S_OK;
    }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    IFileStreamWriter* writer() const { return m_writer.get(); }

private:
    ComPtr<IFileStreamWriter> m_writer;
};

class AviMux final : public CBaseFilter, public UpstreamSeeking, public IAviMuxOutput {
public:
    AviMux() : CBaseFilter(u"AVI Mux", nullptr, &m_lock, CLSID_AviDest), UpstreamSeeking(this)
    {
        HRESULT hr = S_OK;
        m_output.reset(new MuxOutputPin(this, &m_lock, &hr));
        addInput();
    }
    ~AviMux() override = default;
    QL_MEDIA_FORWARD_IUNKNOWN(CBaseFilter)

    int GetPinCount() override
    {
        CAutoLock lock(&m_lock);
        return 1 + static_cast<int>(m_inputs.size());
    }
    CBasePin* GetPin(int n) override
    {
        CAutoLock lock(&m_lock);
        if (n == 0)
            return m_output.get();
        if (n < 1 || n > static_cast<int>(m_inputs.size()))
            return nullptr;
        return m_inputs[static_cast<size_t>(n - 1)].get();
    }

    // A new spare input once the last one is taken.
    void inputConnected()
    {
        CAutoLock lock(&m_lock);
        for (const auto& pin : m_inputs) {
            if (!pin->IsConnected() && pin.get() != m_connecting)
                return;
        }
        addInput();
    }
    void setConnecting(MuxInputPin* pin) { m_connecting = pin; }

    HRESULT Pause() override
    {
        CAutoLock lock(&m_lock);
        if (IsStopped()) {
            const HRESULT hr = startRun();
            if (FAILED(hr))
                return hr;
        }
        return CBaseFilter::Pause();
    }

    HRESULT Stop() override
    {
        const HRESULT hr = CBaseFilter::Stop();
        std::lock_guard mux(m_mux);
        if (m_running && !m_finished)
            finish(false);
        m_running = false;
        return hr;
    }

    HRESULT receive(MuxInputPin* pin, IMediaSample* sample);
    HRESULT endOfStream(MuxInputPin* pin);

    HRESULT SetAbandonIncomplete(BOOL abandon) override
    {
        std::lock_guard mux(m_mux);
        m_abandon = abandon != FALSE;
        return S_OK;
    }
    HRESULT GetAbandonIncomplete(BOOL* abandon) override
    {
        if (!abandon)
            return E_POINTER;
        std::lock_guard mux(m_mux);
        *abandon = m_abandon ? TRUE : FALSE;
        return S_OK;
    }

    HRESULT SetRequiredPictures(int64_t pictures) override
    {
        if (pictures < 0)
            return E_INVALIDARG;
        std::lock_guard mux(m_mux);
        m_required = pictures;
        return S_OK;
    }

    // UpstreamSeeking: where the progress is.
    REFERENCE_TIME currentPosition() override
    {
        std::lock_guard mux(m_mux);
        return m_position;
    }

protected:
    void* queryExtra(REFIID iid) override
    {
        if (sameGuid(iid, IMediaSeeking::iid))
            return static_cast<IMediaSeeking*>(this);
        if (sameGuid(iid, IAviMuxOutput::iid))
            return static_cast<IAviMuxOutput*>(this);
        return nullptr;
    }

private:
    struct Held {
        MuxInputPin* pin;
        std::vector<uint8_t> data;
        bool key;
    };

    void addInput()
    {
        OLECHAR name[16] = u"Input 00";
        const int n = static_cast<int>(m_inputs.size()) + 1;
        name[6] = static_cast<OLECHAR>(u'0' + n / 10 % 10);
        name[7] = static_cast<OLECHAR>(u'0' + n % 10);
        HRESULT hr = S_OK;
        auto pin = std::make_unique<MuxInputPin>(this, &m_lock, &hr, name);
        m_inputs.push_back(std::move(pin));
        IncrementPinVersion();
    }

    HRESULT startRun();
    HRESULT beginIfReady(bool force);
    HRESULT write(MuxInputPin* pin, const uint8_t* data, int size, bool key);
    HRESULT failed(HRESULT hr);
    void finish(bool complete);
    static void soundWithin(const MuxInputPin& pin, REFERENCE_TIME t0, REFERENCE_TIME t1, LONG size, LONG* skip,
                            LONG* keep);

    CCritSec m_lock;
    std::unique_ptr<MuxOutputPin> m_output;
    std::vector<std::unique_ptr<MuxInputPin>> m_inputs;
    MuxInputPin* m_connecting = nullptr;

    std::mutex m_mux;  // the muxer, the pins' run state, held samples
    std::unique_ptr<Muxer> m_muxer;
    std::unique_ptr<WriterAdapter> m_adapter;
    std::vector<MuxInputPin*> m_streams;  // connected inputs of this run
    std::vector<Held> m_held;             // samples that came before the header
    bool m_running = false;
    bool m_finished = false;
    HRESULT m_error = S_OK;
    REFERENCE_TIME m_position = 0;
    bool m_hasVideo = false;
    bool m_abandon = false;
    int64_t m_required = 0;  // pictures each video input must write
};

// ---------------------------------------------------------------------------------------------

MuxInputPin::MuxInputPin(AviMux* mux, CCritSec* lock, HRESULT* hr, const OLECHAR* name)
    : CBaseInputPin(name, mux, lock, hr), m_mux(mux)
{
}

HRESULT MuxInputPin::CheckMediaType(const CMediaType* type)
{
    Params par;
    if (!par.p)
        return E_OUTOFMEMORY;
    if (sameGuid(type->majortype, MEDIATYPE_Video))
        return sameGuid(type->formattype, FORMAT_VideoInfo) &&
                       SUCCEEDED(codecParamsForVideo(*type, par.p, nullptr, nullptr))
                   ? S_OK
                   : S_FALSE;
    if (sameGuid(type->majortype, MEDIATYPE_Audio))
        return SUCCEEDED(codecParamsForAudio(*type, par.p)) ? S_OK : S_FALSE;
    return S_FALSE;
}

HRESULT MuxInputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) {
        m_mux->setConnecting(this);
        m_mux->inputConnected();
        m_mux->setConnecting(nullptr);
    }
    return hr;
}

HRESULT MuxInputPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return m_mux->receive(this, sample);
}

HRESULT MuxInputPin::EndOfStream()
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    CBaseInputPin::EndOfStream();
    return m_mux->endOfStream(this);
}

// ---------------------------------------------------------------------------------------------

HRESULT AviMux::startRun()
{
    std::lock_guard mux(m_mux);
    m_muxer.reset();
    m_adapter.reset();
    m_streams.clear();
    m_held.clear();
    m_running = false;
    m_finished = false;
    m_error = S_OK;
    m_position = 0;
    m_hasVideo = false;
    bool any = false;
    for (const auto& pin : m_inputs)
        any |= pin->IsConnected();
    if (!any)
        return S_OK;
    if (!m_output->IsConnected() || !m_output->writer())
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = Muxer::create(m_muxer);
    if (FAILED(hr))
        return hr;
    for (const auto& pin : m_inputs) {
        if (!pin->IsConnected())
            continue;
        MuxInputPin& p = *pin;
        p.stream = -1;
        p.count = 0;
        p.eos = false;
        p.paletteSent = false;
        p.timeBase = AVRational{0, 1};
        const CMediaType& mt = p.CurrentMediaType();
        p.video = sameGuid(mt.majortype, MEDIATYPE_Video);
        if (p.video) {
            const VIDEOINFOHEADER* vih = videoInfo(mt);
            p.timeBase = framePeriodFromTime(vih ? vih->AvgTimePerFrame : 0);
            p.layout = DibLayout{};
            Params par;
            if (!par.p)
                return E_OUTOFMEMORY;
            bool bottomUp = false;
            hr = codecParamsForVideo(mt, par.p, &bottomUp, &p.layout);
            if (FAILED(hr))
                return hr;
            const AVCodecDescriptor* desc = avcodec_descriptor_get(par.p->codec_id);
            p.forceKey = par.p->codec_id == AV_CODEC_ID_RAWVIDEO ||
                         (desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY));
        } else {
            const WAVEFORMATEX* wf = waveFormat(mt);
            p.blockAlign = wf && wf->nBlockAlign ? wf->nBlockAlign : 1;
            p.timeBase = AVRational{1, wf ? static_cast<int>(wf->nSamplesPerSec) : 1};
            // Plain samples can be cut anywhere between two blocks; coded sound only between
            // the pieces it came in.
            const bool plain = wf && (wf->wFormatTag == WAVE_FORMAT_PCM || wf->wFormatTag == kWaveFormatFloat ||
                                      wf->wFormatTag == kWaveFormatExtensible);
            p.samplesPerSecond = plain && wf->nSamplesPerSec > 0 &&
                                         int64_t(wf->nAvgBytesPerSec) == int64_t(wf->nSamplesPerSec) * p.blockAlign
                                     ? wf->nSamplesPerSec
                                     : 0;
            p.forceKey = true;
        }
        m_streams.push_back(&p);
        m_hasVideo |= p.video;
    }
    m_adapter = std::make_unique<WriterAdapter>(m_output->writer());
    m_running = true;
    return beginIfReady(false);
}

HRESULT AviMux::beginIfReady(bool force)
{
    if (m_muxer->begun())
        return S_OK;
    for (MuxInputPin* p : m_streams) {
        if (p->timeBase.num <= 0) {
            if (!force)
                return S_OK;  // waits for its first sample
            p->timeBase = AVRational{1, 30};
        }
    }
    for (MuxInputPin* p : m_streams) {
        Params par;
        if (!par.p)
            return E_OUTOFMEMORY;
        const CMediaType& mt = p->CurrentMediaType();
        bool bottomUp = false;
        HRESULT hr = p->video ? codecParamsForVideo(mt, par.p, &bottomUp, nullptr)
                              : codecParamsForAudio(mt, par.p);
        if (SUCCEEDED(hr))
            hr = m_muxer->addStream(par.p, p->timeBase, bottomUp, &p->stream);
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = m_muxer->begin(*m_adapter);
    if (FAILED(hr))
        return hr;
    std::vector<Held> held = std::move(m_held);
    m_held.clear();
    for (Held& h : held) {
        hr = write(h.pin, h.data.data(), static_cast<int>(h.data.size()), h.key);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT AviMux::write(MuxInputPin* pin, const uint8_t* data, int size, bool key)
{
    const uint32_t* palette = nullptr;
    if (pin->video && pin->layout.format == AV_PIX_FMT_PAL8 && !pin->paletteSent) {
        palette = pin->layout.palette;
        pin->paletteSent = true;
    }
    const int64_t pts = pin->count;
    pin->count += pin->video ? 1 : size / pin->blockAlign;
    return m_muxer->write(pin->stream, data, size, pts, key || pin->forceKey, palette);
}

HRESULT AviMux::failed(HRESULT hr)
{
    if (SUCCEEDED(m_error)) {
        m_error = hr;
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

HRESULT AviMux::receive(MuxInputPin* pin, IMediaSample* sample)
{
    std::lock_guard mux(m_mux);
    if (FAILED(m_error))
        return m_error;
    if (!m_running || pin->eos)
        return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    LONG size = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT times = sample->GetTime(&start, &stop);
    if (times == S_OK && pin->video && pin->timeBase.num <= 0 && stop > start)
        pin->timeBase = framePeriodFromTime(stop - start);
    // Progress counts pictures when there are any: sound may run ahead in large pieces.
    if ((times == S_OK || times == VFW_S_NO_STOP_TIME) && (pin->video || !m_hasVideo))
        m_position = std::max(m_position, times == S_OK ? stop : start);
    const bool key = sample->IsSyncPoint() == S_OK;
    if (!pin->video && times == S_OK) {
        // The sound of a range is that of its pictures: a source hands over whole pieces that
        // begin before the segment and end after it.
        LONG skip = 0, keep = size;
        soundWithin(*pin, start, stop, size, &skip, &keep);
        if (keep <= 0)
            return S_OK;
        data += skip;
        size = keep;
    }
    if (!m_muxer->begun()) {
        m_held.push_back(Held{pin, std::vector<uint8_t>(data, data + std::max<LONG>(size, 0)), key});
        hr = beginIfReady(false);
        return FAILED(hr) ? failed(hr) : S_OK;
    }
    hr = write(pin, data, size, key);
    return FAILED(hr) ? failed(hr) : S_OK;
}

namespace {

// floor(num / den + 1/2) for den > 0.
int64_t roundDiv(__int128 num, int64_t den)
{
    __int128 q = (2 * num + den) / (2 * __int128(den));
    if ((2 * num + den) % (2 * __int128(den)) < 0)
        --q;
    return static_cast<int64_t>(q);
}

}  // namespace

// The bytes of a sound sample timed [t0, t1) (relative to its segment) that lie within the
// segment: from the sample nearest its start to the sample nearest the time after its end (its
// stop + 1, the next picture's time). Samples of coded sound stay whole or go whole.
void AviMux::soundWithin(const MuxInputPin& pin, REFERENCE_TIME t0, REFERENCE_TIME t1, LONG size, LONG* skip,
                         LONG* keep)
{
    const REFERENCE_TIME segmentStart = pin.CurrentStartTime(), segmentStop = pin.CurrentStopTime();
    const bool bounded = segmentStop < INT64_MAX / 4 && segmentStop >= segmentStart;
    const REFERENCE_TIME end = bounded ? segmentStop - segmentStart + 1 : INT64_MAX;
    *skip = 0;
    *keep = size;
    if (pin.samplesPerSecond <= 0) {
        if (t1 <= 0 && t1 > t0)
            *keep = 0;
        if (t0 >= end)
            *keep = 0;
        return;
    }
    const int64_t blocks = size / pin.blockAlign;
    const int64_t rate = pin.samplesPerSecond;
    const int64_t first = std::clamp<int64_t>(roundDiv(__int128(-t0) * rate, UNITS), 0, blocks);
    const int64_t last = bounded ? std::clamp<int64_t>(roundDiv(__int128(end - t0) * rate, UNITS), 0, blocks) : blocks;
    *skip = static_cast<LONG>(first * pin.blockAlign);
    *keep = last > first ? static_cast<LONG>((last - first) * pin.blockAlign) : 0;
}

HRESULT AviMux::endOfStream(MuxInputPin* pin)
{
    bool complete = false;
    {
        std::lock_guard mux(m_mux);
        if (!m_running || m_finished)
            return S_OK;
        pin->eos = true;
        complete = std::all_of(m_streams.begin(), m_streams.end(),
                               [](const MuxInputPin* p) { return p->eos; });
        if (!complete)
            return S_OK;
        finish(true);
        if (FAILED(m_error))
            return S_OK;
    }
    if (IPin* writer = m_output->GetConnected())
        writer->EndOfStream();
    return S_OK;
}

// The mux lock is held. complete: every stream ended (else the run was stopped).
void AviMux::finish(bool complete)
{
    m_finished = true;
    HRESULT hr = m_error;
    if (!complete && m_abandon && SUCCEEDED(hr))
        hr = E_ABORT;
    if (SUCCEEDED(hr))
        hr = beginIfReady(true);
    // Streams that ended early (a source cut short) are no complete file either.
    if (complete && SUCCEEDED(hr) &&
        std::any_of(m_streams.begin(), m_streams.end(),
                    [this](const MuxInputPin* p) { return p->video && p->count < m_required; }))
        hr = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    if (SUCCEEDED(hr))
        hr = m_muxer->end();
    IFileStreamWriter* writer = m_output->writer();
    if (writer) {
        const HRESULT finished = writer->Finish(SUCCEEDED(hr) ? S_OK : hr);
        if (SUCCEEDED(hr))
            hr = finished;
    }
    if (FAILED(hr) && complete)
        failed(hr);
    else if (FAILED(hr) && SUCCEEDED(m_error) && hr != E_ABORT)
        m_error = hr;
    m_held.clear();
}

}  // namespace

HRESULT createAviMux(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<AviMux>(outer, iid, out);
}

}  // namespace ql::media::ff
