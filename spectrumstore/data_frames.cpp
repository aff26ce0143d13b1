#include "spectrumstore/data_frames.h"

#include <atomic>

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

namespace {

struct ReadAheadWindow {
    uint64_t readerId = 0;
    uint64_t start = 0;
    size_t size = 0;
    uint64_t next = UINT64_MAX; // where an in-order read would start
    std::vector<unsigned char> bytes;
};

} // namespace

uint64_t NewDataReaderId()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

const unsigned char* ViewDataUnit(const ql::File& file, uint64_t readerId, uint64_t offset, size_t bytes, uint64_t limit)
{
    thread_local ReadAheadWindow window;
    if (window.readerId == readerId && offset >= window.start && offset - window.start <= window.size &&
        bytes <= window.size - (offset - window.start)) {
        window.next = offset + bytes;
        return window.bytes.data() + (offset - window.start);
    }
    const bool inOrder = window.readerId == readerId && offset == window.next;
    window.readerId = readerId;
    window.next = offset + bytes;
    window.size = 0;
    // Out of order, only what was asked for: a reader that jumps about would waste the rest.
    size_t wanted = bytes;
    if (inOrder && limit > offset)
        wanted = std::max(bytes, size_t(std::min<uint64_t>(kDataUnitWindowBytes, limit - offset)));
    if (window.bytes.size() < wanted)
        window.bytes.resize(std::max(wanted, kDataUnitWindowBytes));
    size_t got = 0;
    if (FAILED(file.readSomeAt(window.bytes.data(), wanted, offset, got)) || got < bytes)
        return nullptr;
    window.start = offset;
    window.size = got;
    return window.bytes.data();
}

bool ReadDataUnit(const ql::File& file, uint64_t readerId, uint64_t offset, void* out, size_t bytes, uint64_t limit)
{
    if (bytes > kDataUnitWindowBytes)
        return SUCCEEDED(file.readAt(out, bytes, offset));
    const unsigned char* window = ViewDataUnit(file, readerId, offset, bytes, limit);
    if (!window)
        return false;
    std::memcpy(out, window, bytes);
    return true;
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

template <class T>
void cFITSSpectrumChain::Build(const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrateCount)
{
    const auto hold = [this](auto stage) -> auto& {
        using S = typename decltype(stage)::element_type;
        auto holder = std::make_unique<cScopeGCHolder<S>>(std::move(stage));
        S& held = holder->Get();
        m_stages.push_back(std::move(holder));
        return held;
    };
    auto& reader = hold(std::make_unique<cFITSDataReader<T>>(header));
    m_elements = reader.GetSampleCount();
    auto& raw = hold(std::make_unique<cFITSDataFrame<T>>(reader));
    const iDataFrame<T>* last = &hold(std::make_unique<cByteOrderConvertedDataFrame<T>>(raw));
    if (integrateCount != 1)
        last = &hold(std::make_unique<cFITSIntegratedDataFrame<T>>(*last, rowLength, integrateCount));
    auto& converted = hold(std::make_unique<cConvertedDataFrame<T, double>>(*last));
    m_final = &hold(std::make_unique<cFITSSpectraFrame<T>>(reader, converted, rowLength, integrateCount));
}

cFITSSpectrumChain::cFITSSpectrumChain(const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrateCount)
{
    switch (GetBITPIX(header)) {
    case 8: Build<uint8_t>(header, rowLength, integrateCount); break;
    case 16: Build<int16_t>(header, rowLength, integrateCount); break;
    case 32: Build<int32_t>(header, rowLength, integrateCount); break;
    case 64: Build<int64_t>(header, rowLength, integrateCount); break;
    case -32: Build<float>(header, rowLength, integrateCount); break;
    case -64: Build<double>(header, rowLength, integrateCount); break;
    default: throw std::invalid_argument("unsupported BITPIX");
    }
}

cFITSSpectrumChain::~cFITSSpectrumChain()
{
    while (!m_stages.empty())
        m_stages.pop_back();
}
