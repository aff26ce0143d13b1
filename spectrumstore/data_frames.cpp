/*
 * Reads a FITS data unit as spectra of doubles: it checks the data sizes against the file, serves
 * reads through a per-thread read-ahead window, and builds the stage chain. cFITSSpectrumChain's
 * constructor picks the element type from BITPIX, and Build<T> stacks the stages. Reads of the
 * chain go to cFITSSpectraFrame. It takes bytes straight from cFITSDataReader::View, which uses
 * ViewDataUnit's thread_local window, and falls back to the stacked stages when a piece does not
 * fit that window. Kernels are chosen on each fused read from the processor's vector units, found
 * once, and a limit shared by all threads.
 */
#include "spectrumstore/data_frames.h"

#include <atomic>

std::optional<uint64_t> FITSDataElementCount(const cFITSHeaderBlock& header, uint32_t elementBytes,
                                             uint64_t fileBytes)
{
    const int32_t axes = GetNAXIS(header);
    // NAXIS must be between 1 and 999; any other value is rejected before any axis is read.
    if (axes < 1 || axes > 999)
        return std::nullopt;
    uint64_t count = 1;
    for (int n = 1; n <= axes; ++n) {
        const int32_t size = GetNAXISn(header, n);
        // The product is checked by division before it is formed, so it never wraps. For example,
        // when count is already 2^40, any size above 2^24 is rejected.
        if (size <= 0 || count > std::numeric_limits<uint64_t>::max() / uint64_t(size))
            return std::nullopt;
        count *= uint64_t(size);
    }
    // Dividing the bytes after dataOffset by the element size avoids computing count *
    // elementBytes, which could overflow.
    if (header.dataOffset > fileBytes || count > (fileBytes - header.dataOffset) / elementBytes)
        return std::nullopt;
    return count;
}

namespace {

// Each thread has one window. start and size describe the bytes it holds, and next is where the
// last request ended. readerId 0 matches no reader, because ids start at 1.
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
    // The counter is atomic because readers are built on different threads, and each one needs an
    // id of its own.
    static std::atomic<uint64_t> last{0};
    return ++last;
}

const unsigned char* ViewDataUnit(const ql::File& file, uint64_t readerId, uint64_t offset, size_t bytes, uint64_t limit)
{
    thread_local ReadAheadWindow window;
    // This hit test uses only subtractions, so offset + bytes is never formed. With start 1000 and
    // size 4096, a request at 2000 for 3000 bytes hits (3000 <= 3096), and one for 3200 bytes
    // misses.
    if (window.readerId == readerId && offset >= window.start && offset - window.start <= window.size &&
        bytes <= window.size - (offset - window.start)) {
        // next is updated on a hit too, so a request that begins just past the served bytes still
        // counts as in order.
        window.next = offset + bytes;
        return window.bytes.data() + (offset - window.start);
    }
    // This is tested before readerId is overwritten, so a different reader at the same offset is
    // never treated as in order.
    const bool inOrder = window.readerId == readerId && offset == window.next;
    window.readerId = readerId;
    window.next = offset + bytes;
    // The buffer may be partly overwritten by a read that then fails, so the window is emptied
    // before the read.
    window.size = 0;
    // Out of order, only what was asked for: a reader that jumps about would waste the rest.
    size_t wanted = bytes;
    // An in-order read fills the whole window but stops at limit. With 100000 bytes left before
    // limit, 100000 bytes are read, or bytes if that is larger.
    if (inOrder && limit > offset)
        wanted = std::max(bytes, size_t(std::min<uint64_t>(kDataUnitWindowBytes, limit - offset)));
    // The buffer only grows, and never below one window, so later in-order reads on this thread do
    // not reallocate it.
    if (window.bytes.size() < wanted)
        window.bytes.resize(std::max(wanted, kDataUnitWindowBytes));
    size_t got = 0;
    // A short read is accepted if it covers the bytes requested. The window then holds only what
    // was actually read.
    if (FAILED(file.readSomeAt(window.bytes.data(), wanted, offset, got)) || got < bytes)
        return nullptr;
    window.start = offset;
    window.size = got;
    return window.bytes.data();
}

