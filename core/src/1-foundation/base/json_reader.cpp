/*
 * Reads JSON text one step at a time for a caller that knows the shape it wants, and applies the
 * same shapes to values already parsed. A Reader keeps an offset, a nesting depth, a first-item
 * flag per level and a pending-colon flag. A caller opens a container, alternates next_key or
 * next_element with exactly one read of the value, then closes it. parse_value builds whole trees
 * out of the same steps, and parse() wraps it for a complete text. The dialect decides where a
 * fault points and how a value is described. The functions over a Value return only a reason, as a
 * Value carries no position.
 */
#include "base/json_reader.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <string>
#include <system_error>
#include <unordered_set>

#include "base/encoding.hpp"
#include "base/result.hpp"

namespace quorl::json {
namespace {

// Which of these a cut-off text gets depends on what was awaited: after a comma, objects and lists
// alike report the missing value, not the open container.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";

// Takes an int so that the -1 peek() gives at the end of the input simply counts as no digit, and
// digit loops need no separate end test.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Line and column after `consumed` bytes: the column is the count of bytes of
// the current line read so far, so the last consumed byte's own column.
Position position_of(std::string_view text, std::size_t consumed) {
  const std::string_view prefix = text.substr(0, consumed);
  const std::size_t newline = prefix.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto lines = std::count(prefix.begin(), prefix.begin() + line_start, '\n');
  return {1 + static_cast<std::uint64_t>(lines), consumed - line_start};
}

// For a number text whose conversion to double is out of range: whether its
// magnitude is below 1 (an underflow, read as zero) rather than too large.
bool magnitude_below_one(std::string_view t) {
  // The text has already passed scan_number's grammar, so the steps below test only for what is
  // optional: sign, fraction, exponent.
  std::size_t i = t.starts_with('-') ? 1 : 0;
  bool found = false;
  std::int64_t lead = 0;  // decimal exponent of the first non-zero digit
  const std::size_t int_start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  for (std::size_t k = int_start; k < i && !found; ++k) {
    if (t[k] != '0') {
      found = true;
      // The exponent comes from the distance to the end of the integer digits: in "123" the 1 has
      // k = 0 and i = 3, so lead is 2. Leading zeros do not count.
      lead = static_cast<std::int64_t>(i - k) - 1;
    }
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (std::int64_t k = 1; i < t.size() && is_digit(t[i]); ++i, ++k) {
      if (!found && t[i] != '0') {
        found = true;
        // The k-th fraction digit weighs 10^-k: "0.001" gives lead -3.
        lead = -k;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const bool negative = t[i] == '-';
    if (t[i] == '-' || t[i] == '+') ++i;
    // Capped at each step, so that an exponent of any length cannot overflow the 64-bit sum. The
    // cap still dwarfs any lead a text of ordinary size can have.
    for (; i < t.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // With no non-zero digit the number is zero whatever its exponent. Otherwise the sign of the sum
  // decides: "1e-400" gives -400 and is below one, "0.001e400" gives 397 and is not.
  return !found || lead + exponent < 0;
}

// A double as a type error shows it: its shortest round-trip digits written
// out without an exponent, with ".0" when it has no fraction ("1e20" reads
// "100000000000000000000.0").
std::string float_text(double d) {
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room and its error code is not looked at.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string out;
  std::string digits;
  // Splits the mantissa into its sign, which goes straight to the output, and its digits without
  // the point; the branches below only decide where the point goes back in.
  for (char c : sci.substr(0, e)) {
    if (c == '-')
      out.push_back('-');
    else if (c != '.')
      digits.push_back(c);
  }
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus but not a plus, so a leading "+" is stepped over.
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  const auto n = static_cast<int>(digits.size());
  if (exponent < 0) {
    // 1.5e-07 has digits "15" and exponent -7: six zeros follow the point, giving 0.00000015.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (exponent + 1 >= n) {
    // All digits lie before the point: 1e+20 has one digit, so 20 zeros fill it up. Zero itself
    // comes here too and reads "0.0".
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: 1.2345e+02 takes exponent + 1 = 3 digits first, giving
    // 123.45.
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  }
  return out;
}

// A string as a type error quotes it: between double quotes, with \" \\ \n
// \r \t \0 escaped and other control characters as \u{hex}.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    // Stepping by whole code points is what lets the C1 controls, two bytes each in UTF-8, be
    // recognised and escaped.
    const encoding::Utf8Char c = encoding::utf8_char_at(s, i);
    switch (c.code_point) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      // An ill-formed span arrives as U+FFFD and is copied with its original bytes, not replaced.
      default:
        if (c.well_formed && encoding::is_control(c.code_point))
          encoding::append_code_point_escape(out, c.code_point);
        else
          out.append(s.substr(i, c.length));
    }
    i += c.length;
  }
  out += "\"";
  return out;
}

// Goes by the class of the number, so each optional dereferenced here is known to hold a value.
// The spelling is lost: "1e2" is shown as 100.0 and "-0" as 0.
std::string number_text(const Number& n) {
  if (n.classification() == Number::Class::floating) return "floating point `" + float_text(n.as_double()) + "`";
  if (n.classification() == Number::Class::unsigned_integer) return "integer `" + std::to_string(*n.as_u64()) + "`";
  return "integer `" + std::to_string(*n.as_i64()) + "`";
}

// A number as written: an integer when it has no fraction and no exponent.
bool written_integer(const Number& n) { return n.text().find_first_of(".eE") == std::string_view::npos; }

// Keeps the spelling that number_text drops: "1e2" stays 1e2, and an integer too long for 64 bits
// is still called an integer although its class is floating.
std::string written_number_text(const Number& n) {
  return (written_integer(n) ? "integer `" : "floating point `") + std::string(n.text()) + "`";
}

// One name gives "`a`", two give "`a` or `b`", three or more give "one of `a`, `b`, `c`". No names
// give an empty text, so the callers that build a whole sentence handle that case first. `name_of`
// lets one body serve both Field lists and plain names.
template <class Names, class NameOf>
std::string names_text(const Names& names, NameOf name_of) {
  const std::size_t count = std::size(names);
  std::string out;
  if (count == 2) return "`" + std::string(name_of(names[0])) + "` or `" + std::string(name_of(names[1])) + "`";
  if (count > 2) out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += name_of(names[i]);
    out += "`";
  }
  return out;
}

std::string_view field_name(const Field& f) { return f.name; }
std::string_view plain_name(std::string_view s) { return s; }

// The wording of unknown_field() for a shape's own fields, which saves copying their names into a
// separate list first.
std::string unknown_field_of(std::string_view key, std::span<const Field> fields) {
  if (fields.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + names_text(fields, field_name);
}

// The index found here is also the field's bit in the `seen` masks and the number handed to the
// field callback, so the order of shape.fields ties the three together.
std::optional<std::size_t> field_index(const Shape& shape, std::string_view key) {
  for (std::size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].name == key) return i;
  return std::nullopt;
}

std::optional<std::size_t> name_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// The first required field of `shape` not in `seen`, as its missing-field text.
std::optional<std::string> first_missing(const Shape& shape, std::uint64_t seen) {
  // Fields are tried in the order of the shape, not of the text, so the same gap is reported
  // however the members are arranged. The shift needs an index below 64, which both callers
  // assert.
  for (std::size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].presence == Presence::required && !(seen & (std::uint64_t{1} << i)))
      return missing_field(shape.fields[i].name);
  return std::nullopt;
}

// Whether `key` is already among `members`; large objects switch to a set.
bool repeated_key(const Value::Object& members, std::unordered_set<std::string>& index, const std::string& key) {
  constexpr std::size_t kLinearScan = 16;
  // Below 16 members a scan is enough and the set stays empty. The caller must pass the same
  // `index` for the whole object and append the key only after a false answer.
  if (index.empty() && members.size() < kLinearScan) {
    for (const Member& m : members)
      if (m.key == key) return true;
    return false;
  }
  // Runs once, when the 17th key is checked against 16 members; from then on the set is no longer
  // empty.
  if (index.empty())
    for (const Member& m : members) index.insert(m.key);
  // The insertion both tests the key and records it, which keeps the set in step with the member
  // the caller is about to append.
  return !index.insert(key).second;
}

}  // namespace

