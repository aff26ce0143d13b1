/*
 * Converts between media type blocks and libavcodec stream parameters, in both directions.
 * mediaTypeForStream and mediaTypeForDib build a VIDEOINFOHEADER or WAVEFORMATEX block from a
 * stream or a DIB layout. codecParamsForVideo, codecParamsForAudio and dibLayoutForType read such
 * a block back; codecParamsForVideo tries the uncompressed layout before the FOURCC lookup.
 * framePeriodFromTime turns a 100 ns frame duration into an exact rational period, using a
 * continued-fraction search as its last resort. The helpers in the anonymous namespace hold no
 * state; the public functions share only the constants.
 */
#include "platform/media/ffmpeg/formats.h"

#include <cstring>
#include <vector>

#include "platform/text/ascii.h"

namespace ql::media::ff {

namespace {

// Largest width or height accepted; mediaTypeForStream and codecParamsForVideo reject anything
// beyond it.
constexpr int kMaxSide = 32768;
// Upper bound on video extradata, 1 MiB, checked both when a type is built and when one is read
// back.
constexpr int kMaxExtradata = 1 << 20;
// Nine bytes including the terminating NUL; the marker is matched and stripped at that size at the
// end of raw video extradata.
constexpr char kBottomUp[9] = "BottomUp";
constexpr size_t kVihSize = sizeof(VIDEOINFOHEADER);

// Upper-cases each of the four bytes of a FOURCC on its own, byte 0 being the lowest, so that a
// lower-case tag can match the table on a second try.
uint32_t upper4(uint32_t tag)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = asciiUpper(static_cast<char>((tag >> (8 * i)) & 0xFF));
        out |= uint32_t(uint8_t(c)) << (8 * i);
    }
    return out;
}

// Looks the tag up in libavformat's RIFF video table as given, then once more upper-cased;
// AV_CODEC_ID_NONE when neither matches. The table list ends in nullptr, as av_codec_get_id
// expects.
AVCodecID videoCodecForTag(uint32_t tag)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tables, tag);
    if (id == AV_CODEC_ID_NONE)
        id = av_codec_get_id(tables, upper4(tag));
    return id;
}

// Saturates to the DWORD range: negative values become 0, values above the 32-bit range become
// UINT32_MAX. For example, an unset bit_rate of -1 gives 0.
DWORD clamp32(int64_t v)
{
    return v < 0 ? 0 : (v > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(v));
}

// Replaces par's extradata. The old buffer is freed first, so an allocation failure leaves par
// with no extradata and size 0. The buffer is zero-padded by AV_INPUT_BUFFER_PADDING_SIZE, as
// libavcodec requires. Size 0 leaves extradata null, which is how the raw video path clears it.
bool setExtradata(AVCodecParameters* par, const uint8_t* data, size_t size)
{
    av_freep(&par->extradata);
    par->extradata_size = 0;
    if (size == 0)
        return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    std::memcpy(par->extradata, data, size);
    par->extradata_size = static_cast<int>(size);
    return true;
}

// Fills the type's block with a VIDEOINFOHEADER and `extra` bytes after it.
bool setVideoFormat(CMediaType& out, const VIDEOINFOHEADER& vih, const uint8_t* extra,
                    size_t extraSize)
{
    // One allocation holds the header directly followed by the trailing bytes (palette or codec
    // data); the format type is set only after the copy.
    BYTE* block = out.AllocFormatBuffer(static_cast<ULONG>(kVihSize + extraSize));
    if (!block)
        return false;
    std::memcpy(block, &vih, kVihSize);
    if (extraSize)
        std::memcpy(block + kVihSize, extra, extraSize);
    out.SetFormatType(&FORMAT_VideoInfo);
    return true;
}

