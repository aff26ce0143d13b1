// The DV splitter ("DV Splitter", CLSID_DVSplitter): interleaved DV frames (MEDIATYPE_Interleaved
// / dvsd, FORMAT_DvInfo) in, the same frames as dvsd video ("DVVidOut0") and their sound as
// 16-bit PCM ("AudOut00") out. The system (525/60 or 625/50) and the sound's rate come from the
// DVINFO block's VAUX and AAUX source packs; each frame's sound is taken out by libavformat's DV
// reader. Times and flags of the input sample go with both outputs; seeking is the source's.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/media/ffmpeg/demuxer.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/queuedpin.h"
#include "platform/media/basefilter.h"

namespace ql::media::ff {

namespace {

#pragma pack(push, 1)
// Only the first 32 bytes of the input format block are read as this layout; dwDVVAuxSrc and
// dwDVAAuxSrc are the fields configure uses.
struct DVINFO {
    DWORD dwDVAAuxSrc;
    DWORD dwDVAAuxCtl;
    DWORD dwDVAAuxSrc1;
    DWORD dwDVAAuxCtl1;
    DWORD dwDVVAuxSrc;
    DWORD dwDVVAuxCtl;
    DWORD dwDVReserved[2];
};
#pragma pack(pop)
// configure copies exactly sizeof(DVINFO) bytes, and CheckMediaType requires at least that many.
static_assert(sizeof(DVINFO) == 32);

// One DV frame as a file for libavformat.
class FrameReader final : public ByteReader {
public:
    // Borrows the sample's bytes without copying, so the reader must not outlive the receive call
    // that made it.
    FrameReader(const uint8_t* data, int32_t size) : m_data(data), m_size(size) {}
    HRESULT readAt(int64_t pos, uint8_t* buffer, int32_t len, int32_t* got) override
    {
        *got = 0;
        // A position at or past the end reads nothing and reports S_FALSE.
        if (pos >= m_size)
            return S_FALSE;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(len, m_size - pos));
        std::memcpy(buffer, m_data + pos, static_cast<size_t>(n));
        *got = n;
        // A short read also gives S_FALSE: from a 144,000-byte frame, pos 143,000 and len 4,096
        // return 1,000 bytes.
        return n == len ? S_OK : S_FALSE;
    }
    int64_t length() override { return m_size; }

private:
    const uint8_t* m_data;
    int32_t m_size;
};

class DvSplitter;

// Accepts interleaved DV and forwards samples, flushes, segments and end of stream to the
// splitter.
class DvInputPin final : public CBaseInputPin {
public:
    DvInputPin(DvSplitter* filter, CCritSec* lock, HRESULT* hr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    DvSplitter* m_splitter;
};

// Queued (queuedpin.h): the picture renderer cueing in Paused must not hold back the sound.
class DvOutputPin final : public QueuedOutputPin {
public:
    DvOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const OLECHAR* name)
        : QueuedOutputPin(name, filter, lock, hr)
    {
    }
    // Set by configure; until then type is invalid, so GetMediaType offers nothing and the pin
    // cannot connect.
    CMediaType type;
    LONG bufferSize = 0;

    // Only the exact type configure built is accepted.
    HRESULT CheckMediaType(const CMediaType* t) override { return *t == type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* t) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0 || !type.IsValid())
            return VFW_S_NO_MORE_ITEMS;
        *t = type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // Buffer size comes from configure, which runs when the input connects, before either
        // output can offer a type.
        return requestBuffers(allocator, request, 4, bufferSize, bufferSize);
    }
    HRESULT deliverCopy(const uint8_t* data, int size, IMediaSample* like)
    {
        // An unconnected output reports success, so the other output still receives its copy.
        if (!IsConnected())
            return S_OK;
        IMediaSample* raw = nullptr;
        HRESULT hr = GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        ComPtr<IMediaSample> out = ComPtr<IMediaSample>::adopt(raw);
        if (size > out->GetSize())
            return VFW_E_BUFFER_OVERFLOW;
        BYTE* buffer = nullptr;
        out->GetPointer(&buffer);
        std::memcpy(buffer, data, static_cast<size_t>(size));
        out->SetActualDataLength(size);
        REFERENCE_TIME a = 0, b = 0;
        // Times and media times are copied only when the input sample carries them.
        if (like->GetTime(&a, &b) == S_OK)
            out->SetTime(&a, &b);
        LONGLONG m0 = 0, m1 = 0;
        if (like->GetMediaTime(&m0, &m1) == S_OK)
            out->SetMediaTime(&m0, &m1);
        // Each output sample is a sync point, while preroll and discontinuity mirror the input
        // sample.
        out->SetSyncPoint(TRUE);
        out->SetPreroll(like->IsPreroll() == S_OK);
        out->SetDiscontinuity(like->IsDiscontinuity() == S_OK);
        return Deliver(out.get());
    }
};

