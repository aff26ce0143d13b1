#pragma once
// Data frames: read-only sample sequences with a 64-bit length, read in ranges. Stages wrap other
// stages: a FITS data unit of any of the six BITPIX types becomes spectra of doubles through
// reader -> raw frame -> byte order -> (integration) -> conversion. Every read is a pread at an
// absolute offset and no stage changes state after construction, so one chain may be read from
// several threads at once. Errors are thrown as standard exceptions with the texts below.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/kernel/files.h"
#include "spectrumstore/fits_header.h"

namespace spectrum_text {
inline constexpr const char* kRangeOverflow = "指定した範囲がオーバーフローしました。";
inline constexpr const char* kOutOfFrame = "指定した範囲はデータ フレームの範囲外です。";
inline constexpr const char* kNullBuffer = "buffer が NULL です。";
inline constexpr const char* kReaderRead = "要求されたサイズの読み込みに失敗しました。";
inline constexpr const char* kIntegrateCount = "integrate_count に 1 未満の値が指定されました。";
inline constexpr const char* kBadStream = "stream が不正です。";
inline constexpr const char* kLengthTooLarge = "length が最大の長さを超えました。";
inline constexpr const char* kFileRead = "要求した数のサンプルをファイルから読み取ることが出来ません。";
inline constexpr const char* kCropOverflow = "切り出し範囲がオーバーフローしました。";
} // namespace spectrum_text

// std::exception itself carries no text; this one does, and is caught as std::exception.
class cSpectrumException : public std::exception {
public:
    explicit cSpectrumException(const char* text) : m_text(text) {}
    const char* what() const noexcept override { return m_text; }

private:
    const char* m_text;
};

// std::ios_base::failure adds the category's text to what(); the file frames report theirs exactly.
class cFileFrameFailure : public std::ios_base::failure {
public:
    explicit cFileFrameFailure(const char* text) : std::ios_base::failure(text), m_text(text) {}
    const char* what() const noexcept override { return m_text; }

private:
    const char* m_text;
};

template <class T>
class iDataFrame {
public:
    virtual uint64_t GetLength() const = 0;
    virtual void CopyTo(const uint64_t& start, const uint64_t& count, T* destination) const = 0;
    virtual ~iDataFrame() = default;
};

// Checks every range the same way before a stage reads it.
template <class T>
class cDataFrame : public iDataFrame<T> {
public:
    void CopyTo(const uint64_t& start, const uint64_t& count, T* destination) const final
    {
        if (start > std::numeric_limits<uint64_t>::max() - count)
            throw std::overflow_error(spectrum_text::kRangeOverflow);
        if (start + count > this->GetLength())
            throw std::out_of_range(spectrum_text::kOutOfFrame);
        if (!destination && count > 0)
            throw std::invalid_argument(spectrum_text::kNullBuffer);
        if (count > 0)
            CopyChecked(start, count, destination);
    }

protected:
    // start + count lies inside the frame, count > 0, destination is valid.
    virtual void CopyChecked(uint64_t start, uint64_t count, T* destination) const = 0;
};

// Owns one stage of a chain; a spectrum source deletes its holders from the last to the first.
class cScopeGCHolderBase {
public:
    virtual ~cScopeGCHolderBase() = default;
};

template <class S>
class cScopeGCHolder : public cScopeGCHolderBase {
public:
    explicit cScopeGCHolder(std::unique_ptr<S> stage) : m_stage(std::move(stage)) {}
    S& Get() const { return *m_stage; }

private:
    std::unique_ptr<S> m_stage;
};

// The number of elements of the data unit (product of NAXIS1..NAXISn), or nullopt when an axis
// is missing or not positive, the product overflows 64 bits, or the data would reach past the
// end of a file of fileBytes. Sizes come from the file, so nothing is read before this passed.
std::optional<uint64_t> FITSDataElementCount(const cFITSHeaderBlock& header, uint32_t elementBytes,
                                             uint64_t fileBytes);

