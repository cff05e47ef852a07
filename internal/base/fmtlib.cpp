// The compiled part of {fmt}, built once here and linked into every program.
//
// Debian's libfmt-dev ships {fmt} as headers and a shared library only, and
// the image's plugin is linked statically; its header-only mode compiles the
// whole formatting core again in every translation unit, which made most of
// the build's time. So every translation unit includes {fmt} without
// FMT_HEADER_ONLY, and this one holds the definitions that the library's own
// compiled source would: every FMT_FUNC of format-inl.h, and the templates
// that format.h declares for explicit instantiation.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;

}  // namespace detail
FMT_END_NAMESPACE
