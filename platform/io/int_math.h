// Integer helpers shared by every layer.
#pragma once

#include <cstdint>

namespace glyphmill {

/// (a × b) ÷ c in 64 bits, rounded half away from zero; -1 when c is 0.
[[nodiscard]] std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

} // namespace glyphmill
