// Result<T>: the return type of every fallible operation.
//
// Ordinary failures are values, never exceptions. A function either returns
// its value or one error::Error; QUORL_TRY unwraps a Result (or a
// ReasonResult) or returns its error from the enclosing function. error.hpp
// must be included where a Result is built or inspected; this header only
// names the type, so that headers error.hpp itself depends on can declare
// fallible functions.
#pragma once

#include <expected>
#include <string>

namespace quorl {
namespace error {
class Error;
}

template <class T>
using Result = std::expected<T, error::Error>;

// A failure described by its reason text alone: the result of checks and
// decoders whose callers choose the error (and the context) it is reported
// under.
template <class T>
using ReasonResult = std::expected<T, std::string>;

}  // namespace quorl

// Evaluates `expr` (a Result); on error returns the error from the enclosing
// function, otherwise yields the value (moved out).
#define QUORL_TRY(expr)                                                   \
  ({                                                                      \
    auto&& quorl_try_result_ = (expr);                                    \
    if (!quorl_try_result_.has_value())                                   \
      return ::std::unexpected(::std::move(quorl_try_result_).error());   \
    ::std::move(quorl_try_result_).value();                               \
  })

// As QUORL_TRY for Result<void>: returns the error or carries on.
#define QUORL_CHECK(expr)                                                 \
  do {                                                                    \
    auto&& quorl_check_result_ = (expr);                                  \
    if (!quorl_check_result_.has_value())                                 \
      return ::std::unexpected(::std::move(quorl_check_result_).error()); \
  } while (0)
