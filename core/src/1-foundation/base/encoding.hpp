// Byte-level text codecs shared by every module: lowercase hexadecimal,
// Base64 (standard with padding, URL-safe without), and strict UTF-8 with
// the one walk over its code points and the one judgement of which code
// points may not reach a reader as themselves.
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
// The same into `out`, which holds twice as many characters as `bytes` has
// bytes: for a caller spelling many names that need not outlive it.
void hex_lower_into(std::string_view bytes, char* out);

enum class HexFault : std::uint8_t {
  Length,  // not exactly twice the expected byte count
  Digit,   // a character outside 0-9 and a-f (uppercase refused)
};
// Whether every byte of `text` is a lowercase hex digit (0-9, a-f); true
// for an empty text.
bool is_lower_hex(std::string_view text);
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

// One step of a walk over UTF-8: the code point that starts at a position.
struct Utf8Char {
  // The scalar value, or U+FFFD where the bytes are ill-formed.
  char32_t code_point;
  // The bytes the step covers: the whole sequence (1 to 4), or the maximal
  // ill-formed subpart (1 to 3), the span one U+FFFD stands for.
  std::size_t length;
  bool well_formed;
};

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the code point that starts at `bytes[at]` (`at` < size). A
// sequence is well-formed when it is complete and in its shortest form, is
// no surrogate and is not above U+10FFFF. A walk that steps by `length`
// from the start meets every byte once and sees the code points of
// utf8_lossy(bytes): the ill-formed spans come out as U+FFFD.
Utf8Char utf8_char_at(std::string_view bytes, std::size_t at);

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence.
bool utf8_valid(std::string_view bytes);
// `bytes` as UTF-8 with each maximal ill-formed subsequence replaced by one
// U+FFFD (the Unicode "maximal subpart" practice).
std::string utf8_lossy(std::string_view bytes);

// Appends the scalar value `code_point` (not a surrogate, at most U+10FFFF)
// in its shortest UTF-8 form.
void append_utf8(std::string& out, char32_t code_point);

// True for a byte that continues a multi-byte sequence (10xxxxxx) and so
// never starts a code point.
constexpr bool utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
// Whether `at` is a character boundary of `text`: its end, or a byte that
// starts a character (of valid text, offset 0 always is).
constexpr bool on_character_boundary(std::string_view text, std::uint64_t at) {
  return at == text.size() || (at < text.size() && !utf8_continuation(text[at]));
}

// The control characters: C0 (U+0000..U+001F), DEL and C1 (U+0080..U+009F).
constexpr bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// What may not reach a person's screen as itself: the control characters,
// and the bidirectional formatting characters, which reorder or hide the
// text around them: the marks (U+061C, U+200E, U+200F), the embeddings and
// overrides (U+202A..U+202E) and the isolates (U+2066..U+2069). Every other
// code point, non-ASCII letters and symbols included, shows as itself.
constexpr bool is_unprintable(char32_t cp) {
  return is_control(cp) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C;
}

// Appends "\u{hex}": the code point in lower-case hexadecimal without
// leading zeros ("\u{0}", "\u{1b}", "\u{202e}"), the one escape of a code
// point in every text meant for a reader.
void append_code_point_escape(std::string& out, char32_t code_point);

}  // namespace quorl::encoding