bool ReadDataUnit(const ql::File& file, uint64_t readerId, uint64_t offset, void* out, size_t bytes, uint64_t limit)
{
    // A read larger than the window goes straight into out with one pread and leaves the window as
    // it was.
    if (bytes > kDataUnitWindowBytes)
        return SUCCEEDED(file.readAt(out, bytes, offset));
    const unsigned char* window = ViewDataUnit(file, readerId, offset, bytes, limit);
    if (!window)
        return false;
    // The view lasts only until this thread's next read, so it is copied at once.
    std::memcpy(out, window, bytes);
    return true;
}

namespace {

// The per-sample loops of a fused read. Wider vector units do more samples per instruction.
template <class T>
[[gnu::always_inline]] inline void ConvertBigEndian(const unsigned char* bytes, uint64_t n, double* out)
{
    for (uint64_t i = 0; i < n; ++i)
        out[i] = double(spectrum_detail::LoadBigEndian<T>(bytes + i * sizeof(T)));
}

// The means of the m runs (m > 1) of n elements at runs + t * stride elements, with the additions
// of the stages in their order.
template <class T, class Sum>
[[gnu::always_inline]] inline void MeansOfRuns(const unsigned char* runs, uint64_t stride, uint64_t m, uint64_t n, double* out)
{
    // stride is counted in elements, so it is scaled by sizeof(T) to give the byte address of run
    // t.
    const auto run = [runs, stride](uint64_t t) { return runs + t * stride * sizeof(T); };
    std::array<Sum, spectrum_detail::kIntegrationChunk> sums;
    uint64_t t = 0;
    // Integer sums may start from the first run; float ones start from 0, as 0 + -0 is +0.
    if constexpr (std::is_floating_point_v<T>) {
        std::fill_n(sums.begin(), n, Sum{});
    } else {
        // Seeding the sums from run 0 saves one pass of additions, and t becomes 1.
        const unsigned char* first = run(t++);
        for (uint64_t i = 0; i < n; ++i)
            sums[i] = Sum(spectrum_detail::LoadBigEndian<T>(first + i * sizeof(T)));
    }
    // For integers with m = 2, run 0 seeded the sums, this loop does nothing, and run 1 is added
    // below.
    for (; t + 1 < m; ++t)
        spectrum_detail::Accumulate<T, true>(sums.data(), run(t), n);
    // The last run is added as the means are taken.
    const unsigned char* last = run(m - 1);
    // Adding the last run inside the mean loop saves one more pass over the sums.
    spectrum_detail::WithMean<T, Sum>(m, [&](auto mean) {
        for (uint64_t i = 0; i < n; ++i)
            out[i] = double(mean(sums[i] + Sum(spectrum_detail::LoadBigEndian<T>(last + i * sizeof(T)))));
    });
}

// Each kernel once per instruction set; the widest the processor has is picked as the chain reads.
#if defined(__x86_64__)
#define SPECTRUM_TARGET_AVX2 [[gnu::target("avx2")]]
#define SPECTRUM_TARGET_AVX512 [[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]]
#else
#define SPECTRUM_TARGET_AVX2
#define SPECTRUM_TARGET_AVX512
#endif

// The wrappers share one body; because it is force-inlined, each target attribute compiles its own
// copy of the loop.
template <class T>
void ConvertBigEndianBaseline(const unsigned char* bytes, uint64_t n, double* out)
{
    ConvertBigEndian<T>(bytes, n, out);
}

template <class T>
SPECTRUM_TARGET_AVX2 void ConvertBigEndianAvx2(const unsigned char* bytes, uint64_t n, double* out)
{
    ConvertBigEndian<T>(bytes, n, out);
}

template <class T>
SPECTRUM_TARGET_AVX512 void ConvertBigEndianAvx512(const unsigned char* bytes, uint64_t n, double* out)
{
    ConvertBigEndian<T>(bytes, n, out);
}

template <class T, class Sum>
void MeansOfRunsBaseline(const unsigned char* runs, uint64_t stride, uint64_t m, uint64_t n, double* out)
{
    MeansOfRuns<T, Sum>(runs, stride, m, n, out);
}

template <class T, class Sum>
SPECTRUM_TARGET_AVX2 void MeansOfRunsAvx2(const unsigned char* runs, uint64_t stride, uint64_t m, uint64_t n, double* out)
{
    MeansOfRuns<T, Sum>(runs, stride, m, n, out);
}

template <class T, class Sum>
SPECTRUM_TARGET_AVX512 void MeansOfRunsAvx512(const unsigned char* runs, uint64_t stride, uint64_t m, uint64_t n, double* out)
{
    MeansOfRuns<T, Sum>(runs, stride, m, n, out);
}

using spectrum_detail::VectorUnits;

// Relaxed ordering is enough, because every kernel gives the same samples and the value only
// chooses between them.
std::atomic<VectorUnits> g_vectorUnitLimit{VectorUnits::avx512};

VectorUnits ProcessorVectorUnits()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return VectorUnits::avx512;
    if (__builtin_cpu_supports("avx2"))
        return VectorUnits::avx2;
#endif
    return VectorUnits::baseline;
}

