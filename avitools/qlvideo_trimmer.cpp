/*
 * Copies a frame range of a recording into a new file through a cqlVideoFileWriter1, and can crop
 * tracks as it copies. The constructor opens the source, splits the range into a ring count and a
 * post-trigger count, and creates the writer. Start gives the writer the selected tracks' records,
 * the metadata and the start time code, sizes its FIFO and launches TrimmingProcedure on the
 * trimmer's field. That procedure appends the ring frames, triggers the writer, appends the
 * post-trigger frames, then stops or abandons the writer. cqlVideoFileTrimmer2 uses the four
 * virtual steps to crop each frame's track data into its own buffers before it is appended.
 */
#include "avitools/qlvideo_trimmer.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/timecode.h"
#include "platform/base/diagnostics.h"
#include "platform/base/intmath.h"
#include "platform/media/mediatype.h"
#include "platform/kernel/event.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"

namespace {

// Target size of one threshold batch of frame records; Start divides it by the record stride to
// get the block count, and asks for a FIFO of three such batches.
constexpr uint64_t kFifoBlockBytes = 16u << 20;

} // namespace

// Leaves m_reader and m_writer empty, and Prepared at E_UNEXPECTED, whenever the source cannot be
// read or the range holds no frames; Start then refuses.
cqlVideoFileTrimmer1::cqlVideoFileTrimmer1(const std::u16string& source, const std::u16string& destination,
                                           int64_t first, int64_t last)
    : m_source(source), m_destination(destination), m_first(first), m_last(last), m_running(false),
      m_done(true)
{
    m_field.AttachThreadProc(this, &cqlVideoFileTrimmer1::TrimmingProcedure);
    if (first < 0) {
        m_prepared = E_INVALIDARG;
        return;
    }
    auto reader = std::make_unique<cqlVideoFileReader1>(source);
    if (!reader->OpenHeaders())
        return;
    const qlVideoFileHeader1& h = reader->Header();
    const int64_t n = h.frameCount;
    const int64_t t = h.preTriggerFrames;
    // Frames after the trigger are at most those the header counts after T (the reader checked
    // 0 <= T <= N); a count outside that would only send the parts past the frames, or out of range.
    const int64_t p = std::clamp<int64_t>(h.postTriggerFrames, 0, n - t);
    // Cut to the last frame; a last below first then leaves the range empty and the constructor
    // returns below.
    if (m_last >= n)
        m_last = n - 1;
    if (first > m_last)
        return;
    // ring counts the range's frames before the trigger and post those from the trigger on, at
    // first as if the range ran to the end. With N = 100, T = 40 and P = 60, first = 30 gives ring
    // 10 and post 60, while first = 50 gives ring 0 and post 40 + 60 - 50 = 50.
    int64_t ring = 0;
    int64_t post = 0;
    if (first <= t) {
        ring = t - first;
        post = p;
    } else {
        post = t + p - first;
    }
    // Frames cut off the end come out of post first and then out of ring. With first = 30 and last
    // = 79, tail is 20, post becomes 40 and ring stays 10, giving 50 frames (30..79). With first =
    // 10 and last = 29, tail is 70, so post becomes 0 and ring becomes 30 - 10 = 20.
    const int64_t tail = n - 1 - m_last;
    if (post >= tail) {
        post -= tail;
    } else {
        ring -= tail - post;
        post = 0;
    }
    // Nothing is left to copy, and Prepared stays E_UNEXPECTED.
    if (ring <= 0 && post <= 0)
        return;
    // The writer sizes the copy for the whole range at once: a range past what a source cut short
    // still holds could never be copied, and would only reserve room on the target's volume.
    if (!reader->HoldsFrames(first, m_last)) {
        ql::outputDebugString("cqlVideoFileTrimmer1: " + ql::utf16ToUtf8(source) + ": frames " +
                              std::to_string(first) + " to " + std::to_string(m_last) + " are not all in the file");
        return;
    }
    m_ringPart = std::max<int64_t>(ring, 0);
    m_postPart = std::max<int64_t>(post, 0);
    // The writer gets the source's frame duration and exactly these two capacities, so its ring
    // takes the ring frames and its post-trigger part takes the rest.
    m_writer = std::make_unique<cqlVideoFileWriter1>(destination, h.frameDuration, m_ringPart, m_postPart);
    // Every track starts selected. The reader is kept only once the writer exists, so Start can
    // test both pointers to know that the copy was prepared.
    m_selected.assign(reader->Tracks().size(), true);
    m_reader = std::move(reader);
    m_prepared = S_OK;
}

