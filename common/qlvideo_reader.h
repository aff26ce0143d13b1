#pragma once
// Reads ".qlvideo" files: validates the header, track records and record area on Open, keeps
// copies of them, parses the metadata, and reads any frame by number into one buffer per track.
//
// Every size and offset taken from the file is checked against the file's size and the format's
// limits before it sizes a buffer or a read, so a damaged file fails Open with a report to the
// debug output ("cqlVideoFileReader1::Open: <path>: <reason>") and never crashes. A failed Open
// closes what it opened; the reader can be opened again.
//
// One thread at a time. The buffers are page-aligned, sized once (by Open or the first
// ReadFrame) and reused by every ReadFrame; their addresses stay valid until the reader is
// destroyed or opened again.
#include <cstdint>
#include <string>
#include <vector>

#include "common/qlvideo_format.h"
#include "common/qlvideo_metadata.h"
#include "common/qlvideo_support.h"
#include "platform/kernel/files.h"

class cqlVideoFileReader1 {
public:
    // Stores the path; nothing is opened.
    explicit cqlVideoFileReader1(const std::u16string& path);
    ~cqlVideoFileReader1();
    cqlVideoFileReader1(const cqlVideoFileReader1&) = delete;
    cqlVideoFileReader1& operator=(const cqlVideoFileReader1&) = delete;

    // Opens and validates the file and reads frame 0. False when the reader is already open, the
    // file cannot be opened, is not a valid ".qlvideo" file, or frame 0 cannot be read.
    // An empty start time code reads as "00:00:00:00", an empty track name as "Video Track %02d".
    bool Open();
    // Opens and validates like Open but reads no frame and sizes no frame buffer (a picture may
    // be gigabytes): for callers that want the header, or read tracks with ReadTrackInto. The
    // first ReadFrame makes the buffers.
    bool OpenHeaders();
    // Reads frame n (0 <= n < frame count) into the common block and the track buffers.
    // False when n is out of range or the file is shorter than it was at Open.
    bool ReadFrame(int64_t n);
    // Reads only track t of frame n, into target (at least that track's bytes) rather than the
    // reader's buffer. False like ReadFrame, or for a track that does not exist.
    bool ReadTrackInto(int64_t n, size_t track, void* target);

    bool IsOpen() const { return m_file.isOpen(); }
    const std::u16string& Path() const { return m_path; }
    // Valid after a successful Open (the buffers after the first ReadFrame).
    const qlVideoFileHeader1& Header() const { return m_header; }
    const std::vector<qlVideoTrackRecord1>& Tracks() const { return m_tracks; }
    const std::vector<cVirtualAllocBuffer>& FrameBuffers() const { return m_frameBuffers; }
    const cVirtualAllocBuffer& CommonBlock() const { return m_commonBlock; }
    const cqlVideoMetadata1& Metadata() const { return m_metadata; }
    // The start time code as the file holds it: empty where Header() shows "00:00:00:00" for none.
    std::u16string StoredStartTimeCode() const;
    // Whether frames first..last all lay inside the file when it was opened (a copy cut short
    // holds fewer than its header counts); false when closed or for a range outside the frames.
    bool HoldsFrames(int64_t first, int64_t last) const;

private:
    bool Fail(const char* reason);
    // Where frame n's record starts; false when the reader is closed or n is out of range.
    bool FrameOffset(int64_t n, uint64_t* offset) const;
    bool ReportUnreadable(const char* function, int64_t n) const;
    bool ReadRecordArea(uint64_t areaStart);
    // The track buffers and the common block, when not made yet; false without memory.
    bool MakeFrameBuffers();
    void Close();

    std::u16string m_path;
    ql::File m_file;
    alignas(8) qlVideoFileHeader1 m_header{}; // aligned so that its i64 fields can be bound to references
    std::vector<qlVideoTrackRecord1> m_tracks;
    std::vector<cVirtualAllocBuffer> m_frameBuffers;
    cqlVideoMetadata1 m_metadata;
    cVirtualAllocBuffer m_commonBlock;
    bool m_noStartTimeCode = false; // the header's field was empty
    uint64_t m_fileSize = 0;         // at open
    uint64_t m_recordBytes = 0;      // common block and tracks of one frame
};