// The fraction with the smallest denominator strictly between an / ad and bn / bd (0 <= a < b,
// positive denominators), by continued fractions; false when its terms leave 32 bits.
bool simplestBetween(int64_t an, int64_t ad, int64_t bn, int64_t bd, AVRational* out)
{
    // Convergents h / k of the terms taken so far.
    int64_t h0 = 0, k0 = 1, h1 = 1, k1 = 0;
    // Closes the expansion with a last term: h/k is term times the latest convergent plus the one
    // before it. The arithmetic is 128-bit so that the INT32_MAX check cannot overflow; a result
    // outside (0, INT32_MAX] fails the search.
    const auto finish = [&](int64_t term) {
        const __int128 h = __int128(term) * h1 + h0, k = __int128(term) * k1 + k0;
        if (h <= 0 || k <= 0 || h > INT32_MAX || k > INT32_MAX)
            return false;
        *out = AVRational{static_cast<int>(h), static_cast<int>(k)};
        return true;
    };
    // Each round takes the common whole part of both bounds as the next term and moves on to the
    // reciprocals of the remainders. For (1/4, 1/2), round one gives term 0 and the interval (2,
    // 4); round two finds 3 strictly inside, so finish(3) yields 1/3. Sixty-four rounds bound the
    // loop.
    for (int depth = 0; depth < 64; ++depth) {
        const int64_t whole = an / ad;
        // A whole number lies strictly inside: it is the simplest.
        if (__int128(whole + 1) * bd < bn)
            return finish(whole + 1);
        const __int128 h = __int128(whole) * h1 + h0, k = __int128(whole) * k1 + k0;
        if (h > INT32_MAX || k > INT32_MAX)
            return false;
        h0 = h1;
        k0 = k1;
        h1 = static_cast<int64_t>(h);
        k1 = static_cast<int64_t>(k);
        const int64_t restA = an - whole * ad, restB = bn - whole * bd;
        // Reached only when b does not exceed the whole part of a, which lies outside the a < b
        // precondition.
        if (restB <= 0)
            return false;
        if (restA == 0)  // (whole, b): the next term is the first above 1 / (b - whole)
            return finish(bd / restB + 1);
        // Both rests lie in (0, 1]; their reciprocals swap ends.
        const int64_t oldAd = ad;
        // The new lower bound is bd/restB and the new upper bound is ad/restA; ad is saved first
        // because it is overwritten.
        an = bd;
        ad = restB;
        bn = oldAd;
        bd = restA;
    }
    return false;
}

}  // namespace

// Packed RGB formats map to the four RGB subtypes. Any other format goes through its DIB
// compression code; one whose code is BI_RGB gets GUID_NULL, which mediaTypeForDib treats as
// failure.
GUID subtypeForFormat(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_BGRA: return MEDIASUBTYPE_RGB32;
    case AV_PIX_FMT_BGR24: return MEDIASUBTYPE_RGB24;
    case AV_PIX_FMT_RGB555LE: return MEDIASUBTYPE_RGB555;
    case AV_PIX_FMT_PAL8: return MEDIASUBTYPE_RGB8;
    default: break;
    }
    const DWORD fourcc = dibCompression(format);
    return fourcc == BI_RGB ? GUID_NULL : fourccSubtype(fourcc);
}

AVRational framePeriodFromTime(int64_t t)
{
    // A zero or negative duration gives 0/1, an unknown period.
    if (t <= 0)
        return AVRational{0, 1};
    // Whole rates first: above 1000 per second a 1001-based rate (1002000/1001) fits the same
    // period as the whole one (1001) and high-speed cameras record at whole rates.
    const int64_t fps = (UNITS + t / 2) / t;
    if (fps > 0) {
        const int64_t diff = t * fps - UNITS;
        if (diff > -fps && diff < fps)
            return AVRational{1, static_cast<int>(fps)};
    }
    // 1001-based rates (24000/1001, 30000/1001, 60000/1001 ...) whether truncated or rounded.
    const int64_t ntsc = (UNITS * 1001 / t + 500) / 1000 * 1000;
    if (ntsc > 0 && ntsc <= INT32_MAX) {
        const int64_t diff = t * ntsc - UNITS * 1001;
        if (diff > -ntsc && diff < ntsc)
            return AVRational{1001, static_cast<int>(ntsc)};
    }
    // Other rates (3001/3 ...) come as a period rounded to 100 ns: the simplest fraction that
    // rounds to it is the rate a camera or a program set.
    AVRational r;
    // The bounds are t - 1 and t + 1 over UNITS, so the fraction found lies within one 100 ns unit
    // of t, like the two tests above.
    if (simplestBetween(t - 1, UNITS, t + 1, UNITS, &r))
        return r;
    // Fallback: t / UNITS reduced, with both terms kept within INT32_MAX; av_reduce approximates
    // when the exact fraction does not fit.
    av_reduce(&r.num, &r.den, t, UNITS, INT32_MAX);
    return r;
}