// Each thread reads data units through a read-ahead window of its own: a thread that reads one
// reader's data in order gets it in reads of this size, so spectrum-sized reads do not cost a
// system call each. Large enough that the system call is a small part of the copy, small enough
// to stay in the second-level cache between the kernel's copy and ours.
inline constexpr size_t kDataUnitWindowBytes = 256 << 10;
// The bytes at offset (the data unit ends at limit; bytes at most kDataUnitWindowBytes) in this
// thread's window, valid until the thread's next read; nullptr when the file gives fewer bytes.
const unsigned char* ViewDataUnit(const ql::File& file, uint64_t readerId, uint64_t offset, size_t bytes, uint64_t limit);
// Copies bytes at offset: through the window, or with one pread when larger than the window.
bool ReadDataUnit(const ql::File& file, uint64_t readerId, uint64_t offset, void* out, size_t bytes, uint64_t limit);
// A new id for each reader, so that a window never serves a later reader at the same address.
uint64_t NewDataReaderId();

// Raw (big-endian) elements of the data unit, read with pread at absolute offsets.
template <class T>
class cFITSDataReader {
public:
    // Throws std::invalid_argument when the file cannot be opened or its sizes do not fit it.
    explicit cFITSDataReader(const cFITSHeaderBlock& header) : m_header(header)
    {
        if (FAILED(m_file.open(header.path)))
            throw std::invalid_argument("FITS file cannot be opened: " + header.path);
        m_file.advise(ql::File::Advice::sequential);
        const auto bytes = m_file.size();
        const auto count = bytes ? FITSDataElementCount(header, sizeof(T), *bytes) : std::nullopt;
        if (!count)
            throw std::invalid_argument("FITS data sizes do not fit the file: " + header.path);
        m_count = *count;
    }

    uint64_t GetSampleCount() const { return m_count; }
    const cFITSHeaderBlock& Header() const { return m_header; }

    // The constructor bounded the whole data unit by the file size, so no offset below overflows.
    void Read(uint64_t start, uint64_t count, T* destination) const
    {
        if (!ReadDataUnit(m_file, m_id, Offset(start), destination, size_t(count * sizeof(T)), Limit()))
            throw cSpectrumException(spectrum_text::kReaderRead);
    }

    // Elements [start, start + count) as stored, in the calling thread's window until its next read;
    // count * sizeof(T) is at most kDataUnitWindowBytes.
    const unsigned char* View(uint64_t start, uint64_t count) const
    {
        const unsigned char* bytes = ViewDataUnit(m_file, m_id, Offset(start), size_t(count * sizeof(T)), Limit());
        if (!bytes)
            throw cSpectrumException(spectrum_text::kReaderRead);
        return bytes;
    }

private:
    uint64_t Offset(uint64_t start) const { return m_header.dataOffset + start * sizeof(T); }
    uint64_t Limit() const { return m_header.dataOffset + m_count * sizeof(T); }

    cFITSHeaderBlock m_header;
    ql::File m_file;
    uint64_t m_count = 0;
    const uint64_t m_id = NewDataReaderId();
};

template <class T>
class cFITSDataFrame : public cDataFrame<T> {
public:
    explicit cFITSDataFrame(const cFITSDataReader<T>& reader) : m_reader(reader) {}
    uint64_t GetLength() const override { return m_reader.GetSampleCount(); }

protected:
    void CopyChecked(uint64_t start, uint64_t count, T* destination) const override
    {
        m_reader.Read(start, count, destination);
    }

private:
    const cFITSDataReader<T>& m_reader;
};

namespace spectrum_detail {
// One element stored big-endian (FITS order) at bytes.
template <class T>
[[gnu::always_inline]] inline T LoadBigEndian(const void* bytes)
{
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
                                 std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U raw;
    std::memcpy(&raw, bytes, sizeof raw);
    if constexpr (sizeof(U) > 1 && std::endian::native == std::endian::little) {
        if constexpr (sizeof(U) == 2)
            raw = __builtin_bswap16(raw);
        else if constexpr (sizeof(U) == 4)
            raw = __builtin_bswap32(raw);
        else
            raw = __builtin_bswap64(raw);
    }
    return std::bit_cast<T>(raw);
}
} // namespace spectrum_detail