// ---------------------------------------------------------------- Fault, values

std::string Fault::message() const {
  if (!position) return description;
  return description + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

// "-0" is classed as signed with magnitude 0 and still counts as unsigned zero. Other negatives
// and anything classed floating, such as 1.0, give nothing.
std::optional<std::uint64_t> Number::as_u64() const {
  if (class_ == Class::unsigned_integer || (class_ == Class::signed_integer && magnitude_ == 0)) return magnitude_;
  return std::nullopt;
}

// The negation is done in unsigned arithmetic because a magnitude of 2^63 has no positive int64
// form: 0 - 2^63 wraps to 2^63, which converts to the smallest int64. Unsigned values above 2^63 -
// 1 give nothing.
std::optional<std::int64_t> Number::as_i64() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (class_ == Class::unsigned_integer && magnitude_ <= kMax) return static_cast<std::int64_t>(magnitude_);
  // Classification guarantees magnitude_ <= 2^63 for signed integers.
  if (class_ == Class::signed_integer) return static_cast<std::int64_t>(0 - magnitude_);
  return std::nullopt;
}

// Integers above 2^53 may be rounded. The sign is applied after the conversion, so "-0" becomes
// -0.0.
double Number::as_double() const {
  switch (class_) {
    case Class::unsigned_integer: return static_cast<double>(magnitude_);
    case Class::signed_integer: return -static_cast<double>(magnitude_);
    case Class::floating: break;
  }
  return floating_;
}

