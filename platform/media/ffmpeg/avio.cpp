/*
 * Adapts the program's ByteReader and ByteWriter to libavformat's AVIOContext, so that libavformat
 * reads and writes through them. The callbacks share one AvioState: they track the position
 * themselves, keep the first HRESULT that failed, and for output track the furthest byte written.
 * The file also passes libavformat's error-level log lines to debug output and maps AVERROR codes
 * to HRESULTs.
 */
#include "platform/media/ffmpeg/avio.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/base/diagnostics.h"

#include "platform/media/ffmpeg/hresults.h"

namespace ql::media::ff {

namespace {

constexpr int kBufferSize = 64 * 1024;

int readPacket(void* opaque, uint8_t* buf, int size)
{
    auto* s = static_cast<AvioState*>(opaque);
    int32_t got = 0;
    const HRESULT hr = s->reader->readAt(s->pos, buf, size, &got);
    if (FAILED(hr)) {
        // Only the first failure is kept, so the caller sees the cause and not a later EIO.
        if (s->error == S_OK)
            s->error = hr;
        return AVERROR(EIO);
    }
    // A count outside 0..size is treated as an I/O error, so pos never moves by a bogus amount.
    if (got < 0 || got > size)
        return AVERROR(EIO);
    s->pos += got;
    // libavformat expects AVERROR_EOF, not 0, when nothing more can be read.
    return got == 0 ? AVERROR_EOF : got;
}

int writePacket(void* opaque, uint8_t* buf, int size)
{
    auto* s = static_cast<AvioState*>(opaque);
    // Once a write has failed, later writes fail without calling the writer, so the first error
    // stays recorded.
    if (FAILED(s->error))
        return AVERROR(EIO);
    const HRESULT hr = s->writer->writeAt(s->pos, buf, size);
    if (FAILED(hr)) {
        s->error = hr;
        return AVERROR(EIO);
    }
    s->pos += size;
    // end only grows: after writing 1000 bytes, seeking to 8 to patch a header and writing 4
    // bytes, end stays 1000.
    if (s->pos > s->end)
        s->end = s->pos;
    return size;
}

int64_t seekRead(void* opaque, int64_t offset, int whence)
{
    auto* s = static_cast<AvioState*>(opaque);
    const int64_t length = s->reader->length();
    int64_t target = 0;
    // AVSEEK_FORCE is a flag and is masked off before the mode is chosen.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        // A negative length means unknown, so size and end-relative seeks are refused.
        return length >= 0 ? length : AVERROR(ENOSYS);
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = s->pos + offset;
        break;
    case SEEK_END:
        if (length < 0)
            return AVERROR(ENOSYS);
        target = length + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    s->pos = target;
    return target;
}

int64_t seekWrite(void* opaque, int64_t offset, int whence)
{
    auto* s = static_cast<AvioState*>(opaque);
    int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        // The output's size is the furthest byte written so far.
        return s->end;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = s->pos + offset;
        break;
    case SEEK_END:
        target = s->end + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0)
        return AVERROR(EINVAL);
    s->pos = target;
    return target;
}

AvioPtr makeContext(AvioState& state, bool write)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        return nullptr;
    // state is the opaque pointer that every callback dereferences, so it must outlive the
    // context.
    AVIOContext* ctx = avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, &state,
                                          write ? nullptr : readPacket,
                                          write ? writePacket : nullptr,
                                          write ? seekWrite : seekRead);
    if (!ctx) {
        av_free(buffer);
        return nullptr;
    }
    return AvioPtr(ctx);
}

void logLine(void* avcl, int level, const char* format, va_list args)
{
    // Larger levels are less severe, so only errors and worse are passed on.
    if (level > AV_LOG_ERROR)
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
    std::string text = "ffmpeg: ";
    text += line;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    outputDebugString(text);
}

}  // namespace

void installLogging()
{
    static std::once_flag once;
    // call_once installs the callback once, even with calls from several threads.
    std::call_once(once, [] { av_log_set_callback(logLine); });
}

AvioPtr makeReadContext(AvioState& state)
{
    return makeContext(state, false);
}

AvioPtr makeWriteContext(AvioState& state)
{
    return makeContext(state, true);
}

HRESULT hresultFromAv(int averror)
{
    if (averror >= 0)
        return S_OK;
    switch (averror) {
    case AVERROR_INVALIDDATA:
        return VFW_E_INVALID_FILE_FORMAT;
    case AVERROR_PATCHWELCOME:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
        return VFW_E_UNSUPPORTED_STREAM;
    case AVERROR_EOF:
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    case AVERROR_EXIT:
        return E_ABORT;
    default:
        break;
    }
    // AVERROR(e) is -e for the system's error numbers.
    if (averror > -4096)
        return hresultFromErrno(-averror);
    return E_FAIL;
}

}  // namespace ql::media::ff
