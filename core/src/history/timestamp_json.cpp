// The Timestamp JSON reader: a small strict reader for exactly one JSON text
// holding a Timestamp, as an object {"seconds": i64, "nanoseconds": u32} with
// the members in any order, or as the array [seconds, nanoseconds].
//
// Members with other names are skipped whatever their values, but they are
// still read strictly: well-formed JSON, valid UTF-8 inside strings, no
// repeated key in any object, at most kMaxDepth nested containers (so hostile
// nesting cannot exhaust the stack).
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "encoding.hpp"
#include "error.hpp"
#include "history/timestamp.hpp"
#include "text_format.hpp"

namespace quorl::history {
namespace {

// Every text this reader reports, in one place. The member names, the
// expectation "struct TimestampFields" and the duplicate- and missing-field
// texts are fixed by the format; each reason is shown followed by its
// position (location()).
namespace text {
constexpr std::string_view kSeconds = "seconds";
constexpr std::string_view kNanoseconds = "nanoseconds";
constexpr std::string_view kFields = "struct TimestampFields";
constexpr std::string_view kI64 = "i64";
constexpr std::string_view kU32 = "u32";

std::string duplicate_field(std::string_view name) { return format("duplicate field `{}`", name); }
std::string missing_field(std::string_view name) { return format("missing field `{}`", name); }
std::string invalid_type(std::string_view found, std::string_view expected) {
  return format("invalid type: {}, expected {}", found, expected);
}
std::string out_of_range(std::string_view literal, std::string_view expected) {
  return format("invalid value: integer `{}`, expected {}", literal, expected);
}
std::string invalid_length(std::size_t count) {
  return format("invalid length {}, expected {} with 2 elements", count, kFields);
}
std::string eof_in(std::string_view what) { return format("EOF while parsing {}", what); }
std::string location(std::string_view reason, std::size_t line, std::size_t column) {
  return format("{} at line {} column {}", reason, line, column);
}
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedArrayEnd = "expected `,` or `]`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kLoneSurrogate = "lone surrogate in hex escape";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kNotUtf8 = "string is not valid UTF-8";
constexpr std::string_view kTrailing = "trailing characters";
constexpr std::string_view kTooDeep = "recursion limit exceeded";
}  // namespace text

// The deepest nesting of containers accepted, the Timestamp's own included.
constexpr int kMaxDepth = 128;

// A reason and the byte offset it refers to.
struct Fault {
  std::string reason;
  std::size_t offset;
};

template <class T>
using Parsed = std::expected<T, Fault>;

struct Fields {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
};

// A number token as written; integral when it has no fraction and no exponent.
struct Number {
  std::string_view literal;
  bool integral;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of an integral literal in T, or nothing when it does not fit.
template <class T>
std::optional<T> to_integer(std::string_view literal) {
  const bool negative = literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  std::uint64_t magnitude = 0;
  for (char c : literal) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(magnitude);
  }
  if (magnitude == 0) return T{0};
  if constexpr (std::is_unsigned_v<T>) {
    return std::nullopt;
  } else {
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
    if (magnitude > limit) return std::nullopt;
    return static_cast<T>(0 - magnitude);  // two's complement; exact for -2^63
  }
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view json) : json_(json) {}

  // The whole text: one Timestamp value, blanks around it, nothing else.
  Parsed<Fields> document() {
    skip_blanks();
    const Fields fields = QUORL_TRY(timestamp_fields());
    skip_blanks();
    if (!at_end()) return fault(text::kTrailing);
    return fields;
  }