cqlVideoFileTrimmer1::~cqlVideoFileTrimmer1() { EndRun(); }

void cqlVideoFileTrimmer1::EndRun()
{
    if (!m_done.IsSet())
        m_field.Abort();
    m_field.WaitIdle(INFINITE);
}

// Ignored for a track out of range or while a run is on, since Start builds the writer's tracks
// from the selection and the run reads it for every frame.
void cqlVideoFileTrimmer1::SelectTrack(size_t track, bool keep)
{
    if (track < m_selected.size() && m_field.IsIdle())
        m_selected[track] = keep;
}

bool cqlVideoFileTrimmer1::Start()
{
    // m_running covers the copy itself, and the idle check covers a field that has not yet
    // returned.
    if (!m_reader || !m_writer || !m_field.IsIdle() || m_running.IsSet())
        return false;
    uint64_t trackBytes = 0;
    for (size_t t = 0; t < m_selected.size(); ++t) {
        if (!m_selected[t])
            continue;
        // The writer gets only the selected tracks, in source order; CopyFrames builds its data
        // list in the same order. CopyRecord must run before PrepareTracks, because the cropping
        // subclass fills its jobs there.
        const qlVideoTrackRecord1 record = CopyRecord(t);
        trackBytes += record.bytes;
        m_writer->AddTrack(record);
    }
    {
        // The source metadata passes through its serialised form; an empty block is skipped.
        cVirtualAllocBuffer block = m_reader->Metadata().Serialise();
        if (block.Size() && !m_writer->Metadata().Parse(block.Data(), block.Size()))
            return false;
    }
    SetCopyStartTimeCode();
    // Blocks are the writer's frame records, whose stride is rounded to its sector: sizing them
    // from the source's stride could leave no room for one record.
    const uint64_t stride = qlVideoRoundUp(kqlVideoCommonBlockSize + trackBytes, m_writer->SectorSize());
    // A record that rounds to 1 MiB gives 16 blocks as the writer's threshold and a 48 MiB FIFO. A
    // record over 16 MiB still gives one block.
    const uint64_t blocks = std::max<uint64_t>(1, kFifoBlockBytes / stride);
    // The casts below need the block count to fit uint32_t and the FIFO size to fit size_t.
    if (blocks > UINT32_MAX || stride * blocks * 3 > SIZE_MAX)
        return false;
    if (!m_writer->SetupBuffer(static_cast<size_t>(stride * blocks * 3), static_cast<uint32_t>(blocks)))
        return false;
    if (!PrepareTracks())
        return false;
    // Done is reset only after every check has passed, so a refused Start leaves Done set.
    m_startError = S_OK;
    m_done.Reset();
    m_field.Start();
    return true;
}

