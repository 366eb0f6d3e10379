// fmt's compiled half (what libfmt.so holds), built into the program itself: the
// shared libfmt needs the shared libstdc++, and a program that links its C++ library
// statically loads and relocates neither (a third of a millisecond of every run).
// Only the program takes this file; the library and the tests link libfmt as usual.
#include <fmt/format-inl.h>

namespace fmt {
inline namespace v9 {
namespace detail {

// The templates that libfmt instantiates for the programs that use it.
template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl<char>(locale_ref) -> char;
template locale_ref::locale_ref(const std::locale&);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

} // namespace detail
} // namespace v9
} // namespace fmt