// Reads the range from its source, then applies an operation to each element in place.
template <class T>
class cUnaryOperationDataFrame : public cDataFrame<T> {
public:
    explicit cUnaryOperationDataFrame(const iDataFrame<T>& source) : m_source(source) {}
    uint64_t GetLength() const override { return m_source.GetLength(); }

protected:
    virtual void Apply(T* samples, uint64_t count) const = 0;
    void CopyChecked(uint64_t start, uint64_t count, T* destination) const override
    {
        m_source.CopyTo(start, count, destination);
        Apply(destination, count);
    }

private:
    const iDataFrame<T>& m_source;
};

template <class T>
class cByteOrderConvertedDataFrame : public cUnaryOperationDataFrame<T> {
public:
    using cUnaryOperationDataFrame<T>::cUnaryOperationDataFrame;

protected:
    void Apply(T* samples, uint64_t count) const override
    {
        if constexpr (sizeof(T) > 1 && std::endian::native == std::endian::little) {
            for (uint64_t i = 0; i < count; ++i)
                samples[i] = spectrum_detail::LoadBigEndian<T>(samples + i);
        }
    }
};

namespace spectrum_detail {
// Integer sums are wide enough that m rows never wrap; the mean then fits T again.
template <class T>
using IntegrationSum = std::conditional_t<std::is_floating_point_v<T>, T,
                                          std::conditional_t<sizeof(T) == 8, __int128,
                                                             std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>>;
// A 32-bit sum that cannot wrap for m up to NarrowSumLimit, which the vector units add far faster;
// void where there is none.
template <class T>
using NarrowSum = std::conditional_t<std::is_same_v<T, uint8_t>, uint32_t,
                                     std::conditional_t<std::is_same_v<T, int16_t>, int32_t, void>>;
template <class T>
inline constexpr uint64_t NarrowSumLimit = std::is_same_v<T, uint8_t> ? (uint64_t(1) << 24) : (uint64_t(1) << 16);

// Calls f with a null pointer to the fastest sum type that cannot wrap for m rows of T.
template <class T, class F>
void WithSumType(uint64_t m, F&& f)
{
    using Narrow = NarrowSum<T>;
    if constexpr (!std::is_void_v<Narrow>) {
        if (m <= NarrowSumLimit<T>)
            return f(static_cast<Narrow*>(nullptr));
    }
    f(static_cast<IntegrationSum<T>*>(nullptr));
}

// Adds a run of n elements of T, in the machine's order or big-endian, to the sums.
// Inlined everywhere, so that the fused reads compile these loops for the vector units they pick.
template <class T, bool bigEndian, class Sum>
[[gnu::always_inline]] inline void Accumulate(Sum* sums, const void* run, uint64_t n)
{
    const auto* bytes = static_cast<const unsigned char*>(run);
    for (uint64_t i = 0; i < n; ++i) {
        T value;
        if constexpr (bigEndian)
            value = LoadBigEndian<T>(bytes + i * sizeof(T));
        else
            std::memcpy(&value, bytes + i * sizeof(T), sizeof value);
        sums[i] += Sum(value);
    }
}

// Below 2^53 a double holds every sum exactly and its quotient, truncated by the conversion to T
// (the mean lies within T), is the exact one.
inline constexpr uint64_t kDoubleDivisionLimit = uint64_t(1) << 21;

// Calls f(mean) with the function that turns a sum of m rows into their mean (rounded toward zero
// for integers; a value of T, or one that T holds exactly), chosen once so that f's loop stays simple.
template <class T, class Sum, class F>
[[gnu::always_inline]] inline void WithMean(uint64_t m, F&& f)
{
    if constexpr (std::is_floating_point_v<T>) {
        const T scale = T(1) / T(m);
        f([scale](Sum sum) { return T(sum * scale); });
    } else {
        if constexpr (sizeof(Sum) == 4) {
            if (std::has_single_bit(m)) {
                // A shift rounds toward minus infinity; negative sums are moved up first.
                const int shift = std::countr_zero(m);
                const Sum below = Sum(m - 1);
                return f([shift, below](Sum sum) {
                    const Sum bias = std::is_signed_v<Sum> ? Sum((sum >> 31) & below) : Sum(0);
                    return Sum((sum + bias) >> shift);
                });
            }
        }
        if constexpr (sizeof(Sum) <= 8) {
            if (m <= kDoubleDivisionLimit) {
                const double divisor = double(m);
                return f([divisor](Sum sum) { return T(double(sum) / divisor); });
            }
        }
        const Sum divisor = Sum(m);
        f([divisor](Sum sum) { return T(sum / divisor); }); // toward zero, as C++ divides
    }
}

// The means of m rows from their sums, as Out.
template <class T, class Sum, class Out>
[[gnu::always_inline]] inline void Divide(const Sum* sums, uint64_t m, Out* out, uint64_t n)
{
    WithMean<T, Sum>(m, [&](auto mean) {
        for (uint64_t i = 0; i < n; ++i)
            out[i] = Out(mean(sums[i]));
    });
}

// Fused reads use the widest vector unit the processor has, up to this limit (widest by default),
// so that tests check the code for each narrower one too.
enum class VectorUnits { baseline, avx2, avx512 };
void LimitVectorUnits(VectorUnits widest);

// Columns integrated at a time.
inline constexpr uint64_t kIntegrationChunk = 1024;

// Splits a read of integrated samples into pieces that lie in one row and fit a chunk, and calls
// f(done, n, base) for each: samples [start + done, start + done + n) are the means of the m runs
// at base + t * rowLength of the source.
template <class F>
void ForEachIntegrationPiece(uint64_t start, uint64_t count, uint64_t rowLength, uint64_t m, F&& f)
{
    for (uint64_t done = 0; done < count;) {
        const uint64_t k = start + done;
        const uint64_t column = k % rowLength;
        const uint64_t n = std::min({count - done, rowLength - column, kIntegrationChunk});
        f(done, n, k / rowLength * m * rowLength + column);
        done += n;
    }
}
} // namespace spectrum_detail