void cqlVideoFileTrimmer1::SetCopyStartTimeCode()
{
    // The source's own field: the reader shows an empty one as "00:00:00:00", but an empty one
    // stays empty in the copy.
    ql::File file;
    // 64 UTF-16 units are read raw from the header's field offset; the last one is forced to zero
    // below, so the text always ends.
    char16_t text[64] = {};
    if (FAILED(file.open(ql::utf16ToUtf8(m_source))) ||
        FAILED(file.readAt(text, sizeof text, offsetof(qlVideoFileHeader1, startTimeCode))) || text[0] == 0)
        return;
    text[63] = 0;
    // Radix and interval as the movie library gives them for this file.
    const qlVideoFileHeader1& h = m_reader->Header();
    // Frames per second, rounded: a frame duration of 400000 (100 ns units) gives 1e7 / 400000 =
    // 25.
    int radix = static_cast<int>(std::floor(1e7 / static_cast<double>(h.frameDuration) + 0.5));
    int interval = 1;
    int value = 0;
    if (m_reader->Metadata().Read("TCRadix", value))
        radix = value;
    if (m_reader->Metadata().Read("TCInterval", value))
        interval = value;
    if (radix < 1)
        return;
    cTimeCode tc(cTimeCode::HMSF, radix);
    tc.SetTimeCodeString(text);
    // The copy's code starts first x interval pictures later: first = 50 at radix 25 with interval
    // 1 moves the code on by 2 seconds. On overflow, or a picture number past uint32_t, no time
    // code is set.
    int64_t skipped = 0, advanced = 0;
    if (!ql::checkedMul(m_first, int64_t{std::max(interval, 1)}, &skipped) ||
        !ql::checkedAdd(int64_t{tc.PictureNumber}, skipped, &advanced) || advanced > UINT32_MAX)
        return;
    tc.SetPictureNumber(static_cast<uint32_t>(advanced));
    m_writer->SetStartTimeCode(tc.TimeCodeString);
}

// Each frame first waits for free FIFO space or the abort, so the reader never runs further ahead
// of the writer than the FIFO holds.
bool cqlVideoFileTrimmer1::CopyFrames(const cSignalHandle& abort, int64_t count)
{
    ql::Event* waits[2] = {abort.Handle(), m_writer->FIFO().SpaceFree().Handle()};
    for (int64_t i = 0; i < count; ++i) {
        // Any wake other than free space, the abort included, ends the copy as failed.
        if (ql::waitForAny(waits, 2, INFINITE) != WAIT_OBJECT_0 + 1)
            return false;
        if (m_writer->Result() == -1)
            return false; // the writer failed: reading on would only be thrown away
        if (!m_reader->ReadFrame(m_position) || !PrepareFrame())
            return false;
        // Rebuilt for every frame from the selected tracks only, matching the order in which Start
        // added the writer's tracks.
        m_list.clear();
        for (size_t t = 0; t < m_selected.size(); ++t) {
            if (m_selected[t])
                m_list.push_back(TrackData(t));
        }
        if (!m_writer->AppendFrame(m_list.data()))
            return false;
        ++m_position;
    }
    return true;
}

// Runs on the trimmer's field. The writer must reach Writing, meaning its file exists, before
// frames are appended. If it reaches Done first, creation failed and nothing is appended.
void cqlVideoFileTrimmer1::TrimmingProcedure(const cSignalHandle& abort)
{
    m_result = E_FAIL;
    m_writer->Start();
    ql::Event* started[2] = {m_writer->Writing().Handle(), m_writer->Done().Handle()};
    const bool writing = ql::waitForAny(started, 2, INFINITE) == WAIT_OBJECT_0;
    bool ok = writing;
    if (ok) {
        m_running.Set();
        m_position = m_first;
        // Ring frames go in before the trigger. Trigger(m_ringPart) then waits until the writer
        // has put those frames into its ring and accepted the trigger, so the frames after it land
        // in the post-trigger part.
        ok = CopyFrames(abort, m_ringPart);
        // With no post part the writer is never triggered and keeps every frame in its ring.
        if (ok && m_postPart > 0)
            ok = m_writer->Trigger(m_ringPart) && CopyFrames(abort, m_postPart);
        m_running.Reset();
    }
    // A failed or stopped copy must not leave the writer waiting for its trigger, nor a file.
    if (ok)
        m_writer->Stop();
    else
        m_writer->Abandon();
    // A writer result of 1 is a complete file; 3 (no frames, file discarded) and -1 count as
    // failures. Access denial is reported only when the file was never created.
    const int result = m_writer->Result();
    if (result == 1 && ok)
        m_result = S_OK;
    else if (!writing && (m_writer->LastError() == EACCES || m_writer->LastError() == EPERM))
        m_result = E_ACCESSDENIED;
    else
        m_result = E_FAIL;
    // Set last, after m_result, so an owner woken by Done reads the final result.
    m_done.Set();
}

