/*
 * Scans a path as UTF-8 up to the first malformed or unprintable character; one such character
 * sends the whole path, not just that part, to byte-wise escaping.
 */
#include "base/path_display.hpp"

#include "base/encoding.hpp"

namespace quorl::encoding {

std::string display_path_bytes(std::string_view bytes) {
  bool printable = true;
  for (std::size_t i = 0; i < bytes.size() && printable;) {
    const Utf8Char c = utf8_char_at(bytes, i);
    printable = c.well_formed && !is_unprintable(c.code_point);
    i += c.length;
  }
  if (printable) return std::string(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Doubling keeps a real backslash distinct from one that starts a \x escape.
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b <= 0x7E) {
      out += c;
    } else {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0F];
    }
  }
  return out;
}

}  // namespace quorl::encoding
