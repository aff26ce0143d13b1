#pragma once
// A bounded cursor over bytes that came from outside (files, records): every read is checked
// against what is left, in either byte order, and nothing is allocated.
//
// Error style: a read that does not fit fails and makes the reader fail for good (sticky). A
// failed read returns 0 / an empty span / a failed child, moves nothing and changes no output;
// every later read of that reader fails as well, so a parser reads a group of fields and checks
// ok() once. Lengths are compared as `len > size - offset`, never `offset + len > size`, so that
// values near SIZE_MAX cannot wrap past the check.
//
// The bytes must outlive the reader and every child made from it. One thread at a time.
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace ql {

class ByteReader {
public:
    constexpr ByteReader() = default;
    constexpr explicit ByteReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    ByteReader(const void* data, size_t size) : m_bytes(static_cast<const uint8_t*>(data), data ? size : 0) {}

    // False once any read, skip, seek or sub() did not fit.
    constexpr bool ok() const { return !m_failed; }
    // Makes the reader fail, as a read that does not fit would (for checks of values read).
    constexpr void fail() { m_failed = true; }
    constexpr size_t size() const { return m_bytes.size(); }
    constexpr size_t position() const { return m_pos; }
    // Bytes left to read; 0 once failed, since nothing more can be read.
    constexpr size_t remaining() const { return m_failed ? 0 : m_bytes.size() - m_pos; }
    // Every byte of the reader, read or not.
    constexpr std::span<const uint8_t> bytes() const { return m_bytes; }

    // An integer of sizeof(T) bytes in the given order.
    template <std::integral T>
    constexpr T read(std::endian order)
    {
        const std::span<const uint8_t> raw = take(sizeof(T));
        if (raw.size() != sizeof(T))
            return 0;
        using U = std::make_unsigned_t<T>;
        U value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            const size_t at = order == std::endian::little ? sizeof(T) - 1 - i : i;
            value = static_cast<U>(static_cast<uint64_t>(value) << 8 | raw[at]);
        }
        return static_cast<T>(value);
    }

    constexpr uint8_t u8() { return read<uint8_t>(std::endian::little); }
    constexpr int8_t i8() { return read<int8_t>(std::endian::little); }
    constexpr uint16_t u16(std::endian order) { return read<uint16_t>(order); }
    constexpr uint32_t u32(std::endian order) { return read<uint32_t>(order); }
    constexpr uint16_t u16le() { return read<uint16_t>(std::endian::little); }
    constexpr uint32_t u32le() { return read<uint32_t>(std::endian::little); }
    constexpr uint64_t u64le() { return read<uint64_t>(std::endian::little); }
    constexpr int16_t i16le() { return read<int16_t>(std::endian::little); }
    constexpr int32_t i32le() { return read<int32_t>(std::endian::little); }
    constexpr int64_t i64le() { return read<int64_t>(std::endian::little); }
    constexpr uint16_t u16be() { return read<uint16_t>(std::endian::big); }
    constexpr uint32_t u32be() { return read<uint32_t>(std::endian::big); }
    constexpr uint64_t u64be() { return read<uint64_t>(std::endian::big); }
    constexpr int16_t i16be() { return read<int16_t>(std::endian::big); }
    constexpr int32_t i32be() { return read<int32_t>(std::endian::big); }
    constexpr int64_t i64be() { return read<int64_t>(std::endian::big); }

    // The next n bytes, and moves past them; empty (and failed) when fewer are left.
    constexpr std::span<const uint8_t> take(size_t n)
    {
        if (!fits(n))
            return {};
        const std::span<const uint8_t> out = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return out;
    }
    // A fixed-size text field as its n bytes (terminators and all).
    std::string_view chars(size_t n)
    {
        const std::span<const uint8_t> raw = take(n);
        return {reinterpret_cast<const char*>(raw.data()), raw.size()};
    }
    // Copies a fixed-size field of n bytes to out; out is untouched when it does not fit.
    bool copyTo(void* out, size_t n)
    {
        const std::span<const uint8_t> raw = take(n);
        if (raw.size() != n)
            return false;
        if (n > 0)
            std::memcpy(out, raw.data(), n);
        return true;
    }
    // True when the next bytes are `tag`; moves past them only then. Never fails the reader.
    constexpr bool skipIf(std::string_view tag)
    {
        if (m_failed || tag.size() > m_bytes.size() - m_pos)
            return false;
        for (size_t i = 0; i < tag.size(); ++i)
            if (m_bytes[m_pos + i] != static_cast<uint8_t>(tag[i]))
                return false;
        m_pos += tag.size();
        return true;
    }

    constexpr bool skip(size_t n)
    {
        if (!fits(n))
            return false;
        m_pos += n;
        return true;
    }
    // Moves to an offset from the start; offset == size() is the end and allowed.
    constexpr bool seek(size_t offset)
    {
        if (m_failed || offset > m_bytes.size()) {
            m_failed = true;
            return false;
        }
        m_pos = offset;
        return true;
    }

    // A child over the next n bytes, and moves past them. When fewer are left both this reader
    // and the child fail.
    constexpr ByteReader sub(size_t n)
    {
        if (!fits(n))
            return failed();
        ByteReader child(m_bytes.subspan(m_pos, n));
        m_pos += n;
        return child;
    }
    // A child over [offset, offset + len) of this reader's bytes; neither moves nor fails this
    // reader: a range outside gives a failed child.
    constexpr ByteReader slice(size_t offset, size_t len) const
    {
        if (offset > m_bytes.size() || len > m_bytes.size() - offset)
            return failed();
        return ByteReader(m_bytes.subspan(offset, len));
    }

private:
    static constexpr ByteReader failed()
    {
        ByteReader r;
        r.m_failed = true;
        return r;
    }
    // Whether n more bytes can be read; fails the reader when not.
    constexpr bool fits(size_t n)
    {
        if (m_failed || n > m_bytes.size() - m_pos)
            m_failed = true;
        return !m_failed;
    }

    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace ql
