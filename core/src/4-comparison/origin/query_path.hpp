// How a provenance or analysis document names a repository path: the raw
// bytes, a display text a person can read, and the standard padded Base64 of
// the bytes, which carries them exactly whatever they are.
//
// Invariants: display and bytes_base64 are functions of the bytes, and only
// from_bytes makes a value, so two values are equal exactly when their bytes
// are. Values are ordered by the raw bytes alone, compared as unsigned bytes
// with a proper prefix first: the order of every path listing in this system,
// so that a document sorted by path agrees with the Trees it came from.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace quorl::origin {

class QueryPath {
 public:
  // Never fails; any bytes, the empty string included, make a value.
  //
  // The display is encoding::display_path_bytes, the one display of a path
  // in every document: the text unchanged when it is printable UTF-8,
  // otherwise escaped byte by byte, so that neither control characters nor
  // bidirectional formatting marks reach a screen raw.
  static QueryPath from_bytes(std::string_view bytes);

  const std::string& display() const { return display_; }
  const std::string& bytes_base64() const { return bytes_base64_; }
  const std::string& bytes() const { return bytes_; }

  friend bool operator==(const QueryPath& a, const QueryPath& b) { return a.bytes_ == b.bytes_; }
  // std::string compares its bytes as unsigned char, a proper prefix first.
  friend std::strong_ordering operator<=>(const QueryPath& a, const QueryPath& b) {
    return a.bytes_.compare(b.bytes_) <=> 0;
  }

 private:
  QueryPath(std::string display, std::string bytes_base64, std::string bytes)
      : display_(std::move(display)), bytes_base64_(std::move(bytes_base64)), bytes_(std::move(bytes)) {}

  std::string display_;
  std::string bytes_base64_;
  std::string bytes_;
};

}  // namespace quorl::origin