// Merges m consecutive rows of L samples into one row of their mean.
template <class T>
class cFITSIntegratedDataFrame : public cDataFrame<T> {
public:
    cFITSIntegratedDataFrame(const iDataFrame<T>& source, uint64_t rowLength, uint64_t integrateCount)
        : m_source(source), m_rowLength(rowLength), m_count(integrateCount)
    {
        if (integrateCount < 1)
            throw std::invalid_argument(spectrum_text::kIntegrateCount);
        if (rowLength < 1)
            throw std::invalid_argument("row length 0");
        const uint64_t rows = source.GetLength() / rowLength / integrateCount;
        m_length = rows * rowLength;
    }
    uint64_t GetLength() const override { return m_length; }

protected:
    void CopyChecked(uint64_t start, uint64_t count, T* destination) const override
    {
        spectrum_detail::WithSumType<T>(m_count, [&](auto* sum) {
            Integrate<std::remove_pointer_t<decltype(sum)>>(start, count, destination);
        });
    }

private:
    // Reading the m runs of a whole row in one call is done up to this many elements.
    static constexpr uint64_t kContiguousLimit = uint64_t(1) << 16;

    template <class Sum>
    void Integrate(uint64_t start, uint64_t count, T* destination) const
    {
        using spectrum_detail::Accumulate;
        std::array<Sum, spectrum_detail::kIntegrationChunk> sums;
        thread_local std::vector<T> runs;
        spectrum_detail::ForEachIntegrationPiece(start, count, m_rowLength, m_count, [&](uint64_t done, uint64_t n, uint64_t base) {
            std::fill_n(sums.begin(), n, Sum{});
            // The m runs of a whole row lie one after another.
            if (n == m_rowLength && n * m_count <= kContiguousLimit) {
                runs.resize(size_t(n * m_count));
                m_source.CopyTo(base, n * m_count, runs.data());
                for (uint64_t t = 0; t < m_count; ++t)
                    Accumulate<T, false>(sums.data(), runs.data() + t * n, n);
            } else {
                runs.resize(size_t(n));
                for (uint64_t t = 0; t < m_count; ++t) {
                    m_source.CopyTo(base + t * m_rowLength, n, runs.data());
                    Accumulate<T, false>(sums.data(), runs.data(), n);
                }
            }
            spectrum_detail::Divide<T>(sums.data(), m_count, destination + done, n);
        });
    }

