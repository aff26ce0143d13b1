/*
 * Opens a ".qlvideo" file by reading the header, the track records that follow it and a
 * length-prefixed record area, and checks each against the file size before anything is sized from
 * it. OpenHeaders does that validation and fills in defaults; Open then makes the frame buffers
 * and reads frame 0. Every failure goes through Fail, which logs the reason and calls Close, so
 * the reader is left closed with only its path kept. ReadFrame and ReadTrackInto both start from
 * FrameOffset, and a frame record is the common block followed by each track's bytes in track
 * order.
 */
#include "common/qlvideo_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/bytereader.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"
#include "platform/kernel/parallel.h"
#include "platform/text/encoding.h"

namespace {

// Files of this system hold a few kilobytes of records; more is damage, not data.
constexpr uint32_t kMaxRecordArea = 16u << 20;

// Reads the whole range or fails; a short read is a failure.
bool readFully(const ql::File& file, void* data, size_t bytes, uint64_t offset)
{
    return SUCCEEDED(file.readAt(data, bytes, offset));
}

} // namespace

cqlVideoFileReader1::cqlVideoFileReader1(const std::u16string& path) : m_path(path) {}

cqlVideoFileReader1::~cqlVideoFileReader1() { Close(); }

// Resets every field except the path, so the same reader can be opened again after a failure or
// after the destructor's earlier call.
void cqlVideoFileReader1::Close()
{
    m_file.close();
    m_header = {};
    m_tracks.clear();
    m_frameBuffers.clear();
    m_metadata.Clear();
    m_commonBlock.Free();
    m_noStartTimeCode = false;
    m_fileSize = 0;
    m_recordBytes = 0;
}

std::u16string cqlVideoFileReader1::StoredStartTimeCode() const
{
    // When the file held no start time code, OpenHeaders wrote the "00:00:00:00" default into
    // m_header; this flag is then the only record that the field was empty.
    if (m_noStartTimeCode)
        return {};
    return qlVideoFieldText(m_header.startTimeCode, std::size(m_header.startTimeCode));
}

bool cqlVideoFileReader1::HoldsFrames(int64_t first, int64_t last) const
{
    return m_file.isOpen() && qlVideoHoldsFrames(m_header, m_recordBytes, m_fileSize, first, last);
}

bool cqlVideoFileReader1::Fail(const char* reason)
{
    ql::outputDebugString("cqlVideoFileReader1::Open: " + ql::utf16ToUtf8(m_path) + ": " + reason);
    Close();
    return false;
}

bool cqlVideoFileReader1::OpenHeaders()
{
    // Refused without touching any state, so an open reader keeps its header, tracks and buffer
    // addresses.
    if (m_file.isOpen())
        return false;
    if (FAILED(m_file.open(ql::utf16ToUtf8(m_path))))
        return Fail(errno == EINVAL || errno == EISDIR ? "not a regular file" : std::strerror(errno));
    const std::optional<uint64_t> size = m_file.size();
    if (!size)
        return Fail(std::strerror(errno));
    const uint64_t fileSize = *size;
    m_file.advise(ql::File::Advice::sequential);

    // The header is read straight into m_header at offset 0, and qlVideoCheckHeader answers a
    // reason string or null.
    if (!readFully(m_file, &m_header, sizeof m_header, 0))
        return Fail("file shorter than its header");
    if (const char* why = qlVideoCheckHeader(m_header))
        return Fail(why);

    // trackCount sizes the vector only after qlVideoCheckHeader has passed; all records are then
    // read in one call right after the header.
    m_tracks.resize(m_header.trackCount);
    if (!readFully(m_file, m_tracks.data(), m_tracks.size() * sizeof(qlVideoTrackRecord1), kqlVideoHeaderSize))
        return Fail("file shorter than its track records");
    uint64_t trackBytes = 0;
    for (const qlVideoTrackRecord1& track : m_tracks) {
        // A zero-byte track is rejected here because the per-frame stride below is the common
        // block plus these sizes.
        if (track.bytes == 0)
            return Fail("track with 0 bytes per frame");
        if (!qlVideoFieldIsTerminated(track.name, std::size(track.name)))
            return Fail("unterminated track name");
        trackBytes += track.bytes;
    }
    if (const char* why = qlVideoCheckSlots(m_header, trackBytes, fileSize))
        return Fail(why);
    // Both values are stored only after every check above has passed; HoldsFrames needs them.
    // Example: common block 64, tracks of 1000 and 2000 bytes give a record of 3064 bytes.
    m_fileSize = fileSize;
    m_recordBytes = m_header.commonBlockSize + trackBytes;

    // The track count is widened to 64 bits before the multiply, and the on-disk record size is
    // used rather than sizeof.
    const uint64_t areaStart = kqlVideoHeaderSize + uint64_t{kqlVideoTrackRecordSize} * m_header.trackCount;
    if (!ReadRecordArea(areaStart))
        return false;

    // Defaults are written only once every check has passed. Example: unnamed tracks 0 and 3
    // become "Video Track 00" and "Video Track 03", numbered from zero.
    m_noStartTimeCode = m_header.startTimeCode[0] == 0;
    if (m_noStartTimeCode)
        qlVideoSetFieldText(m_header.startTimeCode, std::size(m_header.startTimeCode), u"00:00:00:00");
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks[i].name[0] == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "Video Track %02u", static_cast<unsigned>(i));
            qlVideoSetFieldText(m_tracks[i].name, std::size(m_tracks[i].name), ql::utf8ToUtf16(name));
        }
    }
    return true;
}