// A default Value is null, as parse_value returns for that literal; each maker starts from one and
// replaces its data.
Value Value::make_bool(bool b) {
  Value v;
  v.data_ = b;
  return v;
}
Value Value::make_number(Number n) {
  Value v;
  v.data_ = std::move(n);
  return v;
}
Value Value::make_string(std::string s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}
Value Value::make_array(Array items) {
  Value v;
  v.data_ = std::move(items);
  return v;
}
Value Value::make_object(Object members) {
  Value v;
  v.data_ = std::move(members);
  return v;
}

// Gives the first match, which matters for an object parsed with DuplicateKeys::keep, where a key
// may occur again. Null stands both for a missing key and for a value that is no object. The
// pointer leads into this value's own members and must not outlive them.
const Value* Value::find(std::string_view key) const {
  if (type() != Type::object) return nullptr;
  for (const Member& m : as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// ---------------------------------------------------------------- messages

std::string one_of(std::span<const std::string_view> names) { return names_text(names, plain_name); }

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

// For a value of the right kind outside what is allowed, where invalid_type is for the wrong kind:
// with a maximum of 255, 300 is an invalid value and "300" in quotes an invalid type.
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length(std::uint64_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  if (expected.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + one_of(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return "unknown variant `" + std::string(name) + "`, there are no variants";
  return "unknown variant `" + std::string(name) + "`, expected " + one_of(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string elements_in_sequence(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string with_elements(std::string_view expecting, std::uint64_t count) {
  return std::string(expecting) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// Scalars are shown with their content, containers only by kind, so the message does not grow with
// a nested value.
std::string unexpected(const Value& value) {
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::number: return number_text(value.as_number());
    case Type::string: return "string " + quoted(value.as_string());
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return "map";
}

// ---------------------------------------------------------------- Reader: scanning

Position Reader::located(std::size_t offset) const {
  if (dialect_->anchor == Dialect::Anchor::last_byte) return position_of(text_, offset + 1);
  // The byte's own line, so a newline byte ends its line rather than opening
  // the next; the end of the input is one more column.
  const Position before = position_of(text_, offset);
  return {before.line, before.column + 1};
}

Position Reader::position() const { return pos_ == 0 ? position_of(text_, 0) : located(pos_ - 1); }

Fault Reader::fault(std::string description) const { return {std::move(description), position()}; }

// Faults found while looking at the next byte (not yet consumed) point at it;
// at the end of the input, at the last byte, or just past it under the
// first_byte anchor.
Fault Reader::fault_at_peek(std::string description) const {
  if (pos_ < text_.size() || dialect_->anchor == Dialect::Anchor::first_byte)
    return {std::move(description), located(pos_)};
  return fault(std::move(description));
}

// A fault about a whole token. Under first_byte it points at `start`; otherwise at the place where
// scanning stopped, which is the next byte when `peeked` and the last consumed one when not.
Fault Reader::token_fault(std::string_view description, std::size_t start, bool peeked) const {
  if (dialect_->anchor == Dialect::Anchor::first_byte) return {std::string(description), located(start)};
  return peeked ? fault_at_peek(std::string(description)) : fault(std::string(description));
}

// The as_written style names a string without quoting its content and shows a number in its own
// spelling; other values read the same in both styles.
std::string Reader::describe(const Value& value) const {
  if (dialect_->values == Dialect::Values::as_written) {
    if (value.type() == Type::string) return "string";
    if (value.type() == Type::number) return written_number_text(value.as_number());
  }
  return unexpected(value);
}

std::string Reader::describe(const Number& number) const {
  return dialect_->values == Dialect::Values::as_written ? written_number_text(number) : number_text(number);
}

// The two tests part at integers beyond 64 bits. As written, 99999999999999999999999 is an
// integer, so the readers below refuse it as an invalid value, not as an invalid type.
bool Reader::integral(const Number& number) const {
  return dialect_->values == Dialect::Values::as_written ? written_integer(number) : number.is_integer();
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    // Only the four JSON whitespace bytes are skipped; any other byte is left for the next step to
    // judge.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// A key's colon is read with its value, so that a fault about the key itself
// points at the key.
Parsed<void> Reader::consume_colon() {
  // Does nothing unless next_key has just returned a key. That is why every value reader can start
  // with this call, whether it stands in an object, in an array or at the top, and why a second
  // call does no harm.
  if (!pending_colon_) return {};
  pending_colon_ = false;
  skip_whitespace();
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return std::unexpected(fault_at_peek(std::string(c < 0 ? kEofObject : "expected `:`")));
}

// Steps over an opening bracket into one more level of nesting.
Parsed<void> Reader::enter(char bracket) {
  assert(peek() == bracket);
  (void)bracket;
  // Tested before the bracket is consumed, so the fault points at the bracket and depth_ stays
  // within max_nesting: with a limit of 2, the third nested opening is refused.
  if (depth_ >= dialect_->max_nesting) return std::unexpected(fault_at_peek("recursion limit exceeded"));
  ++pos_;
  ++depth_;
  // Set anew at each opening, since an earlier sibling at the same depth has cleared it. It lets
  // the first key or element come without a comma.
  first_[depth_] = true;
  return {};
}

Parsed<std::uint32_t> Reader::scan_hex4() {
  std::uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) return std::unexpected(fault_at_peek(std::string(kEofString)));
    // The byte is consumed before it is judged, so that fault() points at the bad digit itself.
    const char c = text_[pos_++];
    std::uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::unexpected(fault("invalid escape"));
    // "00e9" runs through 0, 0, 14 and 233, which is U+00E9. Four digits reach 0xFFFF at most, so
    // surrogates are left to the caller.
    value = value * 16 + digit;
  }
  return value;
}

// After a backslash. A \u escape of a UTF-16 surrogate must be the leading
// half immediately followed by an escape of the trailing half.
Parsed<void> Reader::scan_escape(std::string& out) {
  // The byte after the backslash is where surrogate faults point under the first_byte anchor.
  const std::size_t letter = pos_;
  if (pos_ >= text_.size()) return std::unexpected(fault_at_peek(std::string(kEofString)));
  const char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(fault("invalid escape"));
  }
  std::uint32_t cp = QUORL_TRY(scan_hex4());
  // A trailing half met here has no leading half before it, as a proper pair is consumed whole
  // below.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(token_fault(dialect_->lone_trailing_surrogate, letter));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // At the end of the input substr gives fewer than two characters, which fails the comparison
    // as any other text does.
    if (text_.substr(pos_, 2) != "\\u") return std::unexpected(token_fault(dialect_->lone_leading_surrogate, letter));
    pos_ += 2;
    const std::uint32_t low = QUORL_TRY(scan_hex4());
    if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(token_fault(dialect_->lone_leading_surrogate, letter));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  // Both surrogate ranges have been refused or combined by now, which append_utf8 requires of its
  // argument.
  encoding::append_utf8(out, cp);
  return {};
}

// At the opening quote. Plain runs (ASCII and well-formed UTF-8) are copied
// whole; the loop stops only at a quote, an escape or a fault.
Parsed<std::string> Reader::scan_string() {
  const std::size_t open = pos_;
  ++pos_;
  std::string out;
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      // Decoded only to check it; the bytes themselves are copied with the run. On an ill-formed
      // one pos_ stays at its first byte.
      const encoding::Utf8Char ch = encoding::utf8_char_at(text_, pos_);
      if (!ch.well_formed) break;
      pos_ += ch.length;
    }
    // The run is empty when an escape, the closing quote or a fault follows directly.
    out.append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) return std::unexpected(fault_at_peek(std::string(kEofString)));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      ++pos_;
      QUORL_CHECK(scan_escape(out));
      continue;
    }
    if (c < 0x20) return std::unexpected(fault_at_peek("control character (\\u0000-\\u001F) found while parsing a string"));
    // The scan stops at the end, a quote, a backslash, a control byte or ill-formed UTF-8. The
    // first four are handled above, so only the last remains.
    return std::unexpected(token_fault(dialect_->invalid_utf8, open, /*peeked=*/true));
  }
}

// Walks the JSON number grammar and adds up the integer digits on the way. A number with no
// fraction or exponent that fits 64 bits keeps its exact magnitude; the rest are converted to
// double from their text.
Parsed<Number> Reader::scan_number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) ++pos_;
  std::uint64_t magnitude = 0;
  bool too_long = false;  // more than 64 bits
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone: "0", "0.5" and "0e1" pass, "01" does not.
    if (is_digit(peek())) return std::unexpected(fault_at_peek("invalid number"));
  } else if (is_digit(peek())) {
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_++] - '0');
      // Asks before multiplying whether the result would fit. After 1844674407370955161 a 5 just
      // reaches the 64-bit maximum and a 6 is too much. Later wrapping of the magnitude is
      // harmless, as too_long stays set and makes the number floating.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_long = true;
      magnitude = magnitude * 10 + digit;
    }
  } else {
    return std::unexpected(fault_at_peek("invalid number"));
  }
  bool floating = too_long;
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) return std::unexpected(fault_at_peek("invalid number"));
    while (is_digit(peek())) ++pos_;
    floating = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!is_digit(peek())) return std::unexpected(fault_at_peek("invalid number"));
    while (is_digit(peek())) ++pos_;
    floating = true;
  }
  Number n;
  n.text_.assign(text_.substr(start, pos_ - start));
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|
  // The negative range reaches one further than the positive int64 range: -9223372036854775808
  // stays an integer, -9223372036854775809 becomes floating. Positive numbers use all 64 bits.
  if (!floating && (!negative || magnitude <= kMinMagnitude)) {
    n.class_ = negative ? Number::Class::signed_integer : Number::Class::unsigned_integer;
    n.magnitude_ = magnitude;
    return n;
  }
  n.class_ = Number::Class::floating;
  const auto r = std::from_chars(n.text_.data(), n.text_.data() + n.text_.size(), n.floating_);
  // from_chars reports overflow and underflow with the same code and leaves the target unchanged,
  // so the text has to tell them apart: "1e400" is refused, "-1e-400" becomes -0.0.
  if (r.ec == std::errc::result_out_of_range) {
    if (!magnitude_below_one(n.text_)) return std::unexpected(fault("number out of range"));
    n.floating_ = negative ? -0.0 : 0.0;
  }
  return n;
}

