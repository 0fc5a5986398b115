// Compact JSON output: the one string escaping of the program, and a small
// writer for documents whose member order is fixed by their definition
// (selectors and cursors, whose bytes are digested), never sorted.
//
// Escaping: `"` and `\` take a backslash; U+0008, U+0009, U+000A, U+000C and
// U+000D become \b, \t, \n, \f and \r; every other byte below 0x20 becomes
// \u00 and two lowercase hex digits. Everything else, "/", DEL and non-ASCII
// bytes included, is copied unchanged. The writers never emit whitespace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorl::json {

class Value;

namespace detail {
// The escape of each byte below 0x20 (index = byte).
inline constexpr std::string_view kControlEscapes[32] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};
}  // namespace detail

// Writes `text` as a JSON string literal through `append(std::string_view)`,
// in as few calls as the escapes allow (runs of plain bytes go out whole).
template <class Append>
void write_string_literal(Append&& append, std::string_view text) {
  append(std::string_view("\"", 1));
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    if (c < 0x20)
      escape = detail::kControlEscapes[c];
    else if (c == '"')
      escape = "\\\"";
    else if (c == '\\')
      escape = "\\\\";
    else
      continue;
    if (i > run) append(text.substr(run, i - run));
    append(escape);
    run = i + 1;
  }
  if (text.size() > run) append(text.substr(run));
  append(std::string_view("\"", 1));
}

// Appends `text` to `out` as a JSON string literal.
void append_string_literal(std::string& out, std::string_view text);

// Builds one compact document in the order of the calls. Members and elements
// are separated automatically; the caller keeps the calls well nested (a key
// before each member value, every container closed).
class OrderedWriter {
 public:
  OrderedWriter& begin_object();
  OrderedWriter& end_object();
  OrderedWriter& begin_array();
  OrderedWriter& end_array();
  OrderedWriter& key(std::string_view name);

  OrderedWriter& null();
  OrderedWriter& boolean(bool value);
  OrderedWriter& unsigned_integer(std::uint64_t value);
  OrderedWriter& signed_integer(std::int64_t value);
  OrderedWriter& string(std::string_view value);
  // A value tree as it stands: members in their stored order, numbers as
  // their exact text.
  OrderedWriter& value(const Value& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // Writes the "," that precedes every element but the first of a container.
  void separate();

  std::string out_;
  // One entry per open container: whether it holds an element yet (a byte
  // each: the bits of a std::vector<bool> cost more than they save here).
  std::vector<char> nonempty_;
  bool after_key_ = false;
};

}  // namespace quorl::json
