#include "spectrumstore/data_frames.h"

std::optional<uint64_t> FITSDataElementCount(const cFITSHeaderBlock& header, uint32_t elementBytes,
                                             uint64_t fileBytes)
{
    const int32_t axes = GetNAXIS(header);
    if (axes < 1 || axes > 999)
        return std::nullopt;
    uint64_t count = 1;
    for (int n = 1; n <= axes; ++n) {
        const int32_t size = GetNAXISn(header, n);
        if (size <= 0 || count > std::numeric_limits<uint64_t>::max() / uint64_t(size))
            return std::nullopt;
        count *= uint64_t(size);
    }
    if (header.dataOffset > fileBytes || count > (fileBytes - header.dataOffset) / elementBytes)
        return std::nullopt;
    return count;
}

cUniversalFileDataFrame<double>::cUniversalFileDataFrame(uint64_t length, const ql::File* file, int64_t offset)
    : m_length(length), m_file(file), m_offset(offset)
{
    if (length > 0 && (!file || !file->isOpen()))
        throw std::invalid_argument(spectrum_text::kBadStream);
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    if (offset < 0 || length > kMax / sizeof(double) || uint64_t(offset) > kMax - length * sizeof(double))
        throw std::length_error(spectrum_text::kLengthTooLarge);
}

void cUniversalFileDataFrame<double>::CopyChecked(uint64_t start, uint64_t count, double* destination) const
{
    const uint64_t offset = uint64_t(m_offset) + start * sizeof(double);
    if (FAILED(m_file->readAt(destination, size_t(count * sizeof(double)), offset)))
        throw cFileFrameFailure(spectrum_text::kFileRead);
}
