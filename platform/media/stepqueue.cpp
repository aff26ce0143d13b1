#include "platform/media/stepqueue.h"

namespace ql::media {

namespace {

// Pictures queued ahead of a step: what fits in this many bytes, at most kReadAheadMost. None of
// pictures larger than that: a seek would fault in one more of them for each.
constexpr uint64_t kReadAheadBytes = 16 << 20;
constexpr LONG kReadAheadMost = 16;

} // namespace

LONG readAheadPictures(uint64_t bytes)
{
    if (bytes == 0)
        return 0;
    return LONG(std::min<uint64_t>(kReadAheadBytes / bytes, kReadAheadMost));
}

LONG readAheadBuffers(const CMediaType& type)
{
    // A picture's size from its header: sources do not all set the sample size.
    uint64_t bytes = type.lSampleSize;
    if (const VIDEOINFOHEADER* v = videoInfo(type)) {
        const BITMAPINFOHEADER& h = v->bmiHeader;
        const uint64_t rows = uint64_t(h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight));
        const uint64_t rowBytes = (uint64_t(h.biWidth > 0 ? h.biWidth : 0) * h.biBitCount + 31) / 32 * 4;
        bytes = std::max<uint64_t>({bytes, h.biSizeImage, rows * rowBytes});
    }
    return kBuffersBesidesQueue + readAheadPictures(bytes);
}

} // namespace ql::media