// At the first letter of `word`, which the caller has matched.
Parsed<void> Reader::scan_literal(std::string_view word) {
  const std::size_t start = pos_;
  ++pos_;
  // The byte after the word is not looked at: in "nullx" the x is left for whatever step reads
  // next to refuse.
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ >= text_.size()) return std::unexpected(fault_at_peek(std::string(kEofValue)));
    if (text_[pos_] != word[k]) return std::unexpected(token_fault(dialect_->misspelt_literal, start, /*peeked=*/true));
    ++pos_;
  }
  return {};
}

// ---------------------------------------------------------------- Reader: values

Parsed<Value> Reader::parse_value(DuplicateKeys duplicates) {
  skip_whitespace();
  // The first byte settles the kind. Containers come back here for each child, and enter() bounds
  // that recursion. No colon is handled here, so callers inside an object consume it first.
  switch (peek()) {
    case -1: return std::unexpected(fault_at_peek(std::string(kEofValue)));
    case '{': return parse_object(duplicates);
    case '[': return parse_array(duplicates);
    case '"': return Value::make_string(QUORL_TRY(scan_string()));
    case 't': QUORL_CHECK(scan_literal("true")); return Value::make_bool(true);
    case 'f': QUORL_CHECK(scan_literal("false")); return Value::make_bool(false);
    case 'n': QUORL_CHECK(scan_literal("null")); return Value();
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return Value::make_number(QUORL_TRY(scan_number()));
    default: return std::unexpected(fault_at_peek("expected value"));
  }
}

