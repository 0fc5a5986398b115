// The one strict JSON reader of the program (RFC 8259).
//
// Everything the program reads as JSON goes through here: selectors, cursors,
// the JSON-valued options, Timestamps. Two ways of reading share one scanner:
//
//  * Streaming: a Reader walks the text and the caller pulls typed values
//    (read_string, read_integer, read_struct, ...). Faults are found in
//    document order, so a bad member is reported before a syntax fault that
//    follows it.
//  * Buffered: read_value / parse build a Value tree; the expect_* functions
//    and read_struct over a Value then judge it. Their faults carry no
//    position of their own; the caller appends the one it chooses.
//
// Messages. A fault is a description plus, for the Reader, the position where
// it was found; Fault::message() renders "{} at line {} column {}". Lines and
// columns are one-based and count bytes. The column is that of the last byte
// the reader examined: the offending byte for a syntax fault (at the end of the
// input, the last byte of it, so an empty text reports line 1 column 0); the
// closing quote of a key for an unknown or repeated member; the last byte of a
// scalar of the wrong type or value; the bracket of an array or object of the
// wrong type; the closing bracket for a missing member or a short array. A
// Dialect may instead place faults about one token at its first byte (see
// Dialect::Anchor).
//
// Strictness: one value, whitespace only around it; no comments, no trailing
// commas, no leading zeros or "+"; strings must be valid UTF-8 with no raw
// control character and no unpaired surrogate escape; arrays and objects nest
// at most kMaxNesting deep (or the Dialect's max_nesting); numbers beyond the
// range of a double are refused.
// parse() refuses a repeated key; read_value() keeps repeated keys so that a
// typed reader can name them ("duplicate field `{}`") after buffering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace quorl::json {

// Arrays and objects nest at most this deep; the next level is refused with
// "recursion limit exceeded".
inline constexpr std::uint32_t kMaxNesting = 127;

struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  bool operator==(const Position&) const = default;
};

// One refusal: a description and, when known, where it was found.
struct Fault {
  std::string description;
  std::optional<Position> position;

  // "<description> at line L column C", or the bare description.
  std::string message() const;
};

// Results of the Reader (positioned); checks over a Value answer a
// ReasonResult (a bare description the caller positions).
template <class T>
using Parsed = std::expected<T, Fault>;

// ---------------------------------------------------------------- values

enum class Type : std::uint8_t { null, boolean, number, string, array, object };

// A number keeps its exact text. Integer text that fits 64 bits is an integer
// (unsigned without a sign, signed with one); every other number, fractions,
// exponents and integers too large for 64 bits included, is floating.
class Number {
 public:
  enum class Class : std::uint8_t { unsigned_integer, signed_integer, floating };

  std::string_view text() const { return text_; }
  Class classification() const { return class_; }
  bool is_integer() const { return class_ != Class::floating; }
  // The integer value when it is one and fits the type.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // The value as a double (integers converted, possibly rounded).
  double as_double() const;

  bool operator==(const Number&) const = default;

 private:
  friend class Reader;
  std::string text_;
  Class class_ = Class::unsigned_integer;
  std::uint64_t magnitude_ = 0;  // unsigned_integer: the value; signed_integer: |value|
  double floating_ = 0;          // floating only
};

struct Member;

// One JSON value. Objects keep their members in document order, repeated
// keys included when the reader was asked to keep them.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  static Value make_bool(bool b);
  static Value make_number(Number n);
  static Value make_string(std::string s);
  static Value make_array(Array items);
  static Value make_object(Object members);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  // Accessors; each requires the matching type().
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  // The first member of that key, or nullptr (also when not an object).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// ---------------------------------------------------------------- messages
//
// The descriptions every typed reader uses. A list of names reads "`a`" for
// one, "`a` or `b`" for two and "one of `a`, `b`, `c`" for more.

std::string one_of(std::span<const std::string_view> names);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::uint64_t length, std::string_view expected);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "1 element in sequence", "{} elements in sequence".
std::string elements_in_sequence(std::uint64_t count);
// "<expecting> with N elements" ("1 element" for one).
std::string with_elements(std::string_view expecting, std::uint64_t count);
// How a value is named in a type error: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const Value& value);

// Names of the integer types in expectations ("u16", "i64", ...).
template <class T>
constexpr std::string_view integer_name() {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
  } else {
    return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  }
}

// ---------------------------------------------------------------- structs
//
// A struct is declared as its fields in table order. It is read from an
// object (members in any order) or from an array of the field values in table
// order.
//
//  * required: a missing member is "missing field `{}`" (the first missing in
//    table order, after the object ends); the array needs its element.
//  * optional: the member may be left out (the field reader decides what null
//    means); the array still needs its element.
//  * defaulted: the member may be left out, and so may the array's element
//    when it and every field after it are left out.
//
// In an object a key outside the table is "unknown field `{}`, expected {}"
// (or is skipped with its value, for shapes that skip), and a declared key
// given twice is "duplicate field `{}`", found before its value is read. A
// short array is "invalid length {}, expected <expecting> with N elements".

