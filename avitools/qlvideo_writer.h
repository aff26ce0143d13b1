#pragma once
// Writes a ".qlvideo" file on its own worker thread from frame records that a producer appends to
// a block FIFO. Frames before the trigger go into a ring of `ringSize` slots (the last ones win),
// frames after it go linearly after the ring, up to `postTriggerCapacity` of them.
//
// The file is written unnamed in the destination folder and named over the path only when every
// write succeeded, so a failed or killed recording never leaves a file that claims frames it does
// not hold (nor its pre-sized space), and never destroys a file that was at the path before. Frame data is written
// with O_DIRECT (buffered where the file system refuses it) into a file pre-sized for the whole
// recording and cut to its real length at the end.
//
// Threads:
//   owner     constructs, AddTrack, Metadata, SetupBuffer, Start, waits on the events, destroys;
//   producer  AppendFrame (after seeing FIFO().SpaceFree() set), Trigger, Stop;
//   writer    the worker thread; it alone touches the file and the header while running.
// Tracks, metadata and the layout must not change after Start.
//
// Result(): 0 before the end of a run, then 1 (frames written, file complete at the path),
// 3 (no frame: nothing left at the path) or -1 (the file could not be created or a write failed:
// nothing left at the path). -1 is visible as soon as the failure happens; the writer then keeps
// taking blocks from the FIFO without writing them until the stop request, so a producer never
// waits for space for ever.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "avitools/export.h"
#include "avitools/fifo_buffer.h"
#include "common/events.h"
#include "common/qlvideo_format.h"
#include "common/qlvideo_metadata.h"
#include "common/threadfield.h"
#include "platform/kernel/directio.h"
#include "platform/kernel/files.h"

class QLAVITOOLS_API cqlVideoFileWriter1 {
public:
    // Negative ring sizes and capacities count as 0. The sector size is that of the destination
    // folder's volume (platform/kernel/directio.h).
    cqlVideoFileWriter1(const std::u16string& path, int64_t frameDuration, int64_t ringSize,
                        int64_t postTriggerCapacity);
    // Asks a running writer to stop, waits for it, and removes an unfinished file.
    ~cqlVideoFileWriter1();
    cqlVideoFileWriter1(const cqlVideoFileWriter1&) = delete;
    cqlVideoFileWriter1& operator=(const cqlVideoFileWriter1&) = delete;

    // Appends a track; its byte count adds to the frame record. Ignored while a run is in progress.
    void AddTrack(const qlVideoTrackRecord1& track);
    // Filled by the owner or producer before SetupBuffer (its size fixes the data offset).
    cqlVideoMetadata1& Metadata() { return m_metadata; }

    // Fixes the layout (stride and data offset rounded to the sector) and gives the FIFO `bytes`
    // of memory with a threshold of `threshold` blocks (kept between 1 and the FIFO's capacity).
    // False when there is no track or more than 16, a track of 0 bytes, a frame duration <= 0,
    // a layout beyond 32 bits, or memory for less than one frame record.
    bool SetupBuffer(size_t bytes, uint32_t threshold);
    // Runs the writing procedure once. Clears done, writing, trigger, trigger accepted and
    // complete before it returns, so a producer may wait for writing or done right away.
    void Start();

    // Producer: copies one frame (trackData[i] holds track i's byte count) into the next free
    // block after the i64 append sequence number. False, with the FIFO's overrun report, when no
    // block is free.
    bool AppendFrame(const void* const* trackData);
    // Producer: the pre-trigger stage writes until `preTriggerTarget` frames (at most the frames
    // appended so far) were taken in all, then the post-trigger stage begins. Waits for that;
    // false when the run ended first. Append at most the post-trigger capacity afterwards: once
    // it is used up (Complete) the writer takes no more blocks.
    bool Trigger(int64_t preTriggerTarget);
    // Producer or owner: asks the procedure to write what was appended and finish; waits for done.
    void Stop();
    // Producer or owner: stops like Stop but keeps no file (Result -1), for a run whose producer
    // failed; a file that was at the path before stays as it was.
    void Abandon();
    // The copy's start time code (64 units at most); ignored while a run is in progress.
    void SetStartTimeCode(const std::u16string& text);
    // The errno of the failure that made Result -1 (0 for an abandoned run).
    int LastError() const { return m_error; }

    int Result() const;
    uint32_t SectorSize() const { return m_sectorSize; }
    // The header as last written; read it after done.
    const qlVideoFileHeader1& Header() const { return m_header; }
    const std::vector<qlVideoTrackRecord1>& Tracks() const { return m_tracks; }
    const cFIFOBuffer& FIFO() const { return m_fifo; }

    const cBistateSignal& Writing() const { return m_writing; }
    const cBistateSignal& Done() const { return m_done; }
    const cBistateSignal& TriggerAccepted() const { return m_triggerAccepted; }
    const cBistateSignal& Complete() const { return m_complete; }

private:
    void WritingProcedure(const cSignalHandle& abort);
    bool CreateFile();
    void PreTriggerStage(const cSignalHandle& abort);
    void PostTriggerStage(const cSignalHandle& abort);
    int64_t RingChunk(int64_t target);
    int64_t PostChunk();
    void WriteBlocks(const void* data, uint32_t blocks);
    int FinishFile();
    void Fail(const char* what, int err);
    void DiscardFile();
    int64_t Target();

    std::u16string m_path;
    std::string m_nativePath;
    ql::PendingFile m_pending; // the file until it is complete; m_file writes through a duplicate
    ql::DirectFile m_file;
    uint64_t m_position = 0;
    alignas(8) qlVideoFileHeader1 m_header{}; // aligned so that its i64 fields can be bound to references
    std::vector<qlVideoTrackRecord1> m_tracks;
    cMessageQueueThreadField m_field;
    std::atomic<int> m_result{0};
    std::atomic<int> m_error{0};
    std::atomic<bool> m_abandon{false};
    bool m_failed = false;
    bool m_layoutFixed = false;
    cBistateEvent m_writing;
    cBistateEvent m_done;
    cBistateEvent m_trigger;
    cBistateEvent m_triggerAccepted;
    cBistateEvent m_complete;
    int64_t m_preTriggerTarget = 0;
    mutable std::mutex m_lock;
    int64_t m_total = 0;
    int64_t m_sequence = 0;
    cFIFOBuffer m_fifo;
    bool m_wrapped = false;
    uint32_t m_sectorSize;
    uint64_t m_trackBytes = 0;
    cqlVideoMetadata1 m_metadata;
};