Parsed<Value> Reader::parse_object(DuplicateKeys duplicates) {
  QUORL_CHECK(enter('{'));
  Value::Object members;
  std::unordered_set<std::string> index;
  for (;;) {
    std::optional<std::string> key = QUORL_TRY(next_key());
    if (!key) break;
    // Checked before the value is read, so a repeated key is reported ahead of any fault in its
    // value.
    if (duplicates == DuplicateKeys::refuse && repeated_key(members, index, *key))
      return std::unexpected(token_fault(duplicate_field(*key), key_start_));
    // Needed explicitly, because parse_value below does not consume a pending colon as the read_
    // methods do.
    QUORL_CHECK(consume_colon());
    Value value = QUORL_TRY(parse_value(duplicates));
    members.push_back(Member{std::move(*key), std::move(value)});
  }
  QUORL_CHECK(close_object());
  return Value::make_object(std::move(members));
}

Parsed<Value> Reader::parse_array(DuplicateKeys duplicates) {
  QUORL_CHECK(enter('['));
  Value::Array items;
  while (QUORL_TRY(next_element())) items.push_back(QUORL_TRY(parse_value(duplicates)));
  QUORL_CHECK(close_array());
  return Value::make_array(std::move(items));
}

Parsed<Value> Reader::read_value(DuplicateKeys duplicates) {
  QUORL_CHECK(consume_colon());
  return parse_value(duplicates);
}

Parsed<void> Reader::skip_value() {
  // The value is built in full and dropped, so skipped text must still be correct JSON; the
  // dialect decides whether keys repeated inside it are refused.
  QUORL_CHECK(read_value(dialect_->skipped_keys));
  return {};
}

Parsed<bool> Reader::take_null() {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  // On false the value is still unread, and the caller goes on with the read method it wants; the
  // colon is gone by then, which those methods accept. A misspelt word starting with n is a fault,
  // not a false.
  if (peek() != 'n') return false;
  QUORL_CHECK(scan_literal("null"));
  return true;
}

// Builds the fault for a value that is not what the caller asked for. A container is reported at
// its bracket without being read. A scalar is parsed so that the message can show it, and if it is
// malformed, its own fault is returned instead.
Fault Reader::wrong_type(std::string_view expected) {
  skip_whitespace();
  const std::size_t start = pos_;
  if (peek() == '{') return fault_at_peek(invalid_type("map", expected));
  if (peek() == '[') return fault_at_peek(invalid_type("sequence", expected));
  auto scalar = parse_value(DuplicateKeys::keep);
  if (!scalar) return std::move(scalar).error();
  return token_fault(invalid_type(describe(*scalar), expected), start);
}

Parsed<std::string> Reader::read_string(std::string_view expected) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  if (peek() == '"') return scan_string();
  return std::unexpected(wrong_type(expected));
}

Parsed<bool> Reader::read_bool(std::string_view expected) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  if (peek() == 't') {
    QUORL_CHECK(scan_literal("true"));
    return true;
  }
  if (peek() == 'f') {
    QUORL_CHECK(scan_literal("false"));
    return false;
  }
  return std::unexpected(wrong_type(expected));
}

