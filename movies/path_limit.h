#pragma once
// Paths are limited in UTF-16 units, the unit of the wide buffers that hand them on (filename
// queries, source filters): every kind of movie opens in the same folders, and a path of
// kMaxPathUnits units or more, which such a buffer cannot hold whole with its terminator, is
// refused at open instead of being stored cut.
#include <cstddef>
#include <string_view>

constexpr size_t kMaxPathUnits = 260;

// UTF-16 units of UTF-8 text: one per character, two beyond the basic plane.
inline size_t Utf16UnitsOf(std::string_view utf8)
{
    size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

inline bool PathFits(std::string_view utf8) { return Utf16UnitsOf(utf8) < kMaxPathUnits; }
