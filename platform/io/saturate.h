// Conversions from double to integer fields. A coordinate computed from a file (an
// origin of -2^31 through a scaling transform, a spacing array near 2^30) can land
// anywhere, and a plain cast of a value outside the target type is undefined; every
// coordinate conversion goes through these, which hold the value inside the type.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace glyphmill {

/// `v` truncated toward zero and held to [lo, hi]; NaN gives 0.
template <std::integral T = std::int32_t>
[[nodiscard]] T saturate_cast(double v, T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max())
{
    if (!(v == v))
        return 0;
    // Compared as doubles: hi of a 64-bit type rounds up to 2^63, which no value
    // below it reaches, so the cast below always fits.
    if (v <= static_cast<double>(lo))
        return lo;
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<T>(v);
}

/// `v` rounded to the nearest integer, halves away from zero, and held to [lo, hi];
/// NaN gives 0.
template <std::integral T = std::int32_t>
[[nodiscard]] T saturate_round(double v, T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max())
{
    // std::round is a library call on the baseline x86-64 target, and every recorded
    // coordinate passes here: the same rounding inline. Below 2^52 the fraction
    // v - trunc(v) is exact; at and above it every double is an integer already.
    if (std::fabs(v) < 4503599627370496.0) {
        const double whole = static_cast<double>(static_cast<std::int64_t>(v));
        const double fraction = v - whole;
        v = fraction >= 0.5 ? whole + 1 : fraction <= -0.5 ? whole - 1 : whole;
    }
    return saturate_cast<T>(v, lo, hi);
}

/// saturate_round to [-2^30, 2^30 - 1], the recorded coordinates' range, without a
/// branch on the value: a text's spacing has fractions as good as random, and the
/// branches on them were mispredicted for every other glyph. The same result: held
/// first (rounding is monotone and both ends are integers), then rounded.
[[nodiscard]] inline std::int32_t round_coordinate(double v)
{
    constexpr double lo = -1073741824.0, hi = 1073741823.0;
    double held = v < lo ? lo : v;
    held = held > hi ? hi : held;
    held = v == v ? held : 0.0;
    std::int64_t whole = static_cast<std::int64_t>(held);
    const double fraction = held - static_cast<double>(whole);
    whole += static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
    return static_cast<std::int32_t>(whole);
}

/// The largest integer not above `v`, held to [lo, hi]; NaN gives 0.
template <std::integral T = std::int32_t>
[[nodiscard]] T saturate_floor(double v, T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max())
{
    return saturate_cast<T>(std::floor(v), lo, hi);
}

} // namespace glyphmill
