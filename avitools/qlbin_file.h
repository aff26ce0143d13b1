#pragma once
// Binary sync files "*.qlbin": rows of 16-bit channel samples with a marker word whose changes
// mark the video frames. A trim-copy keeps the header and channel descriptors and the rows
// recorded during the kept frames.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avitools/export.h"
#include "platform/base/hresult.h"
#include "platform/kernel/files.h"

namespace ql::avitools {

constexpr size_t kQlbinHeaderBytes = 76;
constexpr size_t kQlbinDescriptorBytes = 412;

struct QlbinSegment {
    int64_t firstRow = 0;
    uint32_t rows = 0;
    friend bool operator==(const QlbinSegment&, const QlbinSegment&) = default;
};

// Linear map a + (x - x0) * (y1 - y0) / (x1 - x0), optionally limited to the smaller and larger
// of y0 and y1.
struct QLAVITOOLS_API cQlbinScale {
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    bool limited = false;
    std::string unit;
    double apply(double x) const;
};

struct QLAVITOOLS_API cQlbinChannel {
    int index = 0;
    std::string descriptor; // the 412 bytes, carried unchanged
    std::string name;
    cQlbinScale volts;
    bool userScale = false;
    cQlbinScale user;
    double value(uint16_t raw) const;
};

class QLAVITOOLS_API cQlbinFile {
public:
    // False (the object stays closed) for a file that cannot be read, lacks the signature, or
    // whose channel count and data offset do not fit the file.
    bool Load(const std::string& path, uint64_t segmentCapacity);
    // The rows of a frame; frames past the recorded segments are extrapolated from the average
    // segment length over the recorded span.
    QlbinSegment FrameRows(uint32_t frame) const;
    // Writes the file of the same name into targetFolder with the rows of frames first..last.
    // S_FALSE (nothing written) into the file's own folder; E_INVALIDARG for negative frames or
    // first > last; E_FAIL on a read or write failure, with nothing left at the target.
    HRESULT WriteTrimmed(const std::string& targetFolder, int64_t first, int64_t last);
    void Close();

    const std::string& path() const { return m_path; }
    const std::vector<QlbinSegment>& segments() const { return m_segments; }
    const std::vector<cQlbinChannel>& channels() const { return m_channels; }
    uint32_t stride() const { return m_stride; }
    uint64_t rowCount() const { return m_rowCount; }

private:
    bool scanRows(uint16_t mask, uint16_t mode, uint64_t capacity);

    File m_file;
    std::string m_path;
    uint32_t m_dataOffset = 0;
    uint64_t m_reserved = 0; // the 8 bytes at 44, kept with the file
    std::vector<QlbinSegment> m_segments;
    std::vector<cQlbinChannel> m_channels;
    uint32_t m_stride = 0;
    uint64_t m_rowCount = 0;
    std::string m_header;
};

// Every "*.qlbin" of the movie's folder that loads, in scan order.
QLAVITOOLS_API std::vector<std::unique_ptr<cQlbinFile>> LoadQlbinFiles(const std::string& moviePath,
                                                                     uint64_t segmentCapacity);

} // namespace ql::avitools