class DvSplitter final : public CBaseFilter {
public:
    DvSplitter() : CBaseFilter(u"DV Splitter", nullptr, &m_lock, CLSID_DVSplitter)
    {
        HRESULT hr = S_OK;
        m_input.reset(new DvInputPin(this, &m_lock, &hr));
        m_video.reset(new DvOutputPin(this, &m_lock, &hr, u"DVVidOut0"));
        m_audio.reset(new DvOutputPin(this, &m_lock, &hr, u"AudOut00"));
    }

    // Pins are numbered in a fixed order: input 0, video 1, audio 2.
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override
    {
        switch (n) {
        case 0: return m_input.get();
        case 1: return m_video.get();
        case 2: return m_audio.get();
        default: return nullptr;
        }
    }

    // The output types from the input's DVINFO.
    HRESULT configure(const CMediaType& in)
    {
        if (in.cbFormat < sizeof(DVINFO) || !in.pbFormat)
            return VFW_E_TYPE_NOT_ACCEPTED;
        DVINFO info;
        std::memcpy(&info, in.pbFormat, sizeof info);
        // VAUX source pack, PC3 bit 5: 1 = 625 lines / 50 fields.
        const bool pal = (info.dwDVVAuxSrc >> 21) & 1;
        // Frame height, frame time in 100 ns units and frame size all follow from the one system
        // bit.
        const int height = pal ? 576 : 480;
        const int64_t frameTime = pal ? 400000 : 333667;
        const int frameBytes = pal ? 144000 : 120000;

        VIDEOINFOHEADER vih{};
        vih.AvgTimePerFrame = frameTime;
        // For 625/50 this is 144,000 * 8 * 10,000,000 / 400,000 = 28,800,000 bits per second.
        vih.dwBitRate = static_cast<DWORD>(int64_t(frameBytes) * 8 * UNITS / frameTime);
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = 720;
        vih.bmiHeader.biHeight = height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = 24;
        vih.bmiHeader.biCompression = MAKEFOURCC('d', 'v', 's', 'd');
        vih.bmiHeader.biSizeImage = static_cast<DWORD>(frameBytes);
        CMediaType video(&MEDIATYPE_Video);
        video.SetSubtype(&MEDIASUBTYPE_dvsd);
        video.SetFormatType(&FORMAT_VideoInfo);
        video.SetSampleSize(static_cast<ULONG>(frameBytes));
        if (!video.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih))
            return E_OUTOFMEMORY;

        // AAUX source pack, PC4 bits 3-5: 0 = 48 kHz, 1 = 44.1 kHz, 2 = 32 kHz.
        static constexpr DWORD kRates[] = {48000, 44100, 32000};
        const DWORD smp = (info.dwDVAAuxSrc >> 27) & 7;
        WAVEFORMATEX wf{};
        wf.wFormatTag = WAVE_FORMAT_PCM;
        wf.nChannels = 2;
        // Codes 3 to 7 are not in the table and fall back to 48 kHz.
        wf.nSamplesPerSec = smp < 3 ? kRates[smp] : 48000;
        wf.wBitsPerSample = 16;
        wf.nBlockAlign = 4;
        wf.nAvgBytesPerSec = wf.nSamplesPerSec * 4;
        CMediaType audio(&MEDIATYPE_Audio);
        audio.SetSubtype(&MEDIASUBTYPE_PCM);
        audio.SetFormatType(&FORMAT_WaveFormatEx);
        audio.SetSampleSize(4);
        if (!audio.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf))
            return E_OUTOFMEMORY;

        // The lock is held only while the new types and sizes are stored on the pins.
        CAutoLock lock(&m_lock);
        m_video->type = video;
        m_video->bufferSize = frameBytes;
        m_audio->type = audio;
        // A frame holds at most 1,944 samples (32 kHz in a 25 fps frame has 1,280; 48 kHz 1,920).
        m_audio->bufferSize = 2048 * 4 * 2;
        return S_OK;
    }

    HRESULT receive(IMediaSample* sample)
    {
        BYTE* data = nullptr;
        HRESULT hr = sample->GetPointer(&data);
        if (FAILED(hr))
            return hr;
        const LONG size = sample->GetActualDataLength();
        // Video gets the whole frame unchanged; audio is sent only after video was delivered and
        // only when its pin is connected.
        hr = m_video->deliverCopy(data, size, sample);
        if (FAILED(hr) || !m_audio->IsConnected())
            return hr;
        FrameReader reader(data, size);
        std::unique_ptr<Demuxer> demux;
        // Each frame opens its own demuxer over that one frame, so no reader state carries over
        // between samples.
        hr = Demuxer::open(reader, "dv", demux);
        if (FAILED(hr))
            return hr;
        PacketPtr pkt = makePacket();
        if (!pkt)
            return E_OUTOFMEMORY;
        // Packets are read until the first one from the first audio stream; a frame whose reading
        // ends without one delivers no sound and still returns S_OK.
        while ((hr = demux->read(pkt.get())) == S_OK) {
            const AVStream* st = demux->stream(pkt->stream_index);
            // The first audio pair of the frame; further pairs (4-channel 32 kHz) are not kept.
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->index == firstAudio(*demux))
                return m_audio->deliverCopy(pkt->data, pkt->size, sample);
        }
        return FAILED(hr) ? hr : S_OK;
    }

    // Takes a pointer to a CBaseOutputPin member and calls it on each connected output.
    void forEachOutput(HRESULT (CBaseOutputPin::*call)())
    {
        if (m_video->IsConnected())
            (m_video.get()->*call)();
        if (m_audio->IsConnected())
            (m_audio.get()->*call)();
    }
    void newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
    {
        if (m_video->IsConnected())
            m_video->DeliverNewSegment(start, stop, rate);
        if (m_audio->IsConnected())
            m_audio->DeliverNewSegment(start, stop, rate);
    }