    const iDataFrame<T>& m_source;
    uint64_t m_rowLength;
    uint64_t m_count;
    uint64_t m_length = 0;
};

template <class S, class D>
class cConvertedDataFrame : public cDataFrame<D> {
public:
    explicit cConvertedDataFrame(const iDataFrame<S>& source) : m_source(source) {}
    uint64_t GetLength() const override { return m_source.GetLength(); }

protected:
    void CopyChecked(uint64_t start, uint64_t count, D* destination) const override
    {
        constexpr uint64_t kChunk = 1024;
        std::array<S, kChunk> buffer;
        for (uint64_t done = 0; done < count;) {
            const uint64_t n = std::min(count - done, kChunk);
            m_source.CopyTo(start + done, n, buffer.data());
            for (uint64_t i = 0; i < n; ++i)
                destination[done + i] = D(buffer[i]);
            done += n;
        }
    }

private:
    const iDataFrame<S>& m_source;
};

// Doubles in the machine's byte order from an open file that the caller owns.
template <class T>
class cUniversalFileDataFrame;

template <>
class cUniversalFileDataFrame<double> : public cDataFrame<double> {
public:
    cUniversalFileDataFrame(uint64_t length, const ql::File* file, int64_t offset);
    uint64_t GetLength() const override { return m_length; }

protected:
    void CopyChecked(uint64_t start, uint64_t count, double* destination) const override;

private:
    uint64_t m_length;
    const ql::File* m_file;
    int64_t m_offset;
};

// The spectra of a FITS data unit as doubles: reader -> raw frame -> byte order -> (integration of
// integrateCount rows of rowLength when above 1) -> conversion, read through a fused last stage
// that gives the same samples in one pass; each stage is held by one holder and deleted from the
// last to the first. Throws std::invalid_argument for a BITPIX outside the six, a file that cannot
// be opened or sizes that do not fit it, and the stages' own exceptions.
class cFITSSpectrumChain {
public:
    cFITSSpectrumChain(const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrateCount);
    ~cFITSSpectrumChain();
    cFITSSpectrumChain(const cFITSSpectrumChain&) = delete;
    cFITSSpectrumChain& operator=(const cFITSSpectrumChain&) = delete;

    const iDataFrame<double>& Spectra() const { return *m_final; }
    // Elements of the data unit before integration.
    uint64_t ElementCount() const { return m_elements; }

private:
    template <class T>
    void Build(const cFITSHeaderBlock& header, uint64_t rowLength, uint64_t integrateCount);

    std::vector<std::unique_ptr<cScopeGCHolderBase>> m_stages;
    const iDataFrame<double>* m_final = nullptr;
    uint64_t m_elements = 0;
};

// A window of length samples of another frame, starting at offset.
template <class T>
class cCroppedDataFrame : public cDataFrame<T> {
public:
    cCroppedDataFrame(const iDataFrame<T>& source, uint64_t offset, uint64_t length)
        : m_source(source), m_offset(offset), m_length(length)
    {
        if (offset > std::numeric_limits<uint64_t>::max() - length)
            throw std::overflow_error(spectrum_text::kCropOverflow);
        if (offset + length > source.GetLength())
            throw std::out_of_range(spectrum_text::kOutOfFrame);
    }
    uint64_t GetLength() const override { return m_length; }

protected:
    void CopyChecked(uint64_t start, uint64_t count, T* destination) const override
    {
        // Inside the window by the checks, so start + offset stays inside the source.
        m_source.CopyTo(start + m_offset, count, destination);
    }

private:
    const iDataFrame<T>& m_source;
    uint64_t m_offset;
    uint64_t m_length;
};
