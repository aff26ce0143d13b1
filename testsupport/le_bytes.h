#pragma once
// Appends little-endian integers to a byte string, as the RIFF and bitmap fixture writers lay out
// their headers field by field.
#include <cstdint>
#include <string>

namespace qltest {

inline void put16(std::string& out, uint32_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

inline void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace qltest
