/*
 * Appends compact JSON text in call order. Keys and values first pass through separate(), which
 * decides on a comma from a stack holding one flag per open container and a flag raised between a
 * key and its value. Begin and end calls must balance and each key needs exactly one value;
 * nothing here checks either.
 */
#include "base/json_writer_ordered.hpp"

#include <charconv>

#include "base/json_reader.hpp"

namespace quorl::json {

void append_string_literal(std::string& out, std::string_view text) {
  write_string_literal([&out](std::string_view piece) { out.append(piece); }, text);
}

// For {"a":1,"b":2}, key a finds the flag false and writes no comma, 1 only clears after_key_, and
// key b finds the flag true and writes the comma.
void OrderedWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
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

// Needs an open container, as pop_back() on an empty stack is undefined. The parent's flag was set
// before this object began, so the next sibling gets its comma.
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
  append_string_literal(out_, name);
  out_.push_back(':');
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
  // The longest value has 20 characters, so to_chars cannot run out of room.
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
  append_string_literal(out_, value);
  return *this;
}

OrderedWriter& OrderedWriter::value(const Value& value) {
  switch (value.type()) {
    case Type::null: return null();
    case Type::boolean: return boolean(value.as_bool());
    // Copied as text, without a conversion to a binary number.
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