  // Line and column (both from 1, columns in bytes) of `offset`.
  std::string locate(const Fault& f) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < f.offset; ++i) {
      if (json_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return text::location(f.reason, line, f.offset - line_start + 1);
  }

 private:
  bool at_end() const { return pos_ >= json_.size(); }
  char peek() const { return json_[pos_]; }
  std::unexpected<Fault> fault(std::string_view reason) const { return fault_at(reason, pos_); }
  static std::unexpected<Fault> fault_at(std::string_view reason, std::size_t offset) {
    return std::unexpected(Fault{std::string(reason), offset});
  }

  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  Parsed<Fields> timestamp_fields() {
    if (at_end()) return fault(text::eof_in("a value"));
    if (peek() == '{') return object();
    if (peek() == '[') return array();
    return wrong_type(text::kFields);
  }

  Parsed<Fields> object() {
    ++pos_;
    std::optional<std::int64_t> seconds;
    std::optional<std::uint32_t> nanoseconds;
    std::set<std::string> others;
    std::size_t close = 0;
    QUORL_CHECK(members([&](std::string key, std::size_t key_at) -> Parsed<void> {
      if (key == text::kSeconds) {
        if (seconds) return fault_at(text::duplicate_field(key), key_at);
        seconds = QUORL_TRY(integer<std::int64_t>(text::kI64));
      } else if (key == text::kNanoseconds) {
        if (nanoseconds) return fault_at(text::duplicate_field(key), key_at);
        nanoseconds = QUORL_TRY(integer<std::uint32_t>(text::kU32));
      } else {
        const auto [it, fresh] = others.insert(std::move(key));
        if (!fresh) return fault_at(text::duplicate_field(*it), key_at);
        QUORL_CHECK(skip_value(1));
      }
      return {};
    }, close));
    if (!seconds) return fault_at(text::missing_field(text::kSeconds), close);
    if (!nanoseconds) return fault_at(text::missing_field(text::kNanoseconds), close);
    return Fields{*seconds, *nanoseconds};
  }

  Parsed<Fields> array() {
    ++pos_;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::size_t count = 0, close = 0;
    QUORL_CHECK(elements([&]() -> Parsed<void> {
      if (count == 0) {
        seconds = QUORL_TRY(integer<std::int64_t>(text::kI64));
      } else if (count == 1) {
        nanoseconds = QUORL_TRY(integer<std::uint32_t>(text::kU32));
      } else {
        QUORL_CHECK(skip_value(1));
      }
      ++count;
      return {};
    }, close));
    if (count != 2) return fault_at(text::invalid_length(count), close);
    return Fields{seconds, nanoseconds};
  }

  // The members of an object whose "{" was consumed: `member(key, key_offset)`
  // reads each value. `close` receives the offset of the closing "}".
  template <class Member>
  Parsed<void> members(Member member, std::size_t& close) {
    skip_blanks();
    if (!at_end() && peek() == '}') {
      close = pos_++;
      return {};
    }
    for (;;) {
      skip_blanks();
      if (at_end()) return fault(text::eof_in("an object"));
      if (peek() != '"') return fault(text::kKeyMustBeString);
      const std::size_t key_at = pos_;
      std::string key = QUORL_TRY(string());
      skip_blanks();
      if (at_end()) return fault(text::eof_in("an object"));
      if (peek() != ':') return fault(text::kExpectedColon);
      ++pos_;
      skip_blanks();
      QUORL_CHECK(member(std::move(key), key_at));
      skip_blanks();
      if (at_end()) return fault(text::eof_in("an object"));
      if (peek() == '}') {
        close = pos_++;
        return {};
      }
      if (peek() != ',') return fault(text::kExpectedObjectEnd);
      ++pos_;
    }
  }

  // The elements of an array whose "[" was consumed, as members().
  template <class Element>
  Parsed<void> elements(Element element, std::size_t& close) {
    skip_blanks();
    if (!at_end() && peek() == ']') {
      close = pos_++;
      return {};
    }
    for (;;) {
      skip_blanks();
      QUORL_CHECK(element());
      skip_blanks();
      if (at_end()) return fault(text::eof_in("a list"));
      if (peek() == ']') {
        close = pos_++;
        return {};
      }
      if (peek() != ',') return fault(text::kExpectedArrayEnd);
      ++pos_;
    }
  }

  // An integer that fits T; `expected` names T in messages.
  template <class T>
  Parsed<T> integer(std::string_view expected) {
    if (at_end()) return fault(text::eof_in("a value"));
    if (peek() != '-' && !is_digit(peek())) return wrong_type(expected);
    const std::size_t start = pos_;
    const Number n = QUORL_TRY(number());
    if (!n.integral)
      return fault_at(text::invalid_type(format("floating point `{}`", n.literal), expected), start);
    const std::optional<T> value = to_integer<T>(n.literal);
    if (!value) return fault_at(text::out_of_range(n.literal, expected), start);
    return *value;
  }

  // Reads the value at the cursor only to name it, and refuses it.
  std::unexpected<Fault> wrong_type(std::string_view expected) {
    const std::size_t start = pos_;
    auto found = describe_value();
    if (!found) return std::unexpected(std::move(found).error());
    return fault_at(text::invalid_type(*found, expected), start);
  }

  Parsed<std::string> describe_value() {
    switch (peek()) {
      case '{':
        return std::string("map");
      case '[':
        return std::string("sequence");
      case '"':
        QUORL_CHECK(string());
        return std::string("string");
      case 't':
        QUORL_CHECK(literal("true"));
        return std::string("boolean `true`");
      case 'f':
        QUORL_CHECK(literal("false"));
        return std::string("boolean `false`");
      case 'n':
        QUORL_CHECK(literal("null"));
        return std::string("null");
      default:
        break;
    }
    if (peek() != '-' && !is_digit(peek())) return fault(text::kExpectedValue);
    const Number n = QUORL_TRY(number());
    return format(n.integral ? "integer `{}`" : "floating point `{}`", n.literal);
  }

  // Any value, read strictly and dropped. `depth` counts the containers
  // around it.
  Parsed<void> skip_value(int depth) {
    if (at_end()) return fault(text::eof_in("a value"));
    const char c = peek();
    if (c == '{' || c == '[') {
      if (depth + 1 > kMaxDepth) return fault(text::kTooDeep);
      ++pos_;
      std::size_t close = 0;
      if (c == '[') return elements([&] { return skip_value(depth + 1); }, close);
      std::set<std::string> keys;
      return members([&](std::string key, std::size_t key_at) -> Parsed<void> {
        const auto [it, fresh] = keys.insert(std::move(key));
        if (!fresh) return fault_at(text::duplicate_field(*it), key_at);
        return skip_value(depth + 1);
      }, close);
    }
    if (c == '"') {
      QUORL_CHECK(string());
      return {};
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '-' || is_digit(c)) {
      QUORL_CHECK(number());
      return {};
    }
    return fault(text::kExpectedValue);
  }

  Parsed<void> literal(std::string_view word) {
    const std::string_view rest = json_.substr(pos_, word.size());
    if (rest == word) {
      pos_ += word.size();
      return {};
    }
    if (word.starts_with(rest) && pos_ + rest.size() == json_.size())
      return fault_at(text::eof_in("a value"), json_.size());
    return fault(text::kExpectedValue);
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  Parsed<Number> number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end()) return fault(text::eof_in("a number"));
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return fault(text::kInvalidNumber);
    } else {
      QUORL_CHECK(digits());
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      integral = false;
      QUORL_CHECK(digits());
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      integral = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      QUORL_CHECK(digits());
    }
    return Number{json_.substr(start, pos_ - start), integral};
  }

  // One or more decimal digits.
  Parsed<void> digits() {
    if (at_end()) return fault(text::eof_in("a number"));
    if (!is_digit(peek())) return fault(text::kInvalidNumber);
    while (!at_end() && is_digit(peek())) ++pos_;
    return {};
  }

  // A string whose opening quote is at the cursor, escapes decoded.
  Parsed<std::string> string() {
    const std::size_t start = pos_++;
    std::string out;
    for (;;) {
      if (at_end()) return fault(text::eof_in("a string"));
      const auto c = static_cast<unsigned char>(json_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return fault(text::kControlCharacter);
      ++pos_;
      if (c == '\\') {
        QUORL_CHECK(escape(out));
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    ++pos_;
    // Escapes only add whole characters, so raw bytes that are not UTF-8 stay
    // invalid in the decoded text.
    if (!encoding::utf8_valid(out)) return fault_at(text::kNotUtf8, start);
    return out;
  }

  // The escape after a consumed backslash.
  Parsed<void> escape(std::string& out) {
    if (at_end()) return fault(text::eof_in("a string"));
    const std::size_t at = pos_;
    switch (json_[pos_++]) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default: return fault_at(text::kInvalidEscape, at);
    }
    std::uint32_t cp = QUORL_TRY(hex4());
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fault_at(text::kLoneSurrogate, at);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (json_.substr(pos_, 2) != "\\u") return fault_at(text::kLoneSurrogate, at);
      pos_ += 2;
      const std::uint32_t low = QUORL_TRY(hex4());
      if (low < 0xDC00 || low > 0xDFFF) return fault_at(text::kLoneSurrogate, at);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return {};
  }

  Parsed<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fault(text::eof_in("a string"));
      const char c = json_[pos_];
      std::uint32_t digit;
      if (is_digit(c)) digit = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fault(text::kInvalidEscape);
      v = (v << 4) | digit;
      ++pos_;
    }
    return v;
  }

  std::string_view json_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<Timestamp, std::string> timestamp_from_json(std::string_view json) {
  Parser parser(json);
  auto fields = parser.document();
  if (!fields) return std::unexpected(parser.locate(fields.error()));
  // A refusal by the constructor keeps its complete display text, unlocated:
  // the JSON itself was well formed.
  auto timestamp = Timestamp::make(fields->seconds, fields->nanoseconds);
  if (!timestamp) return std::unexpected(timestamp.error().message());
  return *timestamp;
}

}  // namespace quorl::history