bool mediaTypeForDib(const DibLayout& l, int64_t frameTime, CMediaType& out)
{
    // A format without a subtype, or an empty image, cannot be described.
    const GUID subtype = subtypeForFormat(l.format);
    if (subtype == GUID_NULL || l.imageSize == 0)
        return false;
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = frameTime > 0 ? frameTime : 0;
    // Bit rate of the uncompressed stream: image bytes × 8 × frames per second. For 640x480 RGB32
    // at t = 400000: 1228800 × 8 × 10^7 / 400000 = 245760000. It stays 0 without a frame time.
    if (frameTime > 0)
        vih.dwBitRate = clamp32(int64_t(l.imageSize) * 8 * UNITS / frameTime);
    BITMAPINFOHEADER& h = vih.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = l.width;
    const bool rgb = subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_RGB24 ||
                     subtype == MEDIASUBTYPE_RGB555 || subtype == MEDIASUBTYPE_RGB8;
    // RGB subtypes signal top-down rows with a negative biHeight; FOURCC layouts always keep a
    // positive height.
    h.biHeight = rgb && !l.bottomUp ? -l.height : l.height;
    h.biPlanes = 1;
    h.biBitCount = dibBitCount(l.format);
    h.biCompression = dibCompression(l.format);
    h.biSizeImage = static_cast<DWORD>(l.imageSize);

    // The type is rebuilt from scratch, so no field of a previous value of out survives.
    out = CMediaType();
    out.SetType(&MEDIATYPE_Video);
    out.SetSubtype(&subtype);
    out.SetSampleSize(static_cast<ULONG>(l.imageSize));
    out.SetTemporalCompression(FALSE);
    // 8-bit types carry all 256 entries after the header. Each palette word gives blue from its
    // low byte, then green, then red, with the reserved byte zeroed.
    if (l.format == AV_PIX_FMT_PAL8) {
        h.biClrUsed = 256;
        RGBQUAD colours[256];
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = l.palette[i];
            colours[i] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8),
                                 static_cast<BYTE>(c >> 16), 0};
        }
        return setVideoFormat(out, vih, reinterpret_cast<const uint8_t*>(colours),
                              sizeof colours);
    }
    return setVideoFormat(out, vih, nullptr, 0);
}

