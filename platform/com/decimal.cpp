/*
 * Converts between DECIMAL and Decimal: the 96-bit mantissa is split into Hi32 (upper 32 bits) and
 * Lo64, with scale and the DECIMAL_NEG sign bit carried alongside.
 */
#include "platform/com/decimal_internal.h"

namespace ql::detail {

bool decUnpack(const DECIMAL& d, Decimal* out)
{
    auto mantissa = (Decimal::Mantissa(d.Hi32) << 64) | d.Lo64;
    return Decimal::fromParts(mantissa, d.scale, (d.sign & DECIMAL_NEG) != 0, out) == DecimalStatus::Ok;
}

DECIMAL decPack(const Decimal& v)
{
    DECIMAL d{};
    d.scale = static_cast<uint8_t>(v.scale());
    d.sign = v.negative() ? DECIMAL_NEG : 0;
    d.Hi32 = static_cast<uint32_t>(v.mantissa() >> 64);
    d.Lo64 = static_cast<uint64_t>(v.mantissa());
    return d;
}

} // namespace ql::detail