// ---- cqlVideoFileTrimmer2

namespace {

// Size of the per-sample block that CopyRecord recognises when a record holds exactly that many
// bytes beyond its picture.
constexpr uint32_t kPrefixBytes = 44;

// Compares the whole GUID with each listed subtype; any other subtype counts as not RGB.
bool isRgbSubtype(const GUID& subtype)
{
    // The RGB subtypes share every byte but the first four with MEDIASUBTYPE_RGB8.
    static const GUID kRgb[] = {MEDIASUBTYPE_RGB1,   MEDIASUBTYPE_RGB4,   MEDIASUBTYPE_RGB8,  MEDIASUBTYPE_RGB555,
                                MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
    for (const GUID& g : kRgb) {
        if (g == subtype)
            return true;
    }
    return false;
}

} // namespace

// Tracks beyond the rects given stay inactive and are copied whole. So do tracks whose widened
// rectangle has a zero width or height.
cqlVideoFileTrimmer2::cqlVideoFileTrimmer2(const std::u16string& source, const std::u16string& destination,
                                           const std::vector<Rect>& rects, int64_t first, int64_t last)
    : cqlVideoFileTrimmer1(source, destination, first, last)
{
    if (!m_reader)
        return;
    const auto& tracks = m_reader->Tracks();
    m_rects.resize(tracks.size());
    m_jobs.resize(tracks.size());
    for (size_t t = 0; t < tracks.size() && t < rects.size(); ++t) {
        Rect r = rects[t];
        // x and y drop to a multiple of 4 (9 becomes 8). The width drops to a multiple of 4 and
        // then gains 4 (8 becomes 12). The height grows by its own remainder modulo 4 (6 becomes
        // 8, 0 stays 0).
        r.x -= r.x % 4;
        r.y -= r.y % 4;
        r.width = r.width - r.width % 4 + 4;
        r.height = r.height + r.height % 4;
        if (r.width == 0 || r.height == 0)
            continue;
        // Clipped to the picture, so that no row is read outside the frame.
        const int64_t pictureWidth = std::max<int64_t>(tracks[t].width, 0);
        const int64_t pictureHeight = std::llabs(int64_t{tracks[t].height});
        const int64_t x0 = std::clamp<int64_t>(r.x, 0, pictureWidth);
        const int64_t y0 = std::clamp<int64_t>(r.y, 0, pictureHeight);
        const int64_t x1 = std::clamp<int64_t>(int64_t{r.x} + r.width, 0, pictureWidth);
        const int64_t y1 = std::clamp<int64_t>(int64_t{r.y} + r.height, 0, pictureHeight);
        m_rects[t] = Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                          static_cast<int32_t>(y1 - y0)};
        // Marked active even when the clip left nothing; PrepareTracks then refuses the start.
        m_jobs[t].active = true;
    }
}

cqlVideoFileTrimmer2::~cqlVideoFileTrimmer2() { EndRun(); }

