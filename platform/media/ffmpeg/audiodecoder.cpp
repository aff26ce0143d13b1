// The audio decoder: compressed audio that libavcodec decodes (any format tag but PCM and IEEE
// float, which need no decoder) into 16-bit interleaved PCM at the stream's rate and channel
// count, through libswresample. Output samples are timed from the input sample that started
// them and advance by their length.
#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/media/ffmpeg/codec.h"
#include "platform/media/ffmpeg/ffmpeg_filters.h"
#include "platform/media/ffmpeg/formats.h"
#include "platform/media/transform.h"

namespace ql::media::ff {

namespace {

// Owns one AVCodecParameters for a scope. The pointer is null when allocation failed, and each
// user checks for that before use.
struct Params {
    AVCodecParameters* p = avcodec_parameters_alloc();
    ~Params() { avcodec_parameters_free(&p); }
};

class AudioDecoderFilter final : public CTransformFilter {
public:
    AudioDecoderFilter() : CTransformFilter(u"Audio Decoder", nullptr, CLSID_FFAudioDecoder) {}

    HRESULT CheckInputType(const CMediaType* in) override
    {
        const WAVEFORMATEX* wf = waveFormat(*in);
        if (!wf || wf->wFormatTag == 1 || wf->wFormatTag == 3)
            return VFW_E_TYPE_NOT_ACCEPTED;
        Params par;
        if (!par.p)
            return E_OUTOFMEMORY;
        // A type is accepted only when its wave format converts to codec parameters and libavcodec
        // has a decoder for the resulting codec id.
        if (FAILED(codecParamsForAudio(*in, par.p)) || !avcodec_find_decoder(par.p->codec_id))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        const WAVEFORMATEX* a = waveFormat(*in);
        const WAVEFORMATEX* b = waveFormat(*out);
        // The output must be 16-bit PCM with the input's channel count and rate. For 44100 Hz
        // stereo in, only 44100 Hz two-channel 16-bit PCM is accepted out.
        if (!a || !b || b->wFormatTag != 1 || b->wBitsPerSample != 16 ||
            b->nChannels != a->nChannels || b->nSamplesPerSec != a->nSamplesPerSec)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        // The single offered output type is derived from the connected input. With 48000 Hz and 6
        // channels, nBlockAlign is 12 and nAvgBytesPerSec is 576000.
        const WAVEFORMATEX* in = waveFormat(m_pInput->CurrentMediaType());
        if (!in)
            return VFW_E_NOT_CONNECTED;
        WAVEFORMATEX wf{};
        wf.wFormatTag = 1;
        wf.nChannels = in->nChannels;
        wf.nSamplesPerSec = in->nSamplesPerSec;
        wf.wBitsPerSample = 16;
        wf.nBlockAlign = static_cast<WORD>(in->nChannels * 2);
        wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
        *type = CMediaType();
        type->SetType(&MEDIATYPE_Audio);
        type->SetSubtype(&MEDIASUBTYPE_PCM);
        type->SetFormatType(&FORMAT_WaveFormatEx);
        type->SetSampleSize(wf.nBlockAlign);
        return type->SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof wf) ? S_OK
                                                                               : E_OUTOFMEMORY;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        const WAVEFORMATEX* wf = waveFormat(m_pOutput->CurrentMediaType());
        if (!wf)
            return E_FAIL;
        // Each buffer holds a quarter second of audio, and at least 16384 bytes. At 44100 Hz
        // stereo that is 176400 / 4 = 44100 bytes, in four buffers aligned to the 4-byte block.
        const LONG size = std::max<LONG>(static_cast<LONG>(wf->nAvgBytesPerSec / 4), 16384);
        return requestBuffers(allocator, request, 4, size, wf->nBlockAlign);
    }

    HRESULT StartStreaming() override
    {
        Params par;
        if (!par.p)
            return E_OUTOFMEMORY;
        HRESULT hr = codecParamsForAudio(m_pInput->CurrentMediaType(), par.p);
        if (SUCCEEDED(hr))
            hr = Decoder::open(par.p, m_decoder);
        if (FAILED(hr))
            return hr;
        const WAVEFORMATEX* out = waveFormat(m_pOutput->CurrentMediaType());
        // Channels and rate come from the output type, which CheckTransform tied to the input's.
        m_channels = out->nChannels;
        m_rate = static_cast<int>(out->nSamplesPerSec);
        m_frame = makeFrame();
        // The resampler is rebuilt from the first decoded frame, because the frame's layout,
        // format and rate are known only then. The output time is set again from the next stamped
        // input sample.
        m_swr.reset();
        m_haveTime = false;
        return m_frame ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT StopStreaming() override
    {
        m_decoder.reset();
        m_swr.reset();
        m_frame.reset();
        return S_OK;
    }

    // Transform is not used: Receive is overridden instead, because one input sample can yield any
    // number of output samples, including none.
    HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }

    HRESULT Receive(IMediaSample* sample) override
    {
        if (!m_decoder)
            return VFW_E_WRONG_STATE;
        REFERENCE_TIME start = 0, stop = 0;
        // The output time is taken from an input stamp only for the first stamped sample or after
        // a discontinuity. Otherwise it keeps running from the lengths already delivered, so
        // jitter in the input stamps does not move it.
        if (SUCCEEDED(sample->GetTime(&start, &stop)) && (!m_haveTime || sample->IsDiscontinuity() == S_OK)) {
            m_nextTime = start;
            m_haveTime = true;
        }
        if (sample->IsDiscontinuity() == S_OK)
            m_discontinuity = true;
        BYTE* data = nullptr;
        HRESULT hr = sample->GetPointer(&data);
        if (SUCCEEDED(hr))
            hr = m_decoder->send(data, sample->GetActualDataLength(), start, true);
        if (SUCCEEDED(hr))
            hr = deliverDecoded();
        // Errors from decoding are reported to the graph as EC_ERRORABORT. An error that Deliver
        // returned is only passed back. The saved value is then cleared for the next sample.
        if (FAILED(hr) && hr != m_downstream)
            NotifyEvent(EC_ERRORABORT, hr, 0);
        m_downstream = S_OK;
        return hr;
    }