bool cqlVideoFileReader1::Open()
{
    // OpenHeaders has already logged and closed on its own failure, so its false passes straight
    // through; the later steps need Fail to close again.
    if (!OpenHeaders())
        return false;
    if (!MakeFrameBuffers())
        return Fail("out of memory for the frame buffers");
    if (!ReadFrame(0))
        return Fail("frame 0 cannot be read");
    return true;
}

bool cqlVideoFileReader1::MakeFrameBuffers()
{
    // Nothing is made when the buffers already exist, or when there are no tracks; in that case
    // the common block is not sized here either.
    if (!m_frameBuffers.empty() || m_tracks.empty())
        return true;
    // Every size below was checked against the stride, which fits in the file.
    std::vector<cVirtualAllocBuffer> buffers(m_tracks.size());
    // The buffers are built in a local vector, so a failure midway leaves m_frameBuffers empty and
    // a later call tries again.
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        if (!buffers[i].TryResize(m_tracks[i].bytes))
            return false;
    }
    if (!m_commonBlock.TryResize(m_header.commonBlockSize))
        return false;
    m_frameBuffers = std::move(buffers);
    return true;
}

bool cqlVideoFileReader1::ReadRecordArea(uint64_t areaStart)
{
    // The area opens with a 4-byte little-endian length that counts those 4 bytes themselves.
    uint8_t lengthBytes[4];
    if (!readFully(m_file, lengthBytes, 4, areaStart))
        return Fail("file shorter than its record area");
    const uint32_t length = ql::ByteReader(lengthBytes, 4).u32le();
    if (length == 0)
        return true; // no records
    if (length < 4)
        return Fail("record area length below 4");
    // The area must end at or before the frame data. Example: areaStart 1024 and dataOffset 4096
    // allow a length up to 3072.
    if (length > m_header.dataOffset - areaStart)
        return Fail("record area runs into the frame data");
    if (length > kMaxRecordArea)
        return Fail("record area too large");

    std::vector<uint8_t> area(length - 4);
    if (!readFully(m_file, area.data(), area.size(), areaStart + 4))
        return Fail("file shorter than its record area");
    ql::ByteReader records(area);
    // Each record is a u32 type and a u32 size that counts its own 8-byte head. Example: size 24
    // skips 16 body bytes; a size below 8 cannot hold its head and is rejected.
    while (records.remaining() > 0) {
        const size_t start = records.position();
        const uint32_t type = records.u32le();
        const uint32_t size = records.u32le();
        if (!records.ok())
            return Fail("record header cut off");
        if (size < 8 || !records.skip(size - 8))
            return Fail("record size out of range");
        // The slice includes the type and size fields, so the metadata parser gets the whole
        // record; records of any other type are only skipped.
        const ql::ByteReader record = records.slice(start, size);
        if (type == kqlVideoMetadataRecordType && !m_metadata.Parse(record.bytes().data(), record.size()))
            return Fail("damaged metadata record");
    }
    return true;
}

bool cqlVideoFileReader1::FrameOffset(int64_t n, uint64_t* offset) const
{
    return m_file.isOpen() && qlVideoFrameOffset(m_header, n, offset);
}

bool cqlVideoFileReader1::ReportUnreadable(const char* function, int64_t n) const
{
    ql::outputDebugString(std::string("cqlVideoFileReader1::") + function + ": " + ql::utf16ToUtf8(m_path) +
                          ": frame " + std::to_string(n) + " cannot be read");
    return false;
}

bool cqlVideoFileReader1::ReadFrame(int64_t n)
{
    uint64_t offset = 0;
    if (!FrameOffset(n, &offset))
        return false;
    if (!MakeFrameBuffers())
        return ReportUnreadable("ReadFrame", n);

    ql::File::Buffer parts[kqlVideoMaxTracks + 1];
    ql::ReadSegment segments[kqlVideoMaxTracks + 1];
    // The common block goes first and the tracks follow in order; each part's file offset is the
    // frame offset plus the bytes of the parts before it.
    int count = 0;
    size_t total = 0;
    auto add = [&](void* data, size_t bytes) {
        parts[count] = {data, bytes};
        segments[count] = {data, bytes, offset + total};
        total += bytes;
        ++count;
    };
    if (m_commonBlock.Size())
        add(m_commonBlock.Data(), m_commonBlock.Size());
    for (const cVirtualAllocBuffer& buffer : m_frameBuffers)
        add(buffer.Data(), buffer.Size());
    // Large pictures are read in parallel parts; small frames in one system call.
    const bool read = total >= ql::kParallelWorthBytes
                          ? ql::readSegments(m_file.fd(), segments, size_t(count))
                          : SUCCEEDED(m_file.readAt(std::span(parts, size_t(count)), offset));
    // Both paths read the same buffers at the same offsets; a failure from either is logged with
    // the frame number.
    return read || ReportUnreadable("ReadFrame", n);
}

bool cqlVideoFileReader1::ReadTrackInto(int64_t n, size_t track, void* target)
{
    uint64_t offset = 0;
    if (track >= m_tracks.size() || !target || !FrameOffset(n, &offset))
        return false;
    // The track starts after the common block and every earlier track. Example: common 64, tracks
    // 1000 and 2000, track 2 of a frame at F begins at F + 3064.
    offset += m_header.commonBlockSize;
    for (size_t t = 0; t < track; ++t)
        offset += m_tracks[t].bytes;
    const ql::ReadSegment segment{target, m_tracks[track].bytes, offset};
    return ql::readSegments(m_file.fd(), &segment, 1) || ReportUnreadable("ReadTrackInto", n);
}