private:
    // Gives -1 when the frame has no audio stream, so no packet index matches.
    static int firstAudio(const Demuxer& d)
    {
        for (int i = 0; i < d.streamCount(); ++i) {
            if (d.stream(i)->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return i;
        }
        return -1;
    }

    CCritSec m_lock;
    std::unique_ptr<DvInputPin> m_input;
    std::unique_ptr<DvOutputPin> m_video;
    std::unique_ptr<DvOutputPin> m_audio;
};

DvInputPin::DvInputPin(DvSplitter* filter, CCritSec* lock, HRESULT* hr)
    : CBaseInputPin(u"Input", filter, lock, hr), m_splitter(filter)
{
}

HRESULT DvInputPin::CheckMediaType(const CMediaType* type)
{
    return sameGuid(type->majortype, MEDIATYPE_Interleaved) &&
                   sameGuid(type->subtype, MEDIASUBTYPE_dvsd) &&
                   sameGuid(type->formattype, FORMAT_DvInfo) && type->cbFormat >= sizeof(DVINFO)
               ? S_OK
               : S_FALSE;
}

HRESULT DvInputPin::CompleteConnect(IPin* receivePin)
{
    // configure runs before the base class completes the connection, so a bad DVINFO refuses the
    // connection.
    const HRESULT hr = m_splitter->configure(CurrentMediaType());
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT DvInputPin::Receive(IMediaSample* sample)
{
    // The base class checks streaming state; anything other than S_OK is returned without touching
    // the sample.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    const HRESULT result = m_splitter->receive(sample);
    // A failure is also reported to the graph as EC_ERRORABORT.
    if (FAILED(result))
        m_splitter->NotifyEvent(EC_ERRORABORT, result, 0);
    return result;
}

HRESULT DvInputPin::EndOfStream()
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    // The base call marks this pin at end of stream before each connected output passes it on.
    CBaseInputPin::EndOfStream();
    m_splitter->forEachOutput(&CBaseOutputPin::DeliverEndOfStream);
    return S_OK;
}

HRESULT DvInputPin::BeginFlush()
{
    // This pin starts flushing before the outputs do.
    CBaseInputPin::BeginFlush();
    m_splitter->forEachOutput(&CBaseOutputPin::DeliverBeginFlush);
    return S_OK;
}

HRESULT DvInputPin::EndFlush()
{
    // Downstream ends its flush before this pin accepts samples again.
    m_splitter->forEachOutput(&CBaseOutputPin::DeliverEndFlush);
    return CBaseInputPin::EndFlush();
}

HRESULT DvInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The base pin records the segment, and then each connected output passes it on.
    CBasePin::NewSegment(start, stop, rate);
    m_splitter->newSegment(start, stop, rate);
    return S_OK;
}

}  // namespace

// Creates the filter through createFilter, passing outer, iid and out unchanged.
HRESULT createDvSplitter(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<DvSplitter>(outer, iid, out);
}

}  // namespace ql::media::ff
