// Byte-level text codecs shared by every module: lowercase hexadecimal,
// Base64 (standard with padding, URL-safe without), and strict UTF-8.
//
// Decoders are strict: they accept exactly the text their encoder writes,
// so every value has one text form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorl::encoding {

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string hex_lower(std::string_view bytes);

enum class HexFault : std::uint8_t {
  Length,  // not exactly twice the expected byte count
  Digit,   // a character outside 0-9 and a-f (uppercase refused)
};
// Decodes exactly `byte_count` bytes from lowercase hex. The length is checked
// first, then every character, before anything is converted; each caller maps
// the fault to its own message.
std::expected<std::string, HexFault> hex_decode_exact(std::string_view text, std::size_t byte_count);
// The same into `out`, which holds `byte_count` bytes and is written only
// when the text is accepted.
std::optional<HexFault> hex_decode_exact_into(std::string_view text, unsigned char* out, std::size_t byte_count);

// Base64 with the standard alphabet and "=" padding.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet ("-", "_"), no padding.
std::string base64url_encode(std::string_view bytes);
// Strict canonical decoders: wrong alphabet, bad padding, whitespace, or
// non-zero trailing bits are refused with a short reason.
ReasonResult<std::string> base64_decode(std::string_view text);
ReasonResult<std::string> base64url_decode(std::string_view text);

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool utf8_valid(std::string_view bytes);
// `bytes` as UTF-8 with each maximal ill-formed subsequence replaced by one
// U+FFFD (the Unicode "maximal subpart" practice).
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorl::encoding
