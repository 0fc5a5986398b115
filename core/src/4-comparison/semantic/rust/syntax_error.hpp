// The failure of tokenising or parsing Rust source: a message and the span
// it is about, relative to the text handed in.
//
// Malformed text is `syntax`; text nested deeper than the tokeniser and the
// parser go (`kMaximumNesting`) is `nesting_limit`, which callers report
// apart, since the text may be sound Rust that this reader will not follow.
// A well-formed item that is not stable Rust (`macro` items, `auto trait`)
// is `unsupported`: the parser keeps it raw and says so.
#pragma once

#include <expected>
#include <string>

#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

struct SyntaxError {
  enum class Kind : std::uint8_t { syntax, nesting_limit, unsupported };
  Kind kind = Kind::syntax;
  std::string message;
  Span span;
  friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
};

template <class T>
using SyntaxResult = std::expected<T, SyntaxError>;

}  // namespace quorl::semantic::rust
