/*
 * Reads a binary sync file and trims copies of it. Load checks the signature and header, parses
 * each channel descriptor into volt and user scales, and sets the row stride. It then reads every
 * row once in large chunks and splits the rows into segments wherever the masked marker word
 * changes in the way the header's mode asks for. FrameRows maps a frame number to its segment, and
 * WriteTrimmed copies the header, the descriptors and the contiguous rows of a frame range into a
 * pending file that is committed under the source's name.
 */
#include "avitools/qlbin_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "avitools/file_ops.h"
#include "avitools/file_set.h"
#include "platform/base/bytereader.h"
#include "platform/kernel/paths.h"

namespace ql::avitools {
namespace {

constexpr std::array<uint8_t, 16> kSignature = {0xEF, 0x6F, 0x16, 0x96, 0xCF, 0xA4, 0x90, 0x4F,
                                                0x90, 0x25, 0xCA, 0x27, 0x27, 0x0B, 0x5F, 0x74};
constexpr uint64_t kScanChunk = 128ull << 20;
constexpr uint64_t kCopyWindow = 8ull << 20;

double readDouble(ByteReader& in)
{
    // Reads the eight little-endian bytes as an integer and copies its bits into the double,
    // without any numeric conversion.
    const uint64_t bits = in.read<uint64_t>(std::endian::little);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string boundedText(std::string_view field)
{
    // With no NUL, find returns npos and the whole field is kept.
    return std::string(field.substr(0, field.find('\0')));
}

cQlbinChannel parseChannel(int index, std::string descriptor)
{
    cQlbinChannel channel;
    channel.index = index;
    // The offsets follow the 412-byte layout: codes at 8 and 10, volts at 12 and 20, flags at 52
    // and 56, user points from 60, unit at 92 and name at 156.
    ByteReader in(descriptor.data(), descriptor.size());
    (void)in.skip(8);
    const uint16_t codeLow = in.u16(std::endian::little);
    const uint16_t codeHighRaw = in.u16(std::endian::little);
    const double voltsLow = readDouble(in);
    const double voltsHigh = readDouble(in);
    (void)in.skip(24);
    channel.userScale = in.u32(std::endian::little) != 0;
    const bool userLimits = in.u32(std::endian::little) != 0;
    const double e1 = readDouble(in), e2 = readDouble(in), u1 = readDouble(in), u2 = readDouble(in);
    // A raw high code of 0 stands for the full 16-bit span, 65536. The volt scale is always
    // limited, so a code outside the calibration clamps to the nearer volt end.
    channel.volts = {double(codeLow), codeHighRaw ? double(codeHighRaw) : 65536.0, voltsLow, voltsHigh, true, "V"};
    channel.user = {e1, e2, u1, u2, userLimits, boundedText(std::string_view(descriptor).substr(92, 64))};
    channel.name = boundedText(std::string_view(descriptor).substr(156, 256));
    channel.descriptor = std::move(descriptor);
    return channel;
}

} // namespace

double cQlbinScale::apply(double x) const
{
    // A degenerate calibration maps everything to its first point rather than to infinity.
    const double value = x1 == x0 ? y0 : y0 + (x - x0) * (y1 - y0) / (x1 - x0);
    // For example, x0 = 0, x1 = 65536, y0 = -10 and y1 = 10 map raw 32768 to 0, and with limits a
    // result of 12 becomes 10.
    return limited ? std::clamp(value, std::min(y0, y1), std::max(y0, y1)) : value;
}

double cQlbinChannel::value(uint16_t raw) const
{
    const double v = volts.apply(raw);
    // The user scale takes the volts, not the raw code, as its input.
    return userScale ? user.apply(v) : v;
}

bool cQlbinFile::Load(const std::string& path, uint64_t segmentCapacity)
{
    // Closing first means any failed return below leaves the object empty.
    Close();
    File file;
    if (FAILED(file.open(path)))
        return false;
    const std::optional<uint64_t> size = file.size();
    std::string header(kQlbinHeaderBytes, '\0');
    if (!size || *size < kQlbinHeaderBytes || FAILED(file.readAt(header.data(), header.size(), 0)) ||
        std::memcmp(header.data(), kSignature.data(), kSignature.size()) != 0)
        return false;
    ByteReader in(header.data(), header.size());
    (void)in.skip(16);
    const uint32_t dataOffset = in.u32(std::endian::little);
    (void)in.skip(24);
    const uint64_t reserved = in.read<uint64_t>(std::endian::little);
    const uint16_t mask = in.u16(std::endian::little);
    const uint16_t mode = in.u16(std::endian::little);
    (void)in.skip(16);
    const uint32_t channelCount = in.u32(std::endian::little);
    // Checked in 64 bits before anything is sized by them: the rows follow the descriptors.
    const uint64_t descriptorEnd = kQlbinHeaderBytes + uint64_t(kQlbinDescriptorBytes) * channelCount;
    // With 0 channels the data must start right at byte 76.
    if (descriptorEnd != dataOffset || dataOffset > *size)
        return false;

    std::string descriptors(descriptorEnd - kQlbinHeaderBytes, '\0');
    if (FAILED(file.readAt(descriptors.data(), descriptors.size(), kQlbinHeaderBytes)))
        return false;
    // The file is taken over only once the descriptors have read.
    m_file = std::move(file);
    for (uint32_t i = 0; i < channelCount; ++i)
        m_channels.push_back(parseChannel(int(i), descriptors.substr(size_t(i) * kQlbinDescriptorBytes, kQlbinDescriptorBytes)));
    m_path = path;
    m_dataOffset = dataOffset;
    m_reserved = reserved;
    // Each row holds two bytes per channel plus the two-byte marker, rounded up to a multiple of
    // 4. For example, 3 channels give (6 + 5) & ~3 = 8.
    m_stride = uint32_t((2ull * channelCount + 5) & ~3ull);
    // A trailing partial row is not counted.
    m_rowCount = (*size - dataOffset) / m_stride;
    m_header = std::move(header);
    m_file.advise(File::Advice::sequential);
    // A read failure during the scan closes the object again, so Load never returns true with
    // half-built segments.
    if (!scanRows(mask, mode, segmentCapacity)) {
        Close();
        return false;
    }
    return true;
}

bool cQlbinFile::scanRows(uint16_t mask, uint16_t mode, uint64_t capacity)
{
    // A file holds at most one segment per row, so the capacity never sizes more than that.
    capacity = std::min<uint64_t>(capacity, m_rowCount + 1);
    m_segments.clear();
    // The reservation is capped at 2^20 entries. Beyond that the vector grows as needed.
    m_segments.reserve(size_t(std::min<uint64_t>(capacity, 1u << 20)));
    const uint64_t chunkRows = std::max<uint64_t>(1, kScanChunk / m_stride);
    // The chunk holds at least one row, even for an empty data area.
    std::vector<uint8_t> chunk(size_t(std::min(chunkRows, std::max<uint64_t>(m_rowCount, 1)) * m_stride));
    bool havePrev = false;
    uint16_t prev = 0;
    QlbinSegment current;
    // Segments past the capacity are dropped, but the scan goes on to the end of the rows.
    auto record = [&] {
        if (m_segments.size() < capacity)
            m_segments.push_back(current);
    };
    uint64_t row = 0;
    while (row < m_rowCount) {
        const uint64_t rows = std::min<uint64_t>(chunkRows, m_rowCount - row);
        if (FAILED(m_file.readAt(chunk.data(), size_t(rows * m_stride), m_dataOffset + row * m_stride)))
            return false;
        for (uint64_t i = 0; i < rows; ++i, ++row) {
            // The marker is the last two bytes of each row, read little-endian.
            const uint8_t* marker = chunk.data() + (i + 1) * m_stride - 2;
            const uint16_t m = uint16_t((marker[0] | marker[1] << 8) & mask);
            // The first row only sets the reference marker, so it never opens a segment.
            if (!havePrev) {
                prev = m;
                havePrev = true;
            }
            if (m != prev) {
                // In mode 1 a change to a nonzero marker opens a segment, in mode 2 a change to
                // zero does, and in any other mode every change does. Rows before the first
                // opening count into a segment starting at row 0.
                const bool starts = mode == 1 ? m != 0 : mode == 2 ? m == 0 : true;
                if (starts) {
                    record();
                    current = {int64_t(row), 0};
                }
                prev = m;
            }
            ++current.rows;
        }
    }
    if (current.rows > 0)
        record();
    return true;
}

QlbinSegment cQlbinFile::FrameRows(uint32_t frame) const
{
    const size_t count = m_segments.size();
    if (frame < count)
        return m_segments[frame];
    if (count == 0)
        return {};
    const QlbinSegment& lastSeg = m_segments.back();
    const uint64_t span = uint64_t(lastSeg.firstRow - m_segments.front().firstRow) + lastSeg.rows;
    // For example, segments {0,10}, {10,12} and {22,11} span 33 rows, so the average is (33 + 1) /
    // 3 = 11. Frame 5 then starts at 22 + 11 + 2 * 11 = 55 and has 11 rows.
    const uint64_t average = std::max<uint64_t>(1, (span + count / 2) / count);
    // Frames after the recording follow the last segment back to back.
    const uint64_t firstRow = uint64_t(lastSeg.firstRow) + lastSeg.rows + (uint64_t(frame) - count) * average;
    return {int64_t(firstRow), uint32_t(std::min<uint64_t>(average, UINT32_MAX))};
}

HRESULT cQlbinFile::WriteTrimmed(const std::string& targetFolder, int64_t first, int64_t last)
{
    if (first < 0 || last < 0 || first > last || last > int64_t(UINT32_MAX))
        return E_INVALIDARG;
    if (!m_file.isOpen())
        return E_UNEXPECTED;
    // The source's own folder keeps the file being read; a folder not shown to be it gets a copy,
    // never over the source.
    if (isSameFolder(ParentFolder(m_path), FinalFolder(targetFolder)))
        return S_FALSE;
    if (ReplacesSourceEntry(joinPath(targetFolder, fileNamePart(m_path)), m_path))
        return E_ACCESSDENIED;
    const QlbinSegment lastRows = FrameRows(uint32_t(last));
    // Both ends are clamped to the rows the file holds, so an extrapolated range past the end
    // copies fewer rows or none.
    const uint64_t startRow = std::min<uint64_t>(uint64_t(FrameRows(uint32_t(first)).firstRow), m_rowCount);
    const uint64_t endRow = std::clamp<uint64_t>(uint64_t(lastRows.firstRow) + lastRows.rows, startRow, m_rowCount);

    PendingFile target;
    if (FAILED(PendingFile::create(targetFolder, ".qlbin", target)))
        return E_FAIL;
    uint64_t written = 0;
    auto append = [&](const void* data, size_t bytes) {
        const bool ok = SUCCEEDED(target.writeAt(data, bytes, written));
        written += bytes;
        return ok;
    };
    // The header and descriptors are written back byte for byte as they were read.
    if (!append(m_header.data(), m_header.size()))
        return E_FAIL;
    for (const cQlbinChannel& channel : m_channels) {
        if (!append(channel.descriptor.data(), channel.descriptor.size()))
            return E_FAIL;
    }
    // The kept rows are contiguous: one pass through the window reads each byte once.
    std::vector<char> window(size_t(std::min<uint64_t>(kCopyWindow, std::max<uint64_t>((endRow - startRow) * m_stride, 1))));
    uint64_t offset = m_dataOffset + startRow * m_stride;
    const uint64_t end = m_dataOffset + endRow * m_stride;
    while (offset < end) {
        const size_t bytes = size_t(std::min<uint64_t>(window.size(), end - offset));
        if (FAILED(m_file.readAt(window.data(), bytes, offset)) || !append(window.data(), bytes))
            return E_FAIL;
        offset += bytes;
    }
    // The PendingFile removes the partial copy on every failed path above.
    return FAILED(target.commit(joinPath(targetFolder, fileNamePart(m_path)))) ? E_FAIL : S_OK;
}

void cQlbinFile::Close()
{
    m_file.close();
    m_path.clear();
    m_segments.clear();
    m_channels.clear();
    m_header.clear();
    m_stride = 0;
    m_rowCount = 0;
    m_dataOffset = 0;
}

std::vector<std::unique_ptr<cQlbinFile>> LoadQlbinFiles(const std::string& moviePath, uint64_t segmentCapacity)
{
    std::vector<std::unique_ptr<cQlbinFile>> files;
    for (const std::string& path : ScanSyncFiles(ParentFolder(moviePath)).binary) {
        auto file = std::make_unique<cQlbinFile>();
        if (file->Load(path, segmentCapacity))
            files.push_back(std::move(file));
    }
    return files;
}

} // namespace ql::avitools
