#include "base/encoding.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace quorl::encoding {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of every byte as a lowercase hex digit, or -1: a table, since
// Event names are decoded by the ten thousand on every load.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return values;
}();

int hex_value(unsigned char c) { return kHexValues[c]; }

// The one UTF-8 decoder. The first continuation byte has narrower bounds
// after four leads, which is what keeps out overlong forms (E0, F0),
// surrogates (ED) and code points above U+10FFFF (F4); C0, C1 and F5..FF
// never lead.
Utf8Char decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // no overlongs
    else if (b0 == 0xED) hi = 0x9F;   // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;        // no overlongs
    else if (b0 == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }
  // A byte out of bounds, or the end, closes the ill-formed subpart before it.
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacementCharacter, k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return {kReplacementCharacter, k, false};
    cp = cp << 6 | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// The two Base64 alphabets differ only in the last two digits.
constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64_encode_with(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[v >> shift & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
  if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  // One leftover byte gives two digits, two give three.
  for (std::size_t k = 0; k <= rest; ++k) out.push_back(alphabet[v >> (18 - 6 * k) & 63]);
  if (pad) out.append(3 - rest, '=');
  return out;
}

int base64_value(unsigned char c, const char* alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == static_cast<unsigned char>(alphabet[62])) return 62;
  if (c == static_cast<unsigned char>(alphabet[63])) return 63;
  return -1;
}

// The one decoder behind both forms. `padded` selects the standard form,
// whose text is always a multiple of 4 with one or two "=" completing the
// last group; the URL-safe form never carries "=". Every byte is checked
// before any is converted, and the unused low bits of the last digit must be
// zero so that each byte string has exactly one accepted text.
ReasonResult<std::string> base64_decode_with(std::string_view text,
                                                           const char* alphabet, bool padded) {
  for (char c : text) {
    if (c != '=' && base64_value(static_cast<unsigned char>(c), alphabet) < 0)
      return std::unexpected("invalid character");
  }
  std::size_t digits = text.size();
  if (padded) {
    while (digits > 0 && text[digits - 1] == '=') --digits;
  }
  const std::size_t padding = text.size() - digits;
  if (text.substr(0, digits).find('=') != std::string_view::npos)
    return std::unexpected(padded ? "misplaced padding" : "unexpected padding");
  const std::size_t tail = digits % 4;
  if (tail == 1) return std::unexpected("invalid length");
  if (padded) {
    const std::size_t expected = tail == 0 ? 0 : 4 - tail;
    if (padding != expected) return std::unexpected(padding == 0 ? "missing padding" : "incorrect padding");
  }
  if (tail != 0) {
    // Two digits carry one byte (4 spare bits), three carry two (2 spare bits).
    const int last = base64_value(static_cast<unsigned char>(text[digits - 1]), alphabet);
    const int spare_mask = tail == 2 ? 0x0F : 0x03;
    if (last & spare_mask) return std::unexpected("non-zero trailing bits");
  }

  std::string out;
  out.reserve(digits / 4 * 3 + (tail ? tail - 1 : 0));
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    acc = (acc << 6 | base64_value(static_cast<unsigned char>(text[i]), alphabet)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(acc >> bits & 0xFF));
    }
  }
  return out;
}

}  // namespace

bool is_lower_hex(std::string_view text) {
  // One table lookup per byte and one branch per text: every Event and
  // object file name of a walk is checked here.
  bool all = true;
  for (const char c : text) all &= kHexValues[static_cast<unsigned char>(c)] >= 0;
  return all;
}

void hex_lower_into(std::string_view bytes, char* out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 15];
  }
}

std::string hex_lower(std::string_view bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_lower_into(bytes, out.data());
  return out;
}

std::expected<std::string, HexFault> hex_decode_exact(std::string_view text, std::size_t byte_count) {
  std::string out(byte_count, '\0');
  if (auto fault = hex_decode_exact_into(text, reinterpret_cast<unsigned char*>(out.data()), byte_count))
    return std::unexpected(*fault);
  return out;
}

std::optional<HexFault> hex_decode_exact_into(std::string_view text, unsigned char* out, std::size_t byte_count) {
  if (text.size() != 2 * byte_count) return HexFault::Length;
  int refused = 0;
  for (char c : text) refused |= hex_value(static_cast<unsigned char>(c));
  if (refused < 0) return HexFault::Digit;
  for (std::size_t i = 0; i < byte_count; ++i)
    out[i] = static_cast<unsigned char>(hex_value(static_cast<unsigned char>(text[2 * i])) << 4 |
                                        hex_value(static_cast<unsigned char>(text[2 * i + 1])));
  return std::nullopt;
}

Utf8Char utf8_char_at(std::string_view bytes, std::size_t at) { return decode_at(bytes, at); }

bool utf8_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case; skip them without the decoder, eight
    // bytes at a time while none of the eight has its high bit set.
    while (bytes.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_at(bytes, i);
    if (!c.well_formed) return false;
    i += c.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_at(bytes, i);
    if (c.well_formed)
      out.append(bytes.substr(i, c.length));
    else
      append_utf8(out, c.code_point);
    i += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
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

void append_code_point_escape(std::string& out, char32_t cp) {
  char digits[8];
  std::size_t n = 0;
  do {
    digits[n++] = kHexDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

std::string base64_encode(std::string_view bytes) { return base64_encode_with(bytes, kBase64Std, true); }

std::string base64url_encode(std::string_view bytes) {
  return base64_encode_with(bytes, kBase64Url, false);
}

ReasonResult<std::string> base64_decode(std::string_view text) {
  return base64_decode_with(text, kBase64Std, true);
}

ReasonResult<std::string> base64url_decode(std::string_view text) {
  return base64_decode_with(text, kBase64Url, false);
}

}  // namespace quorl::encoding
