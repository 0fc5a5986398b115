// A minimal "{}" formatter: g++ 12 ships no <format>.
//
// Each "{}" in the template is replaced, left to right, by the next argument
// rendered as text. A "{" not followed by "}" is literal. Surplus arguments are
// ignored and missing ones leave their "{}" untouched, so a malformed template
// never fails at run time.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorl {

std::string substitute(std::string_view tmpl, std::initializer_list<std::string_view> args);

inline std::string_view format_arg(std::string_view s, std::string&) { return s; }
inline std::string_view format_arg(const std::string& s, std::string&) { return s; }
inline std::string_view format_arg(const char* s, std::string&) { return s; }
inline std::string_view format_arg(bool b, std::string&) { return b ? "true" : "false"; }

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string_view format_arg(T v, std::string& buf) {
  if constexpr (std::is_signed_v<T>)
    buf = std::to_string(static_cast<long long>(v));
  else
    buf = std::to_string(static_cast<unsigned long long>(v));
  return buf;
}

// Any value with a to_string() member (identities, typed identifiers, ...).
template <class T>
  requires requires(const T& t) { { t.to_string() } -> std::convertible_to<std::string>; }
std::string_view format_arg(const T& v, std::string& buf) {
  buf = v.to_string();
  return buf;
}

template <class... A>
std::string format(std::string_view tmpl, const A&... args) {
  std::string bufs[sizeof...(A) + 1];
  std::size_t i = 0;
  // Braced initialisation evaluates left to right, so bufs[i] pairs with its argument.
  return substitute(tmpl, {format_arg(args, bufs[i++])...});
}

}  // namespace quorl
