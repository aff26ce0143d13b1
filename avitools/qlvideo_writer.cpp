/*
 * Writes a ring-and-trigger recording on its own thread field, fed through a FIFO of fixed-size
 * frame records. The owner adds tracks and metadata, calls SetupBuffer to fix the record stride,
 * the data offset and the FIFO, and then calls Start. The producer appends frames with
 * AppendFrame, may call Trigger, and ends with Stop or Abandon. WritingProcedure creates an
 * unnamed, pre-sized file, writes frames into a circular ring until the trigger and then into the
 * post-trigger slots; FinishFile cuts the file to length, writes the final header and gives the
 * file its name.
 */
#include "avitools/qlvideo_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/text/encoding.h"

namespace {

// The RingChunk target meaning no limit: take whatever the FIFO holds, unless a trigger has set a
// target since.
constexpr int64_t kNoTarget = INT64_MAX;

// Native paths split on '/' only: a '\\' may be part of a Linux file name.
void report(const std::string& path, const std::string& what)
{
    ql::outputDebugString("cqlVideoFileWriter1: " + path + ": " + what);
}

} // namespace

// Negative capacities become 0. The stride stays the bare common block until SetupBuffer fixes the
// real one, aligned to the sector size of the target folder.
cqlVideoFileWriter1::cqlVideoFileWriter1(const std::u16string& path, int64_t frameDuration,
                                         int64_t ringSize, int64_t postTriggerCapacity)
    : m_path(path), m_nativePath(ql::utf16ToUtf8(path)), m_writing(false), m_done(true),
      m_trigger(false), m_triggerAccepted(false), m_complete(false)
{
    m_header.signature = kqlVideoSignature;
    m_header.version = kqlVideoVersion1;
    m_header.frameDuration = frameDuration;
    m_header.ringSize = std::max<int64_t>(ringSize, 0);
    m_header.postTriggerCapacity = std::max<int64_t>(postTriggerCapacity, 0);
    m_header.commonBlockSize = kqlVideoCommonBlockSize;
    m_header.stride = kqlVideoCommonBlockSize;
    m_sectorSize = ql::sectorSizeOfFolder(ql::nativeFolderOf(m_nativePath));
    m_field.AttachThreadProc(this, &cqlVideoFileWriter1::WritingProcedure);
}

// Stops any run and waits for it before the file is dropped, since the field writes through m_file
// and m_pending.
cqlVideoFileWriter1::~cqlVideoFileWriter1()
{
    m_field.Abort();
    m_field.WaitIdle(INFINITE);
    DiscardFile();
}

// Refused once a run is on, because the record layout is then fixed; m_trackBytes sums each
// frame's bytes for the stride.
void cqlVideoFileWriter1::AddTrack(const qlVideoTrackRecord1& track)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_field.IsIdle()) {
        report(m_nativePath, "AddTrack while writing is ignored");
        return;
    }
    m_tracks.push_back(track);
    m_trackBytes += track.bytes;
}

bool cqlVideoFileWriter1::SetupBuffer(size_t bytes, uint32_t threshold)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_field.IsIdle())
        return false;
    // Cleared first, so a refused setup also blocks the next run: CreateFile checks this flag.
    m_layoutFixed = false;
    const char* refusal = nullptr;
    uint32_t stride = 0;
    uint32_t dataOffset = 0;
    // Only the first failing check is reported. The assignments inside the conditions keep stride
    // and dataOffset for use below.
    if (m_tracks.empty() || m_tracks.size() > kqlVideoMaxTracks)
        refusal = "track count out of range";
    else if (m_header.frameDuration <= 0)
        refusal = "frame duration not positive";
    else if (std::any_of(m_tracks.begin(), m_tracks.end(), [](const auto& t) { return t.bytes == 0; }))
        refusal = "track with 0 bytes per frame";
    else if ((stride = qlVideoStrideFor(kqlVideoCommonBlockSize + m_trackBytes, m_sectorSize)) == 0)
        refusal = "frame record beyond 4 GiB";
    else if ((dataOffset = qlVideoDataOffsetFor(static_cast<uint32_t>(m_tracks.size()),
                                                m_metadata.RecordSize(), m_sectorSize)) == 0)
        refusal = "metadata too large";
    if (refusal) {
        report(m_nativePath, refusal);
        return false;
    }
    if (!m_fifo.AllocateMemory(bytes))
        return false;
    m_fifo.Reset(stride);
    if (m_fifo.Capacity() == 0) {
        report(m_nativePath, "FIFO memory smaller than one frame record");
        return false;
    }
    // The threshold is the batch size that wakes PreTriggerStage. It is kept between 1 and the
    // FIFO's capacity so that it can be reached.
    m_fifo.SetThreshold(std::clamp<uint32_t>(threshold, 1, m_fifo.Capacity()));
    m_header.trackCount = static_cast<uint32_t>(m_tracks.size());
    m_header.stride = stride;
    m_header.dataOffset = dataOffset;
    m_layoutFixed = true;
    return true;
}

