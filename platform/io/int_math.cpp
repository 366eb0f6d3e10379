#include "platform/io/int_math.h"

namespace glyphmill {

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c)
{
    if (c == 0)
        return -1;
    std::int64_t product = static_cast<std::int64_t>(a) * b;
    std::int64_t quotient = product / c;
    std::int64_t remainder = product % c;
    // Round half away from zero, as the system's MulDiv does.
    if (2 * (remainder < 0 ? -remainder : remainder) >= (c < 0 ? -static_cast<std::int64_t>(c) : c))
        quotient += ((product < 0) != (c < 0)) ? -1 : 1;
    if (quotient > INT32_MAX || quotient < INT32_MIN)
        return -1;
    return static_cast<std::int32_t>(quotient);
}

} // namespace glyphmill
