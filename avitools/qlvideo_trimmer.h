#pragma once
// Trim-copy of a ".qlvideo" recording: a trimmer reads frames first..last of the source on its own
// thread field and appends them to a cqlVideoFileWriter1, which writes the copy on its field. The
// copy keeps the source's structure: frames of the range before the source's trigger form the
// copy's ring, the others its post-trigger part.
//
// Threads: the owner constructs, selects tracks, Starts, waits for Done and destroys; the trimmer's
// field reads and appends; the writer's field writes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avitools/export.h"
#include "avitools/qlvideo_writer.h"
#include "common/events.h"
#include "common/qlvideo_reader.h"
#include "common/threadfield.h"
#include "platform/base/hresult.h"

class QLAVITOOLS_API cqlVideoFileTrimmer1 {
public:
    // Opens the source and works out the copy's ring and post-trigger parts; last past the end is
    // cut to the last frame. Nothing runs yet.
    cqlVideoFileTrimmer1(const std::u16string& source, const std::u16string& destination, int64_t first,
                         int64_t last);
    // Stops a run in progress (the copy is then abandoned) and waits for the field.
    virtual ~cqlVideoFileTrimmer1();
    cqlVideoFileTrimmer1(const cqlVideoFileTrimmer1&) = delete;
    cqlVideoFileTrimmer1& operator=(const cqlVideoFileTrimmer1&) = delete;

    // The source's track count (0 when it did not open); tracks start selected.
    size_t TrackCount() const { return m_selected.size(); }
    void SelectTrack(size_t track, bool keep);

    // Why the copy cannot start: S_OK when it can, E_INVALIDARG for first < 0, E_UNEXPECTED for an
    // unreadable source or an empty range.
    HRESULT Prepared() const { return m_prepared; }
    // Starts the pipeline; false (nothing written) when it cannot. Done is clear from here until
    // the run has ended, so an owner that waits for Done cannot miss the end.
    bool Start();

    const cBistateSignal& Running() const { return m_running; }
    const cBistateSignal& Done() const { return m_done; }
    // After Done: S_OK (the copy is complete at the destination), E_ACCESSDENIED (the destination
    // could not be created for lack of permission) or E_FAIL; nothing is left at the destination
    // after a failure.
    HRESULT Result() const { return m_result; }

    int64_t RingPart() const { return m_ringPart; }
    // Why Start failed, where it says more than E_UNEXPECTED (E_NOTIMPL: a track cannot be cropped).
    HRESULT StartError() const { return m_startError; }
    int64_t PostPart() const { return m_postPart; }

protected:
    // The record the copy stores for source track t, and where its data comes from in each frame.
    virtual qlVideoTrackRecord1 CopyRecord(size_t track) { return m_reader->Tracks()[track]; }
    // Called after each frame is read; false fails the copy.
    virtual bool PrepareFrame() { return true; }
    // The data of source track t's copy for the frame just read.
    virtual const void* TrackData(size_t track) { return m_reader->FrameBuffers()[track].Data(); }
    // Before the first frame: the buffers the copy needs; false fails the start.
    virtual bool PrepareTracks() { return true; }

    // Stops a run in progress and waits for the field; every destructor calls it before its
    // members go, since the run calls the virtual operations above.
    void EndRun();

    std::unique_ptr<cqlVideoFileReader1> m_reader;
    std::vector<bool> m_selected;
    HRESULT m_startError = E_UNEXPECTED;

private:
    void TrimmingProcedure(const cSignalHandle& abort);
    // Appends source frames position.. for count frames; false on abort or a failed read.
    bool CopyFrames(const cSignalHandle& abort, int64_t count);
    void SetCopyStartTimeCode();

    std::u16string m_source;
    std::u16string m_destination;
    int64_t m_position = 0;
    int64_t m_first = 0;
    int64_t m_last = 0;
    int64_t m_ringPart = 0;
    int64_t m_postPart = 0;
    HRESULT m_prepared = E_UNEXPECTED;
    HRESULT m_result = E_FAIL;
    std::unique_ptr<cqlVideoFileWriter1> m_writer;
    std::vector<const void*> m_list;
    cBistateEvent m_running;
    cBistateEvent m_done;
    cMessageQueueThreadField m_field;
};

// Also crops each track whose rectangle has a width and a height. Rectangles are widened to
// multiples of 4 ({5, 6, 10, 7} becomes {4, 4, 12, 10}) and clipped to the track's picture. Pixels
// of 8, 16, 24 or 32 bits are cut in picture order; a track's 44-byte prefix is copied unchanged
// before its rows. The copy stores its rows top-down; a bottom-up RGB track is turned round.
class QLAVITOOLS_API cqlVideoFileTrimmer2 : public cqlVideoFileTrimmer1 {
public:
    struct Rect {
        int32_t x, y, width, height;
    };
    // rects: one per source track (missing ones crop nothing).
    cqlVideoFileTrimmer2(const std::u16string& source, const std::u16string& destination,
                         const std::vector<Rect>& rects, int64_t first, int64_t last);
    ~cqlVideoFileTrimmer2() override;

    // The rectangle used for track t after the widening and the clip.
    Rect CropRect(size_t track) const { return track < m_rects.size() ? m_rects[track] : Rect{}; }

private:
    struct CropJob {
        std::vector<uint8_t> destination;
        uint32_t prefix = 0;      // bytes copied unchanged before the rows
        uint32_t sourceRowBytes = 0;
        uint32_t rowOffset = 0;   // x in bytes
        uint32_t rowBytes = 0;
        uint32_t rows = 0;
        uint32_t firstRow = 0;    // stored row of the picture's row y
        bool reversed = false;    // stored rows run bottom-up
        bool active = false;
    };

    qlVideoTrackRecord1 CopyRecord(size_t track) override;
    bool PrepareTracks() override;
    bool PrepareFrame() override;
    const void* TrackData(size_t track) override;

    std::vector<Rect> m_rects;
    std::vector<CropJob> m_jobs;
};