bool mediaTypeForStream(const AVCodecParameters* par, int64_t frameTime, CMediaType& out,
                        int64_t largestSample)
{
    out = CMediaType();
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Dimensions and extradata size are bounded before any arithmetic; a negative
        // extradata_size is refused before it is cast to size_t.
        if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide ||
            par->height > kMaxSide || par->extradata_size < 0 ||
            par->extradata_size > kMaxExtradata)
            return false;
        const uint8_t* extra = par->extradata;
        size_t extraSize = static_cast<size_t>(par->extradata_size);
        bool bottomUp = false;
        // A trailing NUL-terminated BottomUp marker in the extradata records stored row order; it
        // is left out of the bytes that go into the type.
        if (extraSize >= sizeof kBottomUp &&
            std::memcmp(extra + extraSize - sizeof kBottomUp, kBottomUp, sizeof kBottomUp) == 0) {
            bottomUp = true;
            extraSize -= sizeof kBottomUp;
        }
        uint32_t tag = par->codec_tag;
        // A zero tag means BI_RGB only for raw video. For other codecs the RIFF table supplies a
        // FOURCC, and a codec that the table does not list cannot be announced.
        if (tag == 0 && par->codec_id != AV_CODEC_ID_RAWVIDEO) {
            const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
            tag = av_codec_get_tag(tables, par->codec_id);
            if (tag == 0)
                return false;
        }
        VIDEOINFOHEADER vih{};
        vih.AvgTimePerFrame = frameTime > 0 ? frameTime : 0;
        vih.dwBitRate = clamp32(par->bit_rate);
        BITMAPINFOHEADER& h = vih.bmiHeader;
        // biSize counts the codec data that follows the header, and codecParamsForVideo reads that
        // data back through it. For BI_RGB (tag 0) biSize covers the header alone; the 8-bit
        // palette is declared through biClrUsed instead.
        h.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + (tag ? extraSize : 0));
        h.biWidth = par->width;
        h.biPlanes = 1;
        h.biCompression = tag;
        out.SetType(&MEDIATYPE_Video);
        if (tag == BI_RGB) {
            // Raw RGB: the orientation the file declared, the palette after the header.
            h.biBitCount = static_cast<WORD>(par->bits_per_coded_sample);
            // Without the marker, raw RGB is announced top-down with a negative height.
            h.biHeight = bottomUp ? par->height : -par->height;
            if (h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 &&
                h.biBitCount != 32)
                return false;
            // GetBitmapSize derives the frame size from width, height and bit count; 0 means the
            // frame cannot be represented.
            h.biSizeImage = GetBitmapSize(&h);
            if (h.biSizeImage == 0)
                return false;
            const GUID subtype = GetBitmapSubtype(&h);
            out.SetSubtype(&subtype);
            out.SetSampleSize(h.biSizeImage);
            out.SetTemporalCompression(FALSE);
            if (h.biBitCount == 8) {
                RGBQUAD colours[256] = {};
                // At most 256 four-byte entries are taken. For example, 1024 bytes of extradata
                // give a full table, while 40 bytes give 10 entries and the rest stay black.
                const size_t n = extraSize / 4 > 256 ? 256 : extraSize / 4;
                // Without a table (gray video) there may be no extra data at all.
                if (n != 0) {
                    std::memcpy(colours, extra, n * 4);
                } else {
                    for (int i = 0; i < 256; ++i)
                        colours[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
                }
                h.biClrUsed = 256;
                return setVideoFormat(out, vih, reinterpret_cast<const uint8_t*>(colours),
                                      sizeof colours);
            }
            return setVideoFormat(out, vih, nullptr, 0);
        }
        // Non-RGB tags keep a positive height; a missing bit count defaults to 24.
        h.biHeight = par->height;
        h.biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0
                                             ? par->bits_per_coded_sample
                                             : 24);
        DibLayout layout;
        BITMAPINFOHEADER probe = h;
        // Raw video with a FOURCC gets its bit count and a fixed sample size from its layout; the
        // probe works on a copy of the header.
        if (par->codec_id == AV_CODEC_ID_RAWVIDEO && dibLayoutFromHeader(probe, nullptr, 0, layout)) {
            h.biBitCount = dibBitCount(layout.format);
            h.biSizeImage = static_cast<DWORD>(layout.imageSize);
            out.SetSampleSize(h.biSizeImage);
        } else {
            // Compressed video: biSizeImage bounds the largest sample. DV frames have fixed sizes,
            // 144000 bytes at 576 lines and 120000 otherwise. Other codecs take largestSample, or
            // else 4 bytes a pixel; for example, 1920x1080 gives 8294400.
            if (par->codec_id == AV_CODEC_ID_DVVIDEO)
                h.biSizeImage = par->height == 576 ? 144000 : 120000;
            else
                h.biSizeImage = clamp32(largestSample > 0 ? largestSample
                                                          : int64_t(par->width) * par->height * 4);
            out.SetVariableSize();
            const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
            // Temporal compression is assumed unless libavcodec knows the codec and marks it
            // intra-only.
            out.SetTemporalCompression(!desc || !(desc->props & AV_CODEC_PROP_INTRA_ONLY));
        }
        const GUID subtype = fourccSubtype(tag);
        out.SetSubtype(&subtype);
        return setVideoFormat(out, vih, extra, extraSize);
    }

    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Channel count, rate and extradata length are bounded; the extradata bound keeps the
        // length within cbSize's 16 bits.
        const int channels = par->ch_layout.nb_channels;
        if (channels <= 0 || channels > 64 || par->sample_rate <= 0 ||
            par->extradata_size < 0 || par->extradata_size > 0xFFFF - 22)
            return false;
        uint32_t tag = par->codec_tag;
        int bits = par->bits_per_coded_sample;
        const int pcmBits = av_get_bits_per_sample(par->codec_id);
        // PCM is recognised by three tests together: a fixed bits-per-sample, a lossless
        // descriptor and libavcodec's pcm_ name prefix. Codecs with fixed sample sizes that are
        // not PCM therefore keep their own tag.
        const bool pcm = pcmBits > 0 && avcodec_descriptor_get(par->codec_id) &&
                         (avcodec_descriptor_get(par->codec_id)->props & AV_CODEC_PROP_LOSSLESS) &&
                         std::strncmp(avcodec_get_name(par->codec_id), "pcm_", 4) == 0;
        size_t extraSize = static_cast<size_t>(par->extradata_size);
        if (pcm) {
            // Plain PCM / float records, also for the extensible form of the same data.
            const bool isFloat = par->codec_id == AV_CODEC_ID_PCM_F32LE ||
                                 par->codec_id == AV_CODEC_ID_PCM_F64LE;
            // Format tag 3 is IEEE float and 1 is integer PCM. PCM records carry no extradata, so
            // cbSize becomes 0.
            tag = isFloat ? 3 : 1;
            bits = pcmBits;
            extraSize = 0;
        } else if (tag == 0) {
            const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
            tag = av_codec_get_tag(tables, par->codec_id);
            if (tag == 0)
                return false;
        }
        // wFormatTag is 16 bits, so a larger tag cannot be expressed.
        if (tag > 0xFFFF)
            return false;
        std::vector<uint8_t> block(sizeof(WAVEFORMATEX) + extraSize);
        WAVEFORMATEX wf{};
        wf.wFormatTag = static_cast<WORD>(tag);
        wf.nChannels = static_cast<WORD>(channels);
        wf.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
        wf.wBitsPerSample = static_cast<WORD>(bits > 0 ? bits : 0);
        // A declared block_align wins. Otherwise PCM computes channels × bits / 8 (2 channels of
        // 16 bits give 4), and other codecs use 1.
        wf.nBlockAlign = static_cast<WORD>(
            par->block_align > 0 ? par->block_align : (pcm ? channels * bits / 8 : 1));
        // For PCM the byte rate follows exactly from rate and block size, e.g. 48000 × 4 = 192000;
        // otherwise it is the bit rate over 8, clamped to 32 bits.
        wf.nAvgBytesPerSec = pcm ? wf.nSamplesPerSec * wf.nBlockAlign
                                 : clamp32(par->bit_rate / 8);
        wf.cbSize = static_cast<WORD>(extraSize);
        std::memcpy(block.data(), &wf, sizeof wf);
        if (extraSize)
            std::memcpy(block.data() + sizeof wf, par->extradata, extraSize);
        out.SetType(&MEDIATYPE_Audio);
        const GUID subtype = fourccSubtype(tag);
        out.SetSubtype(&subtype);
        // PCM samples are fixed at one block; compressed audio is variable-sized.
        if (pcm)
            out.SetSampleSize(wf.nBlockAlign);
        else
            out.SetVariableSize();
        out.SetFormatType(&FORMAT_WaveFormatEx);
        return out.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    }
    return false;
}

