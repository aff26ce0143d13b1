#pragma once
// Paths are limited in UTF-16 units, the unit of the wide buffers that hand them on (filename
// queries, source filters): every kind of movie opens in the same folders, and a path of
// kMaxPathUnits units or more, which such a buffer cannot hold whole with its terminator, is
// refused at open instead of being stored cut.
#include <cstddef>
#include <string_view>

#include "platform/text/encoding.h"

constexpr size_t kMaxPathUnits = 260;

// Counted on the conversion that fills those wide buffers, so the limit and the buffer agree.
inline bool PathFits(std::string_view utf8) { return ql::utf8ToUtf16(utf8).size() < kMaxPathUnits; }