// Also fills the track's CropJob, which PrepareTracks and PrepareFrame rely on; Start calls this
// only for selected tracks.
qlVideoTrackRecord1 cqlVideoFileTrimmer2::CopyRecord(size_t track)
{
    qlVideoTrackRecord1 record = m_reader->Tracks()[track];
    if (!m_jobs[track].active)
        return record;
    const Rect r = m_rects[track];
    const uint64_t picture = static_cast<uint64_t>(record.bitsPerPixel) * static_cast<uint64_t>(record.width) *
                             static_cast<uint64_t>(std::llabs(int64_t{record.height})) / 8;
    // A 24-bit 640 x 480 track has a picture of 921600 bytes. A record of 921644 bytes therefore
    // has the 44-byte prefix, and one of 921600 bytes has none.
    const uint32_t prefix = uint64_t{record.bytes} == picture + kPrefixBytes ? kPrefixBytes : 0;
    const uint32_t bytesPerPixel = static_cast<uint32_t>(record.bitsPerPixel) / 8;
    CropJob& job = m_jobs[track];
    job.prefix = prefix;
    job.sourceRowBytes = static_cast<uint32_t>(record.width) * bytesPerPixel;
    job.rowOffset = static_cast<uint32_t>(r.x) * bytesPerPixel;
    job.rowBytes = static_cast<uint32_t>(r.width) * bytesPerPixel;
    job.rows = static_cast<uint32_t>(r.height);
    // Bottom-up RGB pictures store their top row last; other samples (QLB8 among them) are top
    // row first whatever the sign.
    job.reversed = record.height > 0 && isRgbSubtype(record.subtype);
    // For a reversed job with height 480 and y = 100, the stored row is 379, and PrepareFrame
    // walks down from there.
    job.firstRow = job.reversed ? static_cast<uint32_t>(record.height - 1 - r.y) : static_cast<uint32_t>(r.y);
    record.width = r.width;
    // The copy's height is negative whatever the source's sign, and its bytes shrink to the prefix
    // plus the cropped rows.
    record.height = -r.height;
    record.bytes = prefix + job.rowBytes * job.rows;
    return record;
}

// Runs after CopyRecord for every selected track, so the job sizes are already in place.
bool cqlVideoFileTrimmer2::PrepareTracks()
{
    const auto& tracks = m_reader->Tracks();
    for (size_t t = 0; t < m_jobs.size(); ++t) {
        CropJob& job = m_jobs[t];
        if (!job.active || !m_selected[t])
            continue;
        const int bits = tracks[t].bitsPerPixel;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
            m_startError = E_NOTIMPL;
            return false;
        }
        // The source's full row bytes times its rows, plus the prefix, must fit the record's
        // bytes; that bounds every read PrepareFrame makes.
        const uint64_t picture = uint64_t{job.sourceRowBytes} * static_cast<uint64_t>(std::llabs(int64_t{tracks[t].height}));
        if (job.rows == 0 || job.rowBytes == 0 || job.prefix + picture > tracks[t].bytes)
            return false; // clipped to nothing, or a record whose picture does not fit its bytes
        // One buffer per track, reused for every frame; TrackData hands it to the writer.
        job.destination.assign(job.prefix + size_t{job.rowBytes} * job.rows, 0);
    }
    return true;
}

// Copies the prefix, then rows firstRow, firstRow ± 1 and so on. For a reversed job, firstRow is
// height - 1 - y and rows is at most height - y, so the row index never goes below 0.
bool cqlVideoFileTrimmer2::PrepareFrame()
{
    for (size_t t = 0; t < m_jobs.size(); ++t) {
        CropJob& job = m_jobs[t];
        if (!job.active || !m_selected[t])
            continue;
        const auto* source = static_cast<const uint8_t*>(m_reader->FrameBuffers()[t].Data());
        uint8_t* out = job.destination.data();
        std::memcpy(out, source, job.prefix);
        out += job.prefix;
        const uint8_t* pixels = source + job.prefix;
        for (uint32_t r = 0; r < job.rows; ++r) {
            const uint64_t row = job.reversed ? job.firstRow - r : job.firstRow + r;
            std::memcpy(out, pixels + row * job.sourceRowBytes + job.rowOffset, job.rowBytes);
            out += job.rowBytes;
        }
    }
    return true;
}

// An active track gives the cropped buffer filled by PrepareFrame; any other track gives the
// reader's frame as read.
const void* cqlVideoFileTrimmer2::TrackData(size_t track)
{
    const CropJob& job = m_jobs[track];
    return job.active ? job.destination.data() : m_reader->FrameBuffers()[track].Data();
}