template <class F>
F ForVectorUnits(F baseline, F avx2, F avx512)
{
    // The processor is queried once; the limit is read on every call, so a change applies to the
    // next fused read. std::min relies on the enum running from narrow to wide.
    static const VectorUnits processor = ProcessorVectorUnits();
    switch (std::min(processor, g_vectorUnitLimit.load(std::memory_order_relaxed))) {
    case VectorUnits::avx512: return avx512;
    case VectorUnits::avx2: return avx2;
    case VectorUnits::baseline: break;
    }
    return baseline;
}

// The last stage of a FITS chain: the stages above fused. A read whose rows fit the read-ahead
// window is done in one pass over the file's bytes in the window, each sample byte-swapped, summed,
// divided and converted with no frame in between. Rows longer than that go through the stages,
// which give the same samples.
template <class T>
class cFITSSpectraFrame : public cDataFrame<double> {
public:
    // Both the reader and the stages are referenced, not owned. The chain creates them earlier and
    // deletes them later.
    cFITSSpectraFrame(const cFITSDataReader<T>& reader, const iDataFrame<double>& stages, uint64_t rowLength,
                      uint64_t integrateCount)
        : m_reader(reader), m_stages(stages), m_rowLength(rowLength), m_count(integrateCount)
    {
    }
    // The length comes from the stages, so it already reflects integration.
    uint64_t GetLength() const override { return m_stages.GetLength(); }

protected:
    void CopyChecked(uint64_t start, uint64_t count, double* destination) const override
    {
        // With no integration, the samples are only converted. Otherwise the sum type is chosen
        // from m.
        if (m_count == 1)
            return Convert(start, count, destination);
        spectrum_detail::WithSumType<T>(m_count, [&](auto* sum) {
            Integrate<std::remove_pointer_t<decltype(sum)>>(start, count, destination);
        });
    }

private:
    // For int16 this is 262144 / 2 = 131072 elements.
    static constexpr uint64_t kWindowElements = kDataUnitWindowBytes / sizeof(T);

    void Convert(uint64_t start, uint64_t count, double* destination) const
    {
        const auto convert = ForVectorUnits(ConvertBigEndianBaseline<T>, ConvertBigEndianAvx2<T>, ConvertBigEndianAvx512<T>);
        // Each piece's view is used up before the next View call replaces it.
        for (uint64_t done = 0; done < count;) {
            const uint64_t n = std::min(count - done, kWindowElements);
            convert(m_reader.View(start + done, n), n, destination + done);
            done += n;
        }
    }