enum class Presence : std::uint8_t { required, optional, defaulted };
enum class UnknownFields : std::uint8_t { refuse, skip };

struct Field {
  std::string_view name;
  Presence presence = Presence::required;
};

struct Shape {
  std::string_view expecting;  // "struct ContextEntryArgument"
  std::span<const Field> fields;  // at most 64
  UnknownFields unknown = UnknownFields::refuse;
};

// A non-owning reference to a callable, for the field readers below.
template <class Signature>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

class Reader;
// Reads the value of field `index` (its position in the table); must consume
// exactly one value.
using StreamFieldReader = FunctionRef<Parsed<void>(std::size_t index, Reader& reader)>;
using ValueFieldReader = FunctionRef<ReasonResult<void>(std::size_t index, const Value& value)>;

// ---------------------------------------------------------------- streaming

enum class DuplicateKeys : std::uint8_t { refuse, keep };

// Where a Reader places its faults and how it words the few that the
// program's readers word differently. Every reader uses kStandard but the
// Timestamp reader, whose texts and positions were fixed first; the scanning
// and its rules are the same under both.
struct Dialect {
  // Where a fault about one token points (a scalar of the wrong type or
  // value, a repeated or unknown key, a misspelt literal, a string that is
  // not UTF-8, a surrogate escape). last_byte: the last byte examined, as
  // described at the top of this file. first_byte: the token's first byte
  // (for an escape, its letter after the backslash); every position is that
  // of one byte counted on its own line (a newline byte too), and a fault met
  // at the end of the input points just past it, where a token would begin.
  enum class Anchor : std::uint8_t { last_byte, first_byte };
  Anchor anchor = Anchor::last_byte;
  // How a type or value error names a value. normalised: strings quoted
  // (string "x"), numbers by their value (floating point `5.0`). as_written:
  // strings by type alone (string), numbers as written (floating point
  // `5e0`), a number without fraction or exponent an integer whatever its size.
  enum class Values : std::uint8_t { normalised, as_written };
  Values values = Values::normalised;
  // Containers nest at most this deep; the next level is refused.
  std::uint32_t max_nesting = kMaxNesting;
  // Repeated keys in what is read only to be dropped: the members a struct
  // skips, and every value passed over by skip_value.
  DuplicateKeys skipped_keys = DuplicateKeys::keep;
  // A struct array with more elements than fields: "trailing characters" at
  // the first extra element, or read to its end and refused with
  // "invalid length N, expected <expecting> with K elements" at its bracket.
  enum class ExtraElements : std::uint8_t { trailing, counted };
  ExtraElements extra_elements = ExtraElements::trailing;
  std::string_view misspelt_literal = "expected ident";
  std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
  std::string_view lone_trailing_surrogate = "lone trailing surrogate in hex escape";
  std::string_view invalid_utf8 = "invalid UTF-8 in string";
};

inline constexpr Dialect kStandard{};

class Reader {
 public:
  // The reader keeps a view of `text`, which must outlive it, and of
  // `dialect`, which must too.
  explicit Reader(std::string_view text, const Dialect& dialect = kStandard)
      : text_(text), dialect_(&dialect), first_(dialect.max_nesting + 1) {}
  template <class S>
    requires std::is_same_v<S, std::string>
  explicit Reader(S&&, const Dialect& = kStandard) = delete;  // a temporary string would dangle
  Reader(std::string_view, Dialect&&) = delete;                // so would a temporary dialect
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Any value, as a tree.
  Parsed<Value> read_value(DuplicateKeys duplicates = DuplicateKeys::keep);
  // Reads any value and drops it.
  Parsed<void> skip_value();
  // True (and consumed) when the next value is null; otherwise nothing is read.
  Parsed<bool> take_null();

  // Typed scalars; a value of another type is "invalid type: {}, expected {}".
  Parsed<std::string> read_string(std::string_view expected);
  Parsed<bool> read_bool(std::string_view expected);
  // An integer within [0, max] or [min, max]; an integer outside is "invalid
  // value", a fraction or a non-number "invalid type".
  Parsed<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  Parsed<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  template <class T>
  Parsed<T> read_integer() {
    constexpr auto name = integer_name<T>();
    if constexpr (std::is_signed_v<T>) {
      auto v = read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
      if (!v) return std::unexpected(std::move(v).error());
      return static_cast<T>(*v);
    } else {
      auto v = read_unsigned(std::numeric_limits<T>::max(), name);
      if (!v) return std::unexpected(std::move(v).error());
      return static_cast<T>(*v);
    }
  }

