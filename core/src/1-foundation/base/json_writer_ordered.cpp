/*
 * Appends JSON tokens straight to one output string. Every value, key and container opening first
 * calls separate(), which alone decides on a comma from two pieces of state: the stack of open
 * containers and the flag a key leaves behind. Closings skip that call and pop the stack, so each
 * needs a matching opening. Text without escapes is appended in one resize; other text goes
 * through the shared escaper piece by piece.
 */
#include "base/json_writer_ordered.hpp"

#include <charconv>
#include <cstring>

#include "base/json_reader.hpp"

namespace quorl::json {

void append_string_literal(std::string& out, std::string_view text) {
  write_string_literal([&out](std::string_view piece) { out.append(piece); }, text);
}

namespace {

// Whether `text` needs no escape: no byte below 0x20, no quote, no
// backslash.
bool escape_free(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Appends `text` quoted, then `after`, in one step: most keys and strings
// need no escape, and a document of generated lists is mostly keys.
void append_quoted(std::string& out, std::string_view text, std::string_view after) {
  const std::size_t have = out.size();
  const std::size_t size = have + text.size() + 2 + after.size();
  // Grows the string once and fills the new tail in place, without first zeroing it; the first
  // `have` bytes are kept. With have = 1, text "ab" and after ":", size is 1 + 2 + 2 + 1 = 6.
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* at = data + have;
    *at++ = '"';
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    if (!after.empty()) std::memcpy(at, after.data(), after.size());
    return size;
  });
}

}  // namespace

void OrderedWriter::separate() {
  // Any comma went out before the key, so its value takes none and the container's entry stays as
  // it is.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value outside every container has no entry to read, and back() on an empty vector is
  // undefined.
  if (nonempty_.empty()) return;
  if (nonempty_.back()) out_.push_back(',');
  nonempty_.back() = true;
}

OrderedWriter& OrderedWriter::begin_object() {
  separate();
  out_.push_back('{');
  nonempty_.push_back(false);
  return *this;
}

OrderedWriter& OrderedWriter::end_object() {
  out_.push_back('}');
  nonempty_.pop_back();
  return *this;
}

OrderedWriter& OrderedWriter::begin_array() {
  separate();
  out_.push_back('[');
  nonempty_.push_back(false);
  return *this;
}

OrderedWriter& OrderedWriter::end_array() {
  out_.push_back(']');
  nonempty_.pop_back();
  return *this;
}

OrderedWriter& OrderedWriter::key(std::string_view name) {
  separate();
  if (escape_free(name)) {
    append_quoted(out_, name, ":");
  } else {
    append_string_literal(out_, name);
    out_.push_back(':');
  }
  after_key_ = true;
  return *this;
}

OrderedWriter& OrderedWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

OrderedWriter& OrderedWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

OrderedWriter& OrderedWriter::unsigned_integer(std::uint64_t value) {
  separate();
  // The longest result is 20 characters, here and for the signed minimum with its sign, so
  // to_chars cannot run out of room and r.ec needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  return *this;
}

OrderedWriter& OrderedWriter::signed_integer(std::int64_t value) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  return *this;
}

OrderedWriter& OrderedWriter::string(std::string_view value) {
  separate();
  if (escape_free(value)) {
    append_quoted(out_, value, {});
  } else {
    append_string_literal(out_, value);
  }
  return *this;
}

OrderedWriter& OrderedWriter::value(const Value& value) {
  switch (value.type()) {
    case Type::null: return null();
    case Type::boolean: return boolean(value.as_bool());
    case Type::number:
      separate();
      out_ += value.as_number().text();
      return *this;
    case Type::string: return string(value.as_string());
    case Type::array:
      begin_array();
      for (const Value& item : value.as_array()) this->value(item);
      return end_array();
    case Type::object:
      begin_object();
      for (const Member& member : value.as_object()) key(member.key).value(member.value);
      return end_object();
  }
  return *this;
}

}  // namespace quorl::json
