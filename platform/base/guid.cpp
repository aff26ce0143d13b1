/*
 * Converts GUIDs between the struct, the 16-byte stored layout and the two text forms, and makes
 * random ones. guidToBytes and guidFromBytes write and read Data1 to Data3 little-endian, while
 * the text forms and createGuid treat those fields as big-endian numbers, so a round trip through
 * text or bytes keeps the same struct. Equality compares fields; ordering compares stored bytes.
 */
#include "platform/base/guid.h"

#include <cstdio>
#include <cstring>
#include <uuid/uuid.h>

bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, 8) == 0;
}

bool operator<(const GUID& a, const GUID& b)
{
    // Order follows the stored bytes, not the numbers or the text: Data1 0x100 stores 00 01 00 00
    // and so sorts before Data1 0x1, which stores 01 00 00 00.
    return ql::guidToBytes(a) < ql::guidToBytes(b);
}

namespace ql {

std::array<uint8_t, 16> guidToBytes(const GUID& g)
{
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
    b[4] = static_cast<uint8_t>(g.Data2);
    b[5] = static_cast<uint8_t>(g.Data2 >> 8);
    b[6] = static_cast<uint8_t>(g.Data3);
    b[7] = static_cast<uint8_t>(g.Data3 >> 8);
    std::memcpy(b.data() + 8, g.Data4, 8);
    return b;
}

// Reads exactly 16 bytes from b, which the caller must supply.
GUID guidFromBytes(const uint8_t* b)
{
    GUID g;
    g.Data1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    g.Data2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    g.Data3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    std::memcpy(g.Data4, b + 8, 8);
    return g;
}

namespace {

std::string format(const GUID& g, const char* pattern)
{
    // The braced form is 38 characters plus the terminator, which fits in 40.
    char text[40];
    std::snprintf(text, sizeof text, pattern, g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string guidToString(const GUID& g)
{
    return format(g, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

std::string guidToPlainString(const GUID& g)
{
    return format(g, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

std::optional<GUID> guidFromString(std::string_view text)
{
    // A 38-character text must be braced and is cut to its inner 36. Then dashes must stand at 8,
    // 13, 18 and 23, and every other pair must be two hex digits, which fills raw with exactly 16
    // bytes.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return std::nullopt;
    uint8_t raw[16];
    int n = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        raw[n++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    // The text form is big-endian within each of the first three groups.
    GUID g;
    g.Data1 = uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3];
    g.Data2 = static_cast<uint16_t>(raw[4] << 8 | raw[5]);
    g.Data3 = static_cast<uint16_t>(raw[6] << 8 | raw[7]);
    std::memcpy(g.Data4, raw + 8, 8);
    return g;
}

GUID createGuid()
{
    uuid_t u;
    uuid_generate_random(u);
    // libuuid gives the big-endian text order; store it so that the text forms agree.
    GUID g;
    g.Data1 = uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
    g.Data2 = static_cast<uint16_t>(u[4] << 8 | u[5]);
    g.Data3 = static_cast<uint16_t>(u[6] << 8 | u[7]);
    std::memcpy(g.Data4, u + 8, 8);
    return g;
}

} // namespace ql
