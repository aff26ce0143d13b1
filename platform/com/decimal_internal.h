#pragma once
// The automation DECIMAL as a packing of the platform's scaled decimal. Internal to the object layer.
#include "platform/com/variant.h"
#include "platform/text/decimal.h"

namespace ql::detail {

// false for an invalid DECIMAL (scale above 28).
bool decUnpack(const DECIMAL& d, Decimal* out);
DECIMAL decPack(const Decimal& v);

} // namespace ql::detail
