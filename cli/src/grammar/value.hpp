// One parsed argument value, and the typed parsers the tables name.
//
// The parser turns every value into a Value while it reads the command line,
// so a parse result holds typed values only: flags as bool, integers as
// unsigned 64-bit numbers within their option's range, texts, paths and raw
// operating-system strings as their exact bytes, enumerated values as their
// index, identifiers as the core's value types. Identifiers of any object kind
// are held as id::ObjectId whose kind the value parser has already checked;
// as<TypedId>() wraps them again.
//
// Reading a value under a type other than its own is a defect of the program
// (grammar and reader disagree), never an input error: it stops the process.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "grammar/arg_values.hpp"
#include "grammar/enums.hpp"
#include "grammar/tables.hpp"
#include "integration/ids.hpp"
#include "workspace/ids.hpp"

namespace quorl::cli::grammar {

struct EnumValue {
  const EnumType* type;
  std::uint16_t index;
};

[[noreturn]] void value_type_defect(std::string_view wanted);

template <class T>
concept TypedObjectId = requires(const T& t) {
  { T::kind } -> std::convertible_to<id::ObjectKind>;
  { T::from_id(t.id()) } -> std::same_as<std::optional<T>>;
};

class Value {
 public:
  using Storage = std::variant<bool, std::uint64_t, std::string, EnumValue, id::ObjectId,
                               workspace::WorkspaceId, workspace::WorkspaceObservationFingerprint,
                               integration::ConflictFingerprint, RequestDigest, HalfOpenRangeArgument>;

  template <class T>
  requires std::constructible_from<Storage, T&&> Value(T&& v) : storage_(std::forward<T>(v)) {}

  const Storage& storage() const { return storage_; }

  // The value as T: bool, std::string, an unsigned integer type, an
  // enumeration with a token table, id::ObjectId, a typed identifier, or one
  // of the other stored types.
  template <class T>
  T as() const {
    if constexpr (std::is_enum_v<T>) {
      const auto* e = std::get_if<EnumValue>(&storage_);
      if (e == nullptr || e->type != &kEnum<T>) value_type_defect(kEnum<T>.name);
      return static_cast<T>(e->index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return get<bool>("bool");
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      const std::uint64_t v = get<std::uint64_t>("integer");
      if (v > static_cast<std::uint64_t>(static_cast<T>(~T{0}))) value_type_defect("narrow integer");
      return static_cast<T>(v);
    } else if constexpr (TypedObjectId<T>) {
      auto typed = T::from_id(get<id::ObjectId>("identifier"));
      if (!typed) value_type_defect("identifier of another kind");
      return *typed;
    } else {
      return get<T>("stored type");
    }
  }

 private:
  template <class T>
  const T& get(std::string_view wanted) const {
    const T* v = std::get_if<T>(&storage_);
    if (v == nullptr) value_type_defect(wanted);
    return *v;
  }

  Storage storage_;
};

// Why a value parser refused a text; the parser words the usage error.
struct Refusal {
  enum class Kind : std::uint8_t {
    Utf8,        // not valid UTF-8 where text is required
    Empty,       // an empty path, or an empty enumerated value
    Invalid,     // not one of the tokens of an enumeration
    Validation,  // refused with `message` (integers, typed parsers)
  };
  Kind kind;
  std::string message;
};

// Parses one value text. Integers are strict decimal digits (no sign, blank
// or radix prefix) within [min, max]; refusals read "invalid digit found in
// string", "cannot parse integer from empty string", "number too large to fit
// in target type" or "{n} is not in {min}..={max}".
std::expected<Value, Refusal> parse_value(const ValueType& type, std::string_view raw);

// A value parser for a typed identifier or any type with a static
// `Result<T> T::parse(std::string_view)`, for typed_value().
template <class T>
Result<Value> parse_as(std::string_view text) {
  auto parsed = T::parse(text);
  if (!parsed) return fail(std::move(parsed).error());
  if constexpr (TypedObjectId<T>)
    return Value(parsed->id());
  else
    return Value(std::move(*parsed));
}

template <class T>
constexpr ValueType typed() {
  return typed_value(&parse_as<T>);
}

// A value parser for an identifier that a parsed value has no slot for
// (receipt and working-copy operation IDs): the text is kept once
// `T::parse` accepted it, and kept_text_as<T> reads it back. T::parse takes
// exactly the canonical text, so reading it back cannot fail.
template <class T>
Result<Value> parse_kept_text(std::string_view text) {
  auto parsed = T::parse(text);
  if (!parsed) return fail(std::move(parsed).error());
  return Value(std::string(text));
}

template <class T>
constexpr ValueType kept_text() {
  return typed_value(&parse_kept_text<T>);
}

template <class T>
T kept_text_as(const std::string& text) {
  auto parsed = T::parse(text);
  if (!parsed) value_type_defect("identifier text its parser accepted");
  return std::move(*parsed);
}

}  // namespace quorl::cli::grammar