bool dibLayoutForType(const AM_MEDIA_TYPE& mt, DibLayout& out)
{
    const VIDEOINFOHEADER* vih = videoInfo(mt);
    if (!sameGuid(mt.majortype, MEDIATYPE_Video) || !vih)
        return false;
    const size_t extra = mt.cbFormat - kVihSize;
    const auto* colours = reinterpret_cast<const RGBQUAD*>(mt.pbFormat + kVihSize);
    // Bytes after the header are read as RGBQUAD entries. At 8 bits or fewer, a smaller nonzero
    // biClrUsed limits the table; for example, 1024 bytes with biClrUsed 16 give 16 entries.
    int entries = static_cast<int>(extra / sizeof(RGBQUAD));
    if (vih->bmiHeader.biBitCount <= 8 && vih->bmiHeader.biClrUsed > 0 &&
        vih->bmiHeader.biClrUsed < static_cast<DWORD>(entries))
        entries = static_cast<int>(vih->bmiHeader.biClrUsed);
    // An empty table is passed as null with zero entries.
    return dibLayoutFromHeader(vih->bmiHeader, entries > 0 ? colours : nullptr, entries, out);
}

HRESULT codecParamsForVideo(const AM_MEDIA_TYPE& mt, AVCodecParameters* par, bool* bottomUp,
                            DibLayout* layout)
{
    const VIDEOINFOHEADER* vih = videoInfo(mt);
    if (!sameGuid(mt.majortype, MEDIATYPE_Video) || !vih)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& h = vih->bmiHeader;
    // Width must be positive. Height may be negative (top-down) but not zero, and both stay within
    // kMaxSide.
    if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight < -kMaxSide ||
        h.biHeight > kMaxSide)
        return VFW_E_TYPE_NOT_ACCEPTED;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->width = h.biWidth;
    par->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    par->bits_per_coded_sample = h.biBitCount;
    par->bit_rate = vih->dwBitRate;
    // Cleared first, so that paths which do not decide row order report false.
    if (bottomUp)
        *bottomUp = false;
    DibLayout local;
    // The layout goes to the caller's object when one is given, else to a local one.
    DibLayout& l = layout ? *layout : local;
    // Any header that dibLayoutFromHeader understands becomes raw video with the layout's pixel
    // format, keeping biCompression as the tag. Extradata is cleared, since the palette travels in
    // the layout.
    if (dibLayoutForType(mt, l)) {
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = h.biCompression;
        par->format = l.format;
        if (bottomUp)
            *bottomUp = l.bottomUp;
        return setExtradata(par, nullptr, 0) ? S_OK : E_OUTOFMEMORY;
    }
    // 1-bit bitmaps need the two colour-table entries after the header; those 8 bytes become the
    // extradata. A positive biHeight means bottom-up rows.
    if (h.biCompression == BI_RGB && h.biBitCount == 1) {
        // Two-colour bitmaps (MV sets hold them) are copied as stored, their colours as the
        // writer's colour table.
        const size_t available = mt.cbFormat - kVihSize;
        if (available < 2 * sizeof(RGBQUAD))
            return VFW_E_TYPE_NOT_ACCEPTED;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;
        par->format = AV_PIX_FMT_MONOWHITE;
        if (bottomUp)
            *bottomUp = h.biHeight > 0;
        return setExtradata(par, mt.pbFormat + kVihSize, 2 * sizeof(RGBQUAD)) ? S_OK : E_OUTOFMEMORY;
    }
    // Other uncompressed forms that the layout did not accept are refused rather than looked up as
    // FOURCCs.
    if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS)
        return VFW_E_TYPE_NOT_ACCEPTED;
    par->codec_tag = h.biCompression;
    // May be AV_CODEC_ID_NONE for an unknown FOURCC; the tag is kept either way.
    par->codec_id = videoCodecForTag(h.biCompression);
    // Codec data follows the bitmap header inside the block (biSize counts it).
    size_t extra = 0;
    // The extra bytes are those that biSize claims beyond the bitmap header. They are capped by
    // what the block actually holds, then refused above kMaxExtradata.
    if (h.biSize > sizeof(BITMAPINFOHEADER))
        extra = h.biSize - sizeof(BITMAPINFOHEADER);
    const size_t available = mt.cbFormat - kVihSize;
    if (extra > available)
        extra = available;
    if (extra > static_cast<size_t>(kMaxExtradata))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return setExtradata(par, mt.pbFormat + kVihSize, extra) ? S_OK : E_OUTOFMEMORY;
}

