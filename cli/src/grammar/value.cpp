/*
 * Turns one raw command-line text into a typed Value, or into a Refusal that says why not. The
 * value type's kind picks the rule, and each case returns by itself. Integers go through a strict
 * decimal reader whose message becomes a Validation refusal.
 */
#include "grammar/value.hpp"

#include <string>

#include "base/encoding.hpp"
#include "base/result.hpp"
#include "error/error.hpp"

namespace quorl::cli::grammar {
namespace {

ReasonResult<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t min,
                                                         std::uint64_t max) {
  // Decimal digits only: no sign, no blanks, no radix prefix.
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  // The first offending character decides, read from the left.
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 still fits and gives the 64-bit maximum, while digit 6 is
    // refused.
    if (value > (~std::uint64_t{0} - digit) / 10)
      return std::unexpected("number too large to fit in target type");
    value = value * 10 + digit;
  }
  // Both bounds are inclusive. The message prints the parsed number, so "007" against 1 to 5 reads
  // "7 is not in 1..=5".
  if (value < min || value > max)
    return std::unexpected(std::to_string(value) + " is not in " + std::to_string(min) +
                           "..=" + std::to_string(max));
  return value;
}

}  // namespace

std::expected<Value, Refusal> parse_value(const ValueType& type, std::string_view raw) {
  using Kind = Refusal::Kind;
  switch (type.kind) {
    case ValueKind::None:
    case ValueKind::Bool:
      if (raw == "true") return Value(true);
      if (raw == "false") return Value(false);
      return std::unexpected(Refusal{Kind::Validation, "value must be `true` or `false`"});
    case ValueKind::Text:
      if (!encoding::utf8_valid(raw)) return std::unexpected(Refusal{Kind::Utf8, {}});
      return Value(std::string(raw));
    case ValueKind::OsString:
      return Value(std::string(raw));
    // Paths keep their exact bytes, so invalid UTF-8 passes here and only an empty text is
    // refused.
    case ValueKind::Path:
      if (raw.empty()) return std::unexpected(Refusal{Kind::Empty, {}});
      return Value(std::string(raw));
    case ValueKind::Unsigned: {
      // Checked first, so that bad bytes are reported as Utf8 and not as an invalid digit.
      if (!encoding::utf8_valid(raw)) return std::unexpected(Refusal{Kind::Utf8, {}});
      auto n = parse_unsigned(raw, type.min, type.max);
      if (!n) return std::unexpected(Refusal{Kind::Validation, std::move(n).error()});
      return Value(*n);
    }
    case ValueKind::Enum: {
      const auto& tokens = type.enumeration->tokens;
      // The index is later cast to the enumerator by Value::as, so token order must match the
      // enumerator values.
      for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i] == raw) return Value(EnumValue{type.enumeration, static_cast<std::uint16_t>(i)});
      return std::unexpected(Refusal{raw.empty() ? Kind::Empty : Kind::Invalid, {}});
    }
    case ValueKind::Typed: {
      if (!encoding::utf8_valid(raw)) return std::unexpected(Refusal{Kind::Utf8, {}});
      auto v = type.typed(raw);
      if (!v) return std::unexpected(Refusal{Kind::Validation, v.error().message()});
      return std::move(*v);
    }
  }
  return std::unexpected(Refusal{Kind::Validation, "unknown value type"});
}

}  // namespace quorl::cli::grammar
