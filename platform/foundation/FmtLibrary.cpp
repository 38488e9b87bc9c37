// fmt's compiled part, built here from the headers of the installed fmt package rather than
// linked from its shared library: a program then loads no C++ library at start (see
// velloe_link_programs() in cmake/Velloe.cmake), and every target still formats with the same
// code. The explicit instantiations are those fmt's headers declare extern and leave to it.
#include <fmt/format-inl.h>
#include <fmt/format.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl<char>(locale_ref) -> char;
template auto thousands_sep_impl<wchar_t>(locale_ref) -> thousands_sep_result<wchar_t>;
template auto decimal_point_impl<wchar_t>(locale_ref) -> wchar_t;

} // namespace detail
FMT_END_NAMESPACE