  // A string naming one of `names`: its index. A non-string is an invalid type
  // ("variant identifier"), another name "unknown variant `{}`, expected {}".
  Parsed<std::size_t> read_variant_name(std::span<const std::string_view> names);
  // An enumeration of unit variants: the name as a string, or the one-key
  // object {"<name>": null}. Any other value is "expected value".
  Parsed<std::size_t> read_unit_variant(std::span<const std::string_view> names);

  // A struct, object or array form (see Shape), each present field handed to
  // `read_field` in document order. A value of another type is an invalid type
  // with `shape.expecting`.
  Parsed<void> read_struct(const Shape& shape, StreamFieldReader read_field);

  // Containers, for readers with their own rules. open_* accept only their
  // kind (else an invalid type with `expected`); open_struct either.
  enum class Container : std::uint8_t { object, array };
  Parsed<void> open_object(std::string_view expected);
  Parsed<void> open_array(std::string_view expected);
  Parsed<Container> open_struct(std::string_view expected);
  // The next key of the open object, or nullopt at its end. The key's value
  // must be read before the next call.
  Parsed<std::optional<std::string>> next_key();
  // Whether another element of the open array follows.
  Parsed<bool> next_element();
  // Consume the end of the open container; content left in an array is
  // "trailing characters".
  Parsed<void> close_object();
  Parsed<void> close_array();

  // Only whitespace may remain ("trailing characters").
  Parsed<void> finish();

  // Where the reader stands: the last byte it consumed.
  Position position() const;
  // A fault with the reader's position, for callers whose own checks fail
  // (an identifier parser's whole message, say).
  Fault fault(std::string description) const;

 private:
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void skip_whitespace();
  Fault fault_at_peek(std::string description) const;
  Parsed<void> consume_colon();
  Parsed<void> enter(char bracket);
  Parsed<Value> parse_value(DuplicateKeys duplicates);
  Parsed<Value> parse_object(DuplicateKeys duplicates);
  Parsed<Value> parse_array(DuplicateKeys duplicates);
  Parsed<std::string> scan_string();
  Parsed<Number> scan_number();
  Parsed<void> scan_literal(std::string_view word);
  Parsed<void> scan_escape(std::string& out);
  Parsed<std::uint32_t> scan_hex4();
  // The fault for a value that is not of the `expected` type: an invalid type
  // naming it, or the syntax fault met while reading it.
  Fault wrong_type(std::string_view expected);
  // The position of the byte at `offset` (or just past the end) under the
  // dialect: the two anchors differ only for a newline byte and the end.
  Position located(std::size_t offset) const;
  // A fault about the token that began at `start`, placed by the dialect's
  // anchor; under last_byte, at the byte looked at when `peeked`, else at the
  // last byte consumed.
  Fault token_fault(std::string_view description, std::size_t start, bool peeked = false) const;
  // How type and value errors name a value or number under the dialect.
  std::string describe(const Value& value) const;
  std::string describe(const Number& number) const;
  // Whether `number` is an integer under the dialect.
  bool integral(const Number& number) const;
  Parsed<std::optional<std::size_t>> read_variant(std::span<const std::string_view> names);

  std::string_view text_;
  const Dialect* dialect_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
  bool pending_colon_ = false;
  // Where the key next_key returned last began (its opening quote).
  std::size_t key_start_ = 0;
  // Per open container depth: whether its first member or element is next.
  std::vector<bool> first_;
};

// The whole text as one value; repeated keys are refused.
Parsed<Value> parse(std::string_view text);

// ---------------------------------------------------------------- buffered

ReasonResult<std::string_view> expect_string(const Value& value, std::string_view expected);
ReasonResult<bool> expect_bool(const Value& value, std::string_view expected);
ReasonResult<std::uint64_t> expect_unsigned(const Value& value, std::uint64_t max, std::string_view expected);
ReasonResult<std::int64_t> expect_signed(const Value& value, std::int64_t min, std::int64_t max, std::string_view expected);
ReasonResult<std::span<const Value>> expect_array(const Value& value, std::string_view expected);
ReasonResult<std::span<const Member>> expect_object(const Value& value, std::string_view expected);
// A string naming one of `names` (an internally tagged "kind"): its index.
ReasonResult<std::size_t> expect_variant_name(const Value& value, std::span<const std::string_view> names);

// A struct from a buffered value, with the rules of Reader::read_struct; too
// many array elements are "invalid length {}, expected {} elements in
// sequence". The _members and _elements forms read what is left of an object
// or array once a tag has been taken out of it.
ReasonResult<void> read_struct(const Value& value, const Shape& shape, ValueFieldReader read_field);
ReasonResult<void> read_struct_members(std::span<const Member> members, const Shape& shape, ValueFieldReader read_field);
ReasonResult<void> read_struct_elements(std::span<const Value> elements, const Shape& shape, ValueFieldReader read_field);

}  // namespace quorl::json