    template <class Sum>
    void Integrate(uint64_t start, uint64_t count, double* destination) const
    {
        const auto means = ForVectorUnits(MeansOfRunsBaseline<T, Sum>, MeansOfRunsAvx2<T, Sum>, MeansOfRunsAvx512<T, Sum>);
        spectrum_detail::ForEachIntegrationPiece(start, count, m_rowLength, m_count, [&](uint64_t done, uint64_t n, uint64_t base) {
            // All m runs lie in one span; a read happened, so m * L elements exist and it does not overflow.
            const uint64_t span = (m_count - 1) * m_rowLength + n;
            // For int16 with L = 4096 and m = 64, span is at least 63 * 4096 + 1 = 258049 >
            // 131072, so that read goes through the stages.
            if (span > kWindowElements)
                return m_stages.CopyTo(start + done, n, destination + done);
            means(m_reader.View(base, span), m_rowLength, m_count, n, destination + done);
        });
    }

    const cFITSDataReader<T>& m_reader;
    const iDataFrame<double>& m_stages;
    uint64_t m_rowLength;
    uint64_t m_count;
};

} // namespace

// The limit is shared by every thread and applies to fused reads made after this call.
void spectrum_detail::LimitVectorUnits(VectorUnits widest)
{
    g_vectorUnitLimit.store(widest, std::memory_order_relaxed);
}

cUniversalFileDataFrame<double>::cUniversalFileDataFrame(uint64_t length, const ql::File* file, int64_t offset)
    : m_length(length), m_file(file), m_offset(offset)
{
    // A zero-length frame may have no file.
    if (length > 0 && (!file || !file->isOpen()))
        throw std::invalid_argument(spectrum_text::kBadStream);
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    // Together these checks keep offset + length * 8 within int64_t, and length is checked first
    // so the multiplication cannot wrap.
    if (offset < 0 || length > kMax / sizeof(double) || uint64_t(offset) > kMax - length * sizeof(double))
        throw std::length_error(spectrum_text::kLengthTooLarge);
}

void cUniversalFileDataFrame<double>::CopyChecked(uint64_t start, uint64_t count, double* destination) const
{
    // The constructor's check and CopyTo's range check keep this sum below 2^63.
    const uint64_t offset = uint64_t(m_offset) + start * sizeof(double);
    if (FAILED(m_file->readAt(destination, size_t(count * sizeof(double)), offset)))
        throw cFileFrameFailure(spectrum_text::kFileRead);
}

template <class T>
void cFITSSpectrumChain::Build(const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrateCount)
{
    // The stage moves into a holder whose position in m_stages sets when it is deleted. The
    // reference stays valid because the stage itself never moves.
    const auto hold = [this](auto stage) -> auto& {
        using S = typename decltype(stage)::element_type;
        auto holder = std::make_unique<cScopeGCHolder<S>>(std::move(stage));
        S& held = holder->Get();
        m_stages.push_back(std::move(holder));
        return held;
    };
    auto& reader = hold(std::make_unique<cFITSDataReader<T>>(header));
    // This is the count before integration, as ElementCount reports.
    m_elements = reader.GetSampleCount();
    auto& raw = hold(std::make_unique<cFITSDataFrame<T>>(reader));
    const iDataFrame<T>* last = &hold(std::make_unique<cByteOrderConvertedDataFrame<T>>(raw));
    // Integration is added only for integrateCount above 1. The integrated frame rejects 0, so the
    // constructor throws in that case.
    if (integrateCount != 1)
        last = &hold(std::make_unique<cFITSIntegratedDataFrame<T>>(*last, rowLength, integrateCount));
    auto& converted = hold(std::make_unique<cConvertedDataFrame<T, double>>(*last));
    // The fused frame gets the converted stage as its fallback for rows too long for the window.
    m_final = &hold(std::make_unique<cFITSSpectraFrame<T>>(reader, converted, rowLength, integrateCount));
}

cFITSSpectrumChain::cFITSSpectrumChain(const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrateCount)
{
    // Positive BITPIX gives integers of that many bits, and -32 or -64 gives float or double.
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
    // Popping from the back deletes each stage before the earlier stages it refers to; clearing
    // the vector would not fix that order.
    while (!m_stages.empty())
        m_stages.pop_back();
}
