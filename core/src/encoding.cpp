/*
 * Converts bytes to and from lowercase hex, and checks or repairs UTF-8. Both UTF-8 functions step
 * through the text with the same sequence decoder: validation stops at the first fault, while the
 * lossy form writes a replacement and carries on after the faulty bytes.
 */
#include "encoding.hpp"

namespace quorl::encoding {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Uppercase digits give -1 as well, so a byte string has just one hex text that decodes to it.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `*bad` set to the
// length of the maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms, so
  // these leads fall to the last branch as one-byte faults.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;        // no overlongs
    else if (b0 == 0xED) hi = 0x9F;   // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;        // no overlongs
    else if (b0 == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the second byte has narrowed bounds. In E2 82 41 the third byte fails at k = 2, so the
    // fault covers E2 82 and the caller resumes at 41.
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A plain char may be negative from 0x80 up, and its shifted value would then index outside
    // the digit table.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 15];
  }
  return out;
}

std::expected<std::string, HexFault> hex_decode_exact(std::string_view text, std::size_t byte_count) {
  // Length is tested before digits, so a text wrong in both ways reports Length.
  if (text.size() != 2 * byte_count) return std::unexpected(HexFault::Length);
  for (char c : text)
    if (hex_value(static_cast<unsigned char>(c)) < 0) return std::unexpected(HexFault::Digit);
  // Each character is known to be a digit by now, so no -1 reaches the shift: "3f" gives 3 << 4 |
  // 15, which is 63.
  std::string out(byte_count, '\0');
  for (std::size_t i = 0; i < byte_count; ++i)
    out[i] = static_cast<char>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
  return out;
}

bool utf8_valid(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case; skip them without the decoder.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first estimate only: one faulty byte becomes three, so the output can outgrow it.
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    const std::size_t n = utf8_sequence(bytes, i, &bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // One replacement stands for the whole faulty part, not for each byte; `bad` is at least 1,
      // so the loop always advances.
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

}  // namespace quorl::encoding