Parsed<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  const std::size_t start = pos_;
  // A minus is let through although no negative fits, so that -1 is reported as an invalid value
  // and not as a wrong type.
  if (peek() != '-' && !is_digit(peek())) return std::unexpected(wrong_type(expected));
  const Number n = QUORL_TRY(scan_number());
  if (!integral(n)) return std::unexpected(token_fault(invalid_type(describe(n), expected), start));
  const auto value = n.as_u64();
  // With a maximum of 255, 300 fails the comparison and -1 has no unsigned form; both are invalid
  // values, while 1.5 was refused above as an invalid type.
  if (!value || *value > max) return std::unexpected(token_fault(invalid_value(describe(n), expected), start));
  return *value;
}

Parsed<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  const std::size_t start = pos_;
  if (peek() != '-' && !is_digit(peek())) return std::unexpected(wrong_type(expected));
  const Number n = QUORL_TRY(scan_number());
  if (!integral(n)) return std::unexpected(token_fault(invalid_type(describe(n), expected), start));
  const auto value = n.as_i64();
  // as_i64 gives nothing above 2^63 - 1, so such a number is refused even when `max` is the int64
  // maximum.
  if (!value || *value < min || *value > max)
    return std::unexpected(token_fault(invalid_value(describe(n), expected), start));
  return *value;
}

Parsed<std::size_t> Reader::read_variant_name(std::span<const std::string_view> names) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  if (peek() != '"') return std::unexpected(wrong_type("variant identifier"));
  const std::size_t start = pos_;
  const std::string name = QUORL_TRY(scan_string());
  // The result is the position in `names`, so callers depend on the order of that list.
  if (const auto index = name_index(names, name)) return *index;
  return std::unexpected(token_fault(unknown_variant(name, names), start));
}

Parsed<std::size_t> Reader::read_unit_variant(std::span<const std::string_view> names) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  const int c = peek();
  if (c == '"') return read_variant_name(names);
  if (c < 0) return std::unexpected(fault_at_peek(std::string(kEofValue)));
  if (c != '{') return std::unexpected(fault_at_peek("expected value"));
  // The one-key form {"<name>": null}.
  QUORL_CHECK(enter('{'));
  skip_whitespace();
  // The key is read as a variant name, so an unknown one is reported as a variant and not as a
  // field.
  const std::size_t index = QUORL_TRY(read_variant_name(names));
  // next_key was bypassed, so its flag is set by hand to make consume_colon ask for the colon.
  pending_colon_ = true;
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  if (peek() != 'n') return std::unexpected(wrong_type("unit"));
  QUORL_CHECK(scan_literal("null"));
  skip_whitespace();
  // A second key is refused here, as the comma before it is not the closing brace.
  if (peek() != '}') return std::unexpected(fault_at_peek(std::string(peek() < 0 ? kEofObject : "expected `}`")));
  ++pos_;
  // Undoes the level enter() opened, as close_object would.
  --depth_;
  return index;
}

// ---------------------------------------------------------------- Reader: containers

Parsed<void> Reader::open_object(std::string_view expected) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  if (peek() != '{') return std::unexpected(wrong_type(expected));
  // From here the caller repeats next_key and one read until no key comes, then calls
  // close_object.
  return enter('{');
}

Parsed<void> Reader::open_array(std::string_view expected) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  if (peek() != '[') return std::unexpected(wrong_type(expected));
  return enter('[');
}

// A struct may be written as an object or as an array; the answer tells the caller whether to go
// on with next_key or next_element.
Parsed<Reader::Container> Reader::open_struct(std::string_view expected) {
  QUORL_CHECK(consume_colon());
  skip_whitespace();
  if (peek() == '{') {
    QUORL_CHECK(enter('{'));
    return Container::object;
  }
  if (peek() == '[') {
    QUORL_CHECK(enter('['));
    return Container::array;
  }
  return std::unexpected(wrong_type(expected));
}

