#pragma once
// Media types <-> FFmpeg stream parameters: what the splitters announce for a stream, what the
// decoders and the AVI mux make of a type they are offered. Every size inside a format block is
// checked against the block before it is used.
#include <cstdint>

#include "platform/media/ffmpeg/avptr.h"
#include "platform/media/ffmpeg/dib.h"
#include "platform/media/mediatype.h"

namespace ql::media::ff {

// The output type of a demuxed stream: video with FORMAT_VideoInfo (subtype by the bitmap
// header: RGB by bit count, else the FOURCC subtype, unknown FOURCCs included), audio with
// FORMAT_WaveFormatEx (subtype: the FOURCC subtype of the format tag). frameTime is one frame in
// 100 ns (AvgTimePerFrame). Compressed video carries its largest sample as biSizeImage
// (largestSample, from the index; without one a bound of 4 bytes a pixel), as the filters after
// the splitter size their buffers by it. False for other streams or a header that cannot be
// expressed.
bool mediaTypeForStream(const AVCodecParameters* par, int64_t frameTime, CMediaType& out,
                        int64_t largestSample = 0);

// Parameters for a FORMAT_VideoInfo type: codec id and tag from biCompression (raw video for
// BI_RGB and the YUV FOURCCs; AV_CODEC_ID_NONE for a FOURCC libavcodec does not know), size,
// bit count, extradata (the bytes after the bitmap header; for 8-bit RGB the palette goes to
// *palette). bottomUp tells the row order of raw RGB. Allocates par's extradata.
HRESULT codecParamsForVideo(const AM_MEDIA_TYPE& mt, AVCodecParameters* par, bool* bottomUp,
                            DibLayout* layout);
// Parameters for a FORMAT_WaveFormatEx type.
HRESULT codecParamsForAudio(const AM_MEDIA_TYPE& mt, AVCodecParameters* par);

// The DIB layout of an uncompressed video type (palette included), or false.
bool dibLayoutForType(const AM_MEDIA_TYPE& mt, DibLayout& out);

// A FORMAT_VideoInfo type for an uncompressed layout (RGB types bottom-up with a positive
// biHeight, 8-bit with its palette in a VIDEOINFO block). frameTime as above.
bool mediaTypeForDib(const DibLayout& layout, int64_t frameTime, CMediaType& out);

// The subtype of a DIB pixel format (RGB8/555/24/32 or the FOURCC subtype).
GUID subtypeForFormat(AVPixelFormat format);

// The exact frame period for an AvgTimePerFrame: a whole rate, else the NTSC family
// (N x 1000 / 1001), else the simplest fraction, when the value is within one unit of it; the
// value itself over 10^7 only when no such fraction fits in 32 bits.
AVRational framePeriodFromTime(int64_t avgTimePerFrame);

}  // namespace ql::media::ff