    HRESULT EndOfStream() override
    {
        // At end of stream, the decoder is drained and the remaining frames are delivered before
        // the end is passed on; a failure while delivering them does not hold the end back.
        if (m_decoder && SUCCEEDED(m_decoder->drain()))
            deliverDecoded();
        return CTransformFilter::EndOfStream();
    }

    HRESULT EndFlush() override
    {
        {
            // The receive lock keeps the flush from running while Receive is using the decoder.
            // After the flush, the next stamped sample sets the time again.
            CAutoLock lock(&m_csReceive);
            if (m_decoder)
                m_decoder->flush();
            m_haveTime = false;
        }
        return CTransformFilter::EndFlush();
    }

private:
    HRESULT convert()
    {
        // The context is built from the first frame after StartStreaming. Later frames go through
        // the same context, whose input layout, format and rate stay those of that first frame.
        if (!m_swr) {
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, m_channels);
            SwrContext* swr = nullptr;
            const int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, m_rate,
                                              &m_frame->ch_layout,
                                              static_cast<AVSampleFormat>(m_frame->format),
                                              m_frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&outLayout);
            if (r < 0 || swr_init(swr) < 0) {
                swr_free(&swr);
                return VFW_E_UNSUPPORTED_STREAM;
            }
            m_swr.reset(swr);
        }
        // This is an upper bound on the output sample frames for this input. The bytes are that
        // count times the channels times 2, interleaved into one plane.
        const int capacity = swr_get_out_samples(m_swr.get(), m_frame->nb_samples);
        if (capacity < 0)
            return E_FAIL;
        m_pcm.resize(static_cast<size_t>(capacity) * m_channels * 2);
        uint8_t* out[1] = {m_pcm.data()};
        const int n = swr_convert(m_swr.get(), out, capacity,
                                  const_cast<const uint8_t**>(m_frame->extended_data),
                                  m_frame->nb_samples);
        if (n < 0)
            return E_FAIL;
        // The buffer is trimmed to the sample frames swr_convert actually produced, which can be
        // fewer than the capacity.
        m_pcm.resize(static_cast<size_t>(n) * m_channels * 2);
        return S_OK;
    }

    HRESULT deliverDecoded()
    {
        for (;;) {
            HRESULT hr = m_decoder->receive(m_frame.get());
            if (hr == S_FALSE)
                return S_OK;
            if (FAILED(hr))
                return hr;
            hr = convert();
            // The frame is unreferenced before the result is checked, so the next receive always
            // starts with an empty frame.
            av_frame_unref(m_frame.get());
            if (FAILED(hr))
                return hr;
            const int block = m_channels * 2;
            for (size_t done = 0; done < m_pcm.size();) {
                IMediaSample* raw = nullptr;
                hr = m_pOutput->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
                if (FAILED(hr))
                    return hr;
                ComPtr<IMediaSample> out = ComPtr<IMediaSample>::adopt(raw);
                BYTE* buffer = nullptr;
                out->GetPointer(&buffer);
                // The room is rounded down to whole blocks so that no sample frame is split across
                // buffers. A 16385-byte buffer with 4-byte stereo blocks takes 16384 bytes, and a
                // buffer smaller than one block ends delivery with VFW_E_BUFFER_OVERFLOW.
                const size_t room = static_cast<size_t>(out->GetSize()) / block * block;
                const size_t n = std::min(room, m_pcm.size() - done);
                if (n == 0)
                    return VFW_E_BUFFER_OVERFLOW;
                std::copy_n(m_pcm.data() + done, n, buffer);
                out->SetActualDataLength(static_cast<LONG>(n));
                REFERENCE_TIME a = m_nextTime;
                // The end time is the start plus the sample frames times UNITS over the rate. At
                // 44100 Hz stereo, n = 17640 bytes is 4410 frames, which gives 4410 × UNITS /
                // 44100, one tenth of UNITS.
                REFERENCE_TIME b = a + static_cast<REFERENCE_TIME>(n / block) * UNITS / m_rate;
                out->SetTime(&a, &b);
                out->SetSyncPoint(TRUE);
                // Only the first output sample after a discontinuous input is flagged.
                out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
                m_discontinuity = false;
                m_nextTime = b;
                hr = m_pOutput->Deliver(out.get());
                // S_FALSE from Deliver also stops delivery and is returned. Only a failure is
                // saved in m_downstream, which lets Receive skip the abort event for it.
                if (hr != S_OK) {
                    if (FAILED(hr))
                        m_downstream = hr;
                    return hr;
                }
                done += n;
            }
        }
    }

    std::unique_ptr<Decoder> m_decoder;
    SwrPtr m_swr;
    FramePtr m_frame;
    std::vector<uint8_t> m_pcm;
    int m_channels = 0;
    int m_rate = 0;
    REFERENCE_TIME m_nextTime = 0;
    bool m_haveTime = false;
    // It starts true, so the first output sample this filter ever delivers is flagged as a
    // discontinuity.
    bool m_discontinuity = true;
    HRESULT m_downstream = S_OK;
};

}  // namespace

HRESULT createAudioDecoder(IUnknown* outer, REFIID iid, void** out)
{
    return createFilter<AudioDecoderFilter>(outer, iid, out);
}

}  // namespace ql::media::ff