// Resets the run state only while idle, so a Start during a run leaves that run's signals alone.
void cqlVideoFileWriter1::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_field.IsIdle()) {
        m_done.Reset();
        m_writing.Reset();
        m_trigger.Reset();
        m_triggerAccepted.Reset();
        m_complete.Reset();
        m_result = 0;
        m_error = 0;
        m_abandon = false;
        m_sequence = 0;
    }
    m_field.Start(); // reports the misuse when a run is in progress
}

// Producer side, without the lock: copies one record into the FIFO. A full FIFO refuses the frame,
// and the sequence number does not advance.
bool cqlVideoFileWriter1::AppendFrame(const void* const* trackData)
{
    void* block = nullptr;
    if (m_fifo.GetAppendPointer(&block) == 0) {
        m_fifo.NotifyAppending(); // the overrun report
        return false;
    }
    auto* p = static_cast<uint8_t*>(block);
    // The record opens with a running sequence number, which also counts the frames appended and
    // caps Trigger's target.
    std::memcpy(p, &m_sequence, sizeof m_sequence);
    ++m_sequence;
    size_t offset = kqlVideoCommonBlockSize;
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        // A null list or a null entry writes zeros for that track, so every record keeps the full
        // stride.
        if (trackData && trackData[i])
            std::memcpy(p + offset, trackData[i], m_tracks[i].bytes);
        else
            std::memset(p + offset, 0, m_tracks[i].bytes);
        offset += m_tracks[i].bytes;
    }
    m_fifo.NotifyAppending();
    return true;
}

// Blocks until the writer accepts the trigger (true) or ends first (false). With 10 frames
// appended, a request for 12 gives a target of 10.
bool cqlVideoFileWriter1::Trigger(int64_t preTriggerTarget)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Only frames appended before the trigger can reach the ring: a larger target would
        // leave the writer waiting for frames that this blocked producer never appends.
        m_preTriggerTarget = std::min(preTriggerTarget, m_sequence);
        m_trigger.Set();
    }
    // PostTriggerStage sets Accepted only after the ring has been filled up to the target.
    ql::Event* waits[2] = {m_triggerAccepted.Handle(), m_done.Handle()};
    return ql::waitForAny(waits, 2, INFINITE) == WAIT_OBJECT_0;
}

// Aborts under the lock that Start, AddTrack and SetupBuffer take, then waits for Done. A writer
// that never started has had Done set since construction, so Stop returns at once.
void cqlVideoFileWriter1::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_field.Abort();
    }
    m_done.Wait(INFINITE);
}

// Set before the stop, so that FinishFile, which runs after the stages, discards the file instead
// of naming it.
void cqlVideoFileWriter1::Abandon()
{
    m_abandon = true;
    Stop();
}

void cqlVideoFileWriter1::SetStartTimeCode(const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_field.IsIdle())
        qlVideoSetFieldText(m_header.startTimeCode, std::size(m_header.startTimeCode), text.c_str());
}

// 1 means complete, 3 means no frames (file discarded), -1 means failed or abandoned, and 0 means
// still running.
int cqlVideoFileWriter1::Result() const { return m_result; }

// Read under the lock because Trigger sets it from the producer's thread.
int64_t cqlVideoFileWriter1::Target()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_preTriggerTarget;
}

// Writing is set only once the file exists, so a thread waiting on Writing or Done can tell a
// failed creation. Done comes last, after Result is final.
void cqlVideoFileWriter1::WritingProcedure(const cSignalHandle& abort)
{
    m_total = 0;
    m_wrapped = false;
    m_failed = false;
    if (!CreateFile()) {
        m_result = -1;
        m_done.Set();
        return;
    }
    qlVideoSetFieldText(m_header.startTime, std::size(m_header.startTime), qlVideoLocalTimeText());
    m_writing.Set();
    PreTriggerStage(abort);
    PostTriggerStage(abort);
    qlVideoSetFieldText(m_header.endTime, std::size(m_header.endTime), qlVideoLocalTimeText());
    m_writing.Reset();
    m_result = FinishFile();
    m_done.Set();
}