// Returns no key at the closing brace and leaves that brace for close_object. After a key, its
// value must be read before the next call, which would otherwise meet the colon where it expects a
// comma.
Parsed<std::optional<std::string>> Reader::next_key() {
  skip_whitespace();
  int c = peek();
  if (c == '}') return std::optional<std::string>();
  // Cleared on the first key, so each later one must follow a comma. A brace right after that
  // comma is a trailing comma, not an end.
  if (first_[depth_]) {
    first_[depth_] = false;
  } else if (c >= 0) {
    if (c != ',') return std::unexpected(fault_at_peek("expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
    c = peek();
    if (c == '}') return std::unexpected(fault_at_peek("trailing comma"));
    if (c < 0) return std::unexpected(fault_at_peek(std::string(kEofValue)));
  }
  if (c < 0) return std::unexpected(fault_at_peek(std::string(kEofObject)));
  if (c != '"') return std::unexpected(fault_at_peek("key must be a string"));
  // Kept so that faults found after the key is read, such as a duplicate or an unknown name, can
  // still point at its start.
  key_start_ = pos_;
  std::string key = QUORL_TRY(scan_string());
  pending_colon_ = true;
  return std::optional<std::string>(std::move(key));
}

// True means the reader stands at an element that the caller must now read. False leaves the
// closing bracket unconsumed, so asking again gives false again; read_struct relies on this.
Parsed<bool> Reader::next_element() {
  skip_whitespace();
  int c = peek();
  if (c < 0) return std::unexpected(fault_at_peek(std::string(kEofList)));
  if (c == ']') return false;
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (c != ',') return std::unexpected(fault_at_peek("expected `,` or `]`"));
  ++pos_;
  skip_whitespace();
  c = peek();
  if (c == ']') return std::unexpected(fault_at_peek("trailing comma"));
  if (c < 0) return std::unexpected(fault_at_peek(std::string(kEofValue)));
  return true;
}

Parsed<void> Reader::close_object() {
  skip_whitespace();
  const int c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c < 0) return std::unexpected(fault_at_peek(std::string(kEofObject)));
  // Reached when content remains, that is, when the caller closes before next_key has run out.
  return std::unexpected(fault_at_peek(c == ',' ? "trailing comma" : "trailing characters"));
}

Parsed<void> Reader::close_array() {
  skip_whitespace();
  const int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (c < 0) return std::unexpected(fault_at_peek(std::string(kEofList)));
  // Elements may be left when a caller wants a fixed number of them. Stepping over the comma tells
  // "[1,]", a trailing comma, from "[1,2]", and puts the fault on the byte after it.
  if (c == ',') {
    ++pos_;
    skip_whitespace();
    if (peek() == ']') return std::unexpected(fault_at_peek("trailing comma"));
  }
  return std::unexpected(fault_at_peek("trailing characters"));
}

// Drives `read_field` over a struct in either form. The callback gets the field's index and must
// read exactly one value from the reader. Fields absent from the text cause no call, so their
// defaults must be in place beforehand.
Parsed<void> Reader::read_struct(const Shape& shape, StreamFieldReader read_field) {
  assert(shape.fields.size() <= 64);
  const Container form = QUORL_TRY(open_struct(shape.expecting));
  if (form == Container::object) {
    // One bit per field, which is why a shape may have at most 64.
    std::uint64_t seen = 0;
    std::unordered_set<std::string> skipped;
    for (;;) {
      const std::optional<std::string> key = QUORL_TRY(next_key());
      if (!key) break;
      const auto index = field_index(shape, *key);
      if (!index) {
        if (shape.unknown == UnknownFields::refuse)
          return std::unexpected(token_fault(unknown_field_of(*key, shape.fields), key_start_));
        // Unknown keys have no bit in `seen`, so their repeats are tracked by name, and only where
        // the dialect refuses them.
        if (dialect_->skipped_keys == DuplicateKeys::refuse && !skipped.insert(*key).second)
          return std::unexpected(token_fault(duplicate_field(*key), key_start_));
        QUORL_CHECK(skip_value());
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << *index;
      if (seen & bit) return std::unexpected(token_fault(duplicate_field(*key), key_start_));
      seen |= bit;
      QUORL_CHECK(read_field(*index, *this));
    }
    QUORL_CHECK(close_object());
    // Looked for after the closing brace is consumed, so a fault in the object's own text comes
    // first and this one points at the brace.
    if (auto missing = first_missing(shape, seen)) return std::unexpected(fault(std::move(*missing)));
    return {};
  }
  std::size_t present = 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    // Elements fill the fields in shape order. Once the array has ended, the loop runs on to see
    // whether each field left may be omitted, which here takes Presence::defaulted.
    if (!QUORL_TRY(next_element())) {
      if (shape.fields[i].presence == Presence::defaulted) continue;
      // Closing first puts the length fault at the bracket. For three fields that may not be
      // omitted, "[1]" reports length 1.
      QUORL_CHECK(close_array());
      return std::unexpected(fault(invalid_length(present, with_elements(shape.expecting, shape.fields.size()))));
    }
    QUORL_CHECK(read_field(i, *this));
    ++present;
  }
  if (dialect_->extra_elements == Dialect::ExtraElements::counted) {
    std::size_t extra = 0;
    // The surplus is read to the end so that the message can give the true length: five elements
    // for three fields report length 5. Without this setting, close_array stops at the first extra
    // one.
    for (; QUORL_TRY(next_element()); ++extra) QUORL_CHECK(skip_value());
    if (extra > 0) {
      QUORL_CHECK(close_array());
      return std::unexpected(
          fault(invalid_length(present + extra, with_elements(shape.expecting, shape.fields.size()))));
    }
  }
  return close_array();
}

Parsed<void> Reader::finish() {
  skip_whitespace();
  if (pos_ < text_.size()) return std::unexpected(fault_at_peek("trailing characters"));
  return {};
}

Parsed<Value> parse(std::string_view text) {
  Reader reader(text);
  // The refusal of repeated keys is passed down to each nested object, not just applied to the
  // outermost.
  Value value = QUORL_TRY(reader.read_value(DuplicateKeys::refuse));
  QUORL_CHECK(reader.finish());
  return value;
}

// ---------------------------------------------------------------- buffered

ReasonResult<std::string_view> expect_string(const Value& value, std::string_view expected) {
  if (value.type() != Type::string) return std::unexpected(invalid_type(unexpected(value), expected));
  // The view points into `value` and is valid only as long as that string is; expect_array and
  // expect_object likewise return views, not copies.
  return std::string_view(value.as_string());
}

ReasonResult<bool> expect_bool(const Value& value, std::string_view expected) {
  if (value.type() != Type::boolean) return std::unexpected(invalid_type(unexpected(value), expected));
  return value.as_bool();
}

ReasonResult<std::uint64_t> expect_unsigned(const Value& value, std::uint64_t max, std::string_view expected) {
  if (value.type() != Type::number || !value.as_number().is_integer())
    return std::unexpected(invalid_type(unexpected(value), expected));
  const auto n = value.as_number().as_u64();
  // The same split as in Reader::read_unsigned: a fraction is a wrong type, a negative or too
  // large integer an invalid value. Here the number's class decides, not its spelling.
  if (!n || *n > max) return std::unexpected(invalid_value(unexpected(value), expected));
  return *n;
}

ReasonResult<std::int64_t> expect_signed(const Value& value, std::int64_t min, std::int64_t max, std::string_view expected) {
  if (value.type() != Type::number || !value.as_number().is_integer())
    return std::unexpected(invalid_type(unexpected(value), expected));
  const auto n = value.as_number().as_i64();
  // Both bounds are inclusive, and an integer above the int64 range has no value here and is
  // refused with the same message.
  if (!n || *n < min || *n > max) return std::unexpected(invalid_value(unexpected(value), expected));
  return *n;
}

ReasonResult<std::span<const Value>> expect_array(const Value& value, std::string_view expected) {
  if (value.type() != Type::array) return std::unexpected(invalid_type(unexpected(value), expected));
  return std::span<const Value>(value.as_array());
}

ReasonResult<std::span<const Member>> expect_object(const Value& value, std::string_view expected) {
  if (value.type() != Type::object) return std::unexpected(invalid_type(unexpected(value), expected));
  return std::span<const Member>(value.as_object());
}

ReasonResult<std::size_t> expect_variant_name(const Value& value, std::span<const std::string_view> names) {
  const std::string_view name = QUORL_TRY(expect_string(value, "variant identifier"));
  if (const auto index = name_index(names, name)) return *index;
  return std::unexpected(unknown_variant(name, names));
}

// The counterpart of Reader::read_struct for a parsed value: objects are matched by name, arrays
// by position, and other kinds are refused with the shape's own wording.
ReasonResult<void> read_struct(const Value& value, const Shape& shape, ValueFieldReader read_field) {
  if (value.type() == Type::object) return read_struct_members(value.as_object(), shape, read_field);
  if (value.type() == Type::array) return read_struct_elements(value.as_array(), shape, read_field);
  return std::unexpected(invalid_type(unexpected(value), shape.expecting));
}

ReasonResult<void> read_struct_members(std::span<const Member> members, const Shape& shape, ValueFieldReader read_field) {
  assert(shape.fields.size() <= 64);
  std::uint64_t seen = 0;
  for (const Member& member : members) {
    const auto index = field_index(shape, member.key);
    if (!index) {
      if (shape.unknown == UnknownFields::refuse) return std::unexpected(unknown_field_of(member.key, shape.fields));
      // Unknown members are passed over when the shape allows them, and repeats among them are not
      // checked.
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << *index;
    if (seen & bit) return std::unexpected(duplicate_field(member.key));
    seen |= bit;
    // Called in the order of the members, not of the shape, so a callback cannot count on another
    // field having been read before.
    QUORL_CHECK(read_field(*index, member.value));
  }
  if (auto missing = first_missing(shape, seen)) return std::unexpected(std::move(*missing));
  return {};
}

ReasonResult<void> read_struct_elements(std::span<const Value> elements, const Shape& shape, ValueFieldReader read_field) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    // While elements remain, `used` equals `i`; after that it stays at the number given, which is
    // the length reported when a field may not be omitted.
    if (used < elements.size()) {
      QUORL_CHECK(read_field(i, elements[used]));
      ++used;
    } else if (shape.fields[i].presence != Presence::defaulted) {
      return std::unexpected(invalid_length(used, with_elements(shape.expecting, shape.fields.size())));
    }
  }
  // Here the expected count is that of the elements consumed: five elements for three fields give
  // "invalid length 5, expected 3 elements in sequence".
  if (used < elements.size()) return std::unexpected(invalid_length(elements.size(), elements_in_sequence(used)));
  return {};
}

}  // namespace quorl::json