HRESULT codecParamsForAudio(const AM_MEDIA_TYPE& mt, AVCodecParameters* par)
{
    const WAVEFORMATEX* wf = waveFormat(mt);
    if (!sameGuid(mt.majortype, MEDIATYPE_Audio) || !wf)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Accepted bounds: 1 to 64 channels, rates up to 1000000, and a nonzero block size.
    if (wf->nChannels == 0 || wf->nChannels > 64 || wf->nSamplesPerSec == 0 ||
        wf->nSamplesPerSec > 1'000'000 || wf->nBlockAlign == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_tag = wf->wFormatTag;
    const int bits = wf->wBitsPerSample;
    // Tags 1 and 3 pick a little-endian codec by wBitsPerSample; an unsupported width gives
    // AV_CODEC_ID_NONE and the type is refused. Other tags go through the RIFF audio table.
    switch (wf->wFormatTag) {
    case 1:
        par->codec_id = bits == 8    ? AV_CODEC_ID_PCM_U8
                        : bits == 16 ? AV_CODEC_ID_PCM_S16LE
                        : bits == 24 ? AV_CODEC_ID_PCM_S24LE
                        : bits == 32 ? AV_CODEC_ID_PCM_S32LE
                                     : AV_CODEC_ID_NONE;
        break;
    case 3:
        par->codec_id = bits == 32   ? AV_CODEC_ID_PCM_F32LE
                        : bits == 64 ? AV_CODEC_ID_PCM_F64LE
                                     : AV_CODEC_ID_NONE;
        break;
    default: {
        const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
        par->codec_id = av_codec_get_id(tables, wf->wFormatTag);
        break;
    }
    }
    if (par->codec_id == AV_CODEC_ID_NONE)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The previous layout is released before the default layout for the channel count replaces it.
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, wf->nChannels);
    par->sample_rate = static_cast<int>(wf->nSamplesPerSec);
    par->block_align = wf->nBlockAlign;
    par->bits_per_coded_sample = bits;
    // nAvgBytesPerSec × 8, computed in 64 bits.
    par->bit_rate = int64_t(wf->nAvgBytesPerSec) * 8;
    // cbSize is honoured only up to the bytes actually present after the WAVEFORMATEX.
    size_t extra = wf->cbSize;
    const size_t available = mt.cbFormat - sizeof(WAVEFORMATEX);
    if (extra > available)
        extra = available;
    return setExtradata(par, mt.pbFormat + sizeof(WAVEFORMATEX), extra) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace ql::media::ff
