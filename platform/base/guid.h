#pragma once
// GUID with the binary layout that files store (Data1..3 little-endian, Data4 as bytes) and the
// text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/export.h"

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

};
QLP_API bool operator==(const GUID& a, const GUID& b);
QLP_API bool operator<(const GUID& a, const GUID& b);
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;

constexpr GUID GUID_NULL{};

namespace ql {

// 16 bytes as stored in files.
QLP_API std::array<uint8_t, 16> guidToBytes(const GUID& g);
QLP_API GUID guidFromBytes(const uint8_t* bytes);

// Upper case with braces, as the registry and type libraries write them.
QLP_API std::string guidToString(const GUID& g);
// 36 characters, lower case, no braces, as the tracking files write them.
QLP_API std::string guidToPlainString(const GUID& g);
// Accepts either form (braces optional, any case); anything else is nullopt.
QLP_API std::optional<GUID> guidFromString(std::string_view text);

// A new random (version 4) GUID.
QLP_API GUID createGuid();

} // namespace ql