bool cqlVideoFileWriter1::CreateFile()
{
    if (!m_layoutFixed) {
        report(m_nativePath, "Start without a successful SetupBuffer");
        return false;
    }
    // Empties the FIFO for this run, using the stride fixed by SetupBuffer.
    m_fifo.Reset(m_header.stride);
    qlVideoFileHeader1& h = m_header;
    h.frameCount = 0;
    h.preTriggerFrames = 0;
    h.postTriggerFrames = 0;
    // -1 marks slots not yet used; RingChunk and PostChunk set them as frames arrive.
    h.ringStart = -1;
    h.lastRingSlot = -1;
    h.firstPostTriggerSlot = -1;
    h.lastPostTriggerSlot = -1;
    qlVideoSetFieldText(h.startTime, std::size(h.startTime), u"");
    qlVideoSetFieldText(h.triggerTime, std::size(h.triggerTime), u"");
    qlVideoSetFieldText(h.endTime, std::size(h.endTime), u"");

    // A fresh unnamed file beside the destination, named over it only when complete, so that
    // neither a failure nor a killed process leaves a pre-sized file behind.
    const std::string folder = ql::nativeFolderOf(m_nativePath);
    if (FAILED(ql::PendingFile::create(folder, ".qlvideo-", m_pending))) {
        Fail("cannot be created", errno);
        return false;
    }
    // Header and track records are written together with zero frames; the counts and the metadata
    // area are filled in by FinishFile.
    std::vector<uint8_t> head(kqlVideoHeaderSize + kqlVideoTrackRecordSize * m_tracks.size());
    std::memcpy(head.data(), &h, kqlVideoHeaderSize);
    std::memcpy(head.data() + kqlVideoHeaderSize, m_tracks.data(), kqlVideoTrackRecordSize * m_tracks.size());
    if (FAILED(m_file.adopt(ql::duplicateDescriptor(m_pending.fd()), false)) ||
        FAILED(m_file.writeAt(head.data(), head.size(), 0))) {
        Fail("header cannot be written", errno);
        return false;
    }
    // The frames go unbuffered; the header above was not sector-sized.
    if (FAILED(m_file.adopt(ql::duplicateDescriptor(m_pending.fd()), true))) {
        Fail("cannot be opened for unbuffered writing", errno);
        return false;
    }

    // Every ring and post-trigger slot is reserved up front. A data offset of 4096, a stride of 1
    // MiB and 10 + 40 slots reserve 4096 bytes + 50 MiB; the room check keeps that product within
    // INT64_MAX.
    const uint64_t slots = static_cast<uint64_t>(h.ringSize) + static_cast<uint64_t>(h.postTriggerCapacity);
    const uint64_t room = (uint64_t{INT64_MAX} - h.dataOffset) / h.stride;
    if (slots > room) {
        Fail("recording too large for one file", EFBIG);
        return false;
    }
    if (FAILED(m_file.preallocate(h.dataOffset + slots * h.stride))) {
        Fail("cannot be sized for the recording", errno);
        return false;
    }
    m_position = h.dataOffset;
    return true;
}

// Until a trigger or a stop, frames go to the ring in batches of the FIFO threshold.
void cqlVideoFileWriter1::PreTriggerStage(const cSignalHandle& abort)
{
    ql::Event* waits[3] = {abort.Handle(), m_trigger.Handle(), m_fifo.ThresholdReached().Handle()};
    for (;;) {
        const uint32_t hit = ql::waitForAny(waits, 3, INFINITE);
        if (hit == WAIT_OBJECT_0 + 2) {
            RingChunk(kNoTarget);
            continue;
        }
        if (hit == WAIT_OBJECT_0 + 1) {
            const int64_t target = Target();
            ql::Event* ready[2] = {abort.Handle(), m_fifo.DataReady().Handle()};
            // After the trigger, only frames up to the target go to the ring; later frames stay in
            // the FIFO for PostTriggerStage.
            while (m_total < target) {
                if (ql::waitForAny(ready, 2, INFINITE) == WAIT_OBJECT_0 + 1) {
                    RingChunk(target);
                    continue;
                }
                // Stop request: what is queued up to the target still goes into the ring.
                while (m_total < target && RingChunk(target) > 0) {
                }
                break;
            }
            return;
        }
        // Stop request without a trigger: everything appended so far goes into the ring.
        const int64_t target = m_total + m_fifo.FilledCount();
        while (m_total < target && RingChunk(target) > 0) {
        }
        return;
    }
}

// Writes the oldest FIFO records into ring slots from lastRingSlot + 1 on and returns how many.
// With a ring of 4, three frames fill slots 0..2. Of three more, only one fits (slot 3), which
// wraps. The next two fill slots 0..1, so preTriggerFrames stays 4 and ringStart becomes 2, the
// oldest frame's slot.
int64_t cqlVideoFileWriter1::RingChunk(int64_t target)
{
    qlVideoFileHeader1& h = m_header;
    if (m_total == 0) {
        h.ringStart = 0;
        h.lastRingSlot = -1;
    }
    // A trigger set during a batch caps that batch at the target, so no post-trigger frame enters
    // the ring.
    if (target == kNoTarget && m_trigger.IsSet())
        target = Target();
    void* data = nullptr;
    int64_t n = m_fifo.GetReadPointer(&data);
    if (target != kNoTarget)
        n = std::min(n, target - m_total);
    if (n < 1)
        return 0;
    const int64_t ring = h.ringSize;
    // With no ring, frames are taken and dropped but still counted in m_total, so a trigger target
    // is reached.
    if (ring == 0) {
        m_fifo.NotifyRemoved(static_cast<uint32_t>(n));
        m_total += n;
        return n;
    }
    if (h.lastRingSlot + 1 == ring) {
        h.ringStart = 0;
        h.lastRingSlot = -1;
    }
    // A chunk never runs past the ring's last slot, so each file write stays contiguous.
    n = std::min(n, ring - 1 - h.lastRingSlot);
    WriteBlocks(data, static_cast<uint32_t>(n));
    m_fifo.NotifyRemoved(static_cast<uint32_t>(n));
    h.preTriggerFrames = std::min(h.preTriggerFrames + n, ring);
    h.lastRingSlot += n;
    if (h.lastRingSlot == ring - 1) {
        m_wrapped = true;
        // Once the last slot is filled, the next write goes back to the first slot.
        m_position = h.dataOffset;
    }
    if (m_wrapped)
        h.ringStart = h.lastRingSlot + 1 == ring ? 0 : h.lastRingSlot + 1;
    m_total += n;
    return n;
}

// Post-trigger frames go to the slots after the ring: slot ringSize once the ring has wrapped,
// else the first unused ring slot. A ring of 4 holding 3 frames starts them at slot 3.
void cqlVideoFileWriter1::PostTriggerStage(const cSignalHandle& abort)
{
    qlVideoFileHeader1& h = m_header;
    const bool triggered = m_trigger.IsSet();
    if (triggered)
        m_triggerAccepted.Set();
    // A capacity of zero completes at once, before the trigger is checked.
    if (h.postTriggerFrames >= h.postTriggerCapacity) {
        m_complete.Set();
        return;
    }
    if (!triggered)
        return; // stopped before the trigger: the ring holds everything
    qlVideoSetFieldText(h.triggerTime, std::size(h.triggerTime), qlVideoLocalTimeText());
    const int64_t slot = m_wrapped ? h.ringSize : h.preTriggerFrames;
    m_position = h.dataOffset + static_cast<uint64_t>(slot) * h.stride;

    ql::Event* waits[2] = {abort.Handle(), m_fifo.DataReady().Handle()};
    for (;;) {
        if (ql::waitForAny(waits, 2, INFINITE) == WAIT_OBJECT_0 + 1) {
            PostChunk();
            if (h.postTriggerFrames >= h.postTriggerCapacity) {
                m_complete.Set();
                return;
            }
            continue;
        }
        // Stop request: whatever is queued is still written.
        while (m_fifo.DataReady().IsSet() && PostChunk() > 0) {
            if (h.postTriggerFrames >= h.postTriggerCapacity) {
                m_complete.Set();
                return;
            }
        }
        return;
    }
}

// The first call records the first post-trigger slot. Each call writes at most what is left of the
// capacity, and frames beyond it stay in the FIFO.
int64_t cqlVideoFileWriter1::PostChunk()
{
    qlVideoFileHeader1& h = m_header;
    if (h.postTriggerFrames == 0) {
        h.firstPostTriggerSlot = h.preTriggerFrames;
        h.lastPostTriggerSlot = h.preTriggerFrames - 1;
    }
    void* data = nullptr;
    const int64_t n = std::min<int64_t>(m_fifo.GetReadPointer(&data), h.postTriggerCapacity - h.postTriggerFrames);
    if (n < 1)
        return 0;
    WriteBlocks(data, static_cast<uint32_t>(n));
    m_fifo.NotifyRemoved(static_cast<uint32_t>(n));
    h.postTriggerFrames += n;
    h.lastPostTriggerSlot += n;
    m_total += n;
    return n;
}

// Blocks go out contiguously at m_position, each a whole record of the stride.
void cqlVideoFileWriter1::WriteBlocks(const void* data, uint32_t blocks)
{
    if (m_failed)
        return; // after a failure blocks are only taken, so that the producer never stalls
    const size_t bytes = size_t{blocks} * m_header.stride;
    if (FAILED(m_file.writeAt(data, bytes, m_position))) {
        Fail("frame data cannot be written", errno);
        return;
    }
    m_position += bytes;
}

// Returns -1 on failure or abandonment, 3 when no frame arrived (file discarded), and 1 once the
// file has its name.
int cqlVideoFileWriter1::FinishFile()
{
    if (m_failed)
        return -1;
    if (m_abandon) {
        DiscardFile();
        return -1;
    }
    qlVideoFileHeader1& h = m_header;
    const int64_t frames = h.preTriggerFrames + h.postTriggerFrames;
    h.frameCount = frames;
    if (frames == 0) {
        DiscardFile();
        return 3;
    }
    // Drops the pre-sized slots that were never filled.
    if (FAILED(m_file.truncate(h.dataOffset + static_cast<uint64_t>(frames) * h.stride))) {
        Fail("cannot be cut to its length", errno);
        return -1;
    }

    cVirtualAllocBuffer record;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        record = m_metadata.Serialise();
    }
    // The metadata area follows the track records: a 4-byte length that counts itself, then the
    // serialised block, all of which must end before dataOffset.
    const size_t areaStart = kqlVideoHeaderSize + kqlVideoTrackRecordSize * m_tracks.size();
    if (areaStart + 4 + record.Size() > h.dataOffset) {
        // Metadata written after SetupBuffer outgrew the room; the frames matter more.
        report(m_nativePath, "metadata grew after SetupBuffer and is left out");
        record.Free();
    }
    const uint32_t areaLength = static_cast<uint32_t>(4 + record.Size());
    // Rounded up to the sector, because m_file now writes unbuffered.
    const size_t headBytes = qlVideoRoundUp(areaStart + areaLength, m_sectorSize);
    ql::PageBuffer head(headBytes);
    if (!head.data()) {
        Fail("out of memory for the header", ENOMEM);
        return -1;
    }
    std::memcpy(head.data(), &h, kqlVideoHeaderSize);
    std::memcpy(head.data() + kqlVideoHeaderSize, m_tracks.data(), kqlVideoTrackRecordSize * m_tracks.size());
    std::memcpy(head.data() + areaStart, &areaLength, 4);
    if (record.Size())
        std::memcpy(head.data() + areaStart + 4, record.Data(), record.Size());

    // The frames reach the disk before the header that claims them.
    if (FAILED(m_file.sync())) {
        Fail("frame data cannot be flushed", errno);
        return -1;
    }
    if (FAILED(m_file.writeAt(head.data(), head.size(), 0)) || FAILED(m_file.sync()) ||
        FAILED(m_file.close())) {
        Fail("header cannot be written", errno);
        return -1;
    }
    if (FAILED(m_pending.commit(m_nativePath))) {
        Fail("cannot be given its name", errno);
        return -1;
    }
    // The file is complete under its name whatever this answers.
    ql::syncFolder(ql::nativeFolderOf(m_nativePath));
    return 1;
}

// Sets m_result to -1 at once, which CopyFrames polls to stop feeding frames; later WriteBlocks
// calls only take blocks.
void cqlVideoFileWriter1::Fail(const char* what, int err)
{
    report(m_nativePath, std::string(what) + ": " + std::strerror(err));
    m_failed = true;
    m_error = err;
    m_result = -1;
    DiscardFile();
}

// Closes the descriptor before discarding the pending file.
void cqlVideoFileWriter1::DiscardFile()
{
    m_file.close();
    m_pending.discard();
}
