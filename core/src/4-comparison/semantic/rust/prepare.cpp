/*
 * Finds the offset at which tokenising starts, past a byte-order mark and an interpreter line. To
 * tell such a line from an inner attribute it looks beyond "#!", over whitespace and ordinary
 * comments, for a "[".
 */
#include "semantic/rust/prepare.hpp"

#include "base/encoding.hpp"

namespace quorl::semantic::rust {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool skippable_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0x200E || c == 0x200F;
}

// The end of the ordinary (not doc) comment at `at`, or npos where `at`
// holds no comment, a doc comment, or a block comment left open.
std::size_t ordinary_comment_end(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("//")) {
    const bool doc = (rest.starts_with("///") && !rest.starts_with("////")) || rest.starts_with("//!");
    if (doc) return std::string_view::npos;
    const std::size_t newline = text.find('\n', at);
    return newline == std::string_view::npos ? text.size() : newline + 1;
  }
  if (!rest.starts_with("/*")) return std::string_view::npos;
  if (rest.starts_with("/**/")) return at + 4;
  const bool doc = (rest.starts_with("/**") && !rest.starts_with("/***")) || rest.starts_with("/*!");
  if (doc) return std::string_view::npos;
  std::size_t depth = 1;
  std::size_t q = at + 2;
  while (q + 1 < text.size()) {
    if (text[q] == '/' && text[q + 1] == '*') {
      ++depth;
      q += 2;
    } else if (text[q] == '*' && text[q + 1] == '/') {
      q += 2;
      if (--depth == 0) return q;
    } else {
      ++q;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t content_offset(std::string_view text) {
  const std::size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (!text.substr(start).starts_with("#!")) return start;
  std::size_t at = start + 2;
  while (at < text.size()) {
    if (const std::size_t end = ordinary_comment_end(text, at); end != std::string_view::npos) {
      at = end;
      continue;
    }
    const encoding::Utf8Char c = encoding::utf8_char_at(text, at);
    if (!c.well_formed || !skippable_space(c.code_point)) break;
    at += c.length;
  }
  // An attribute keeps its "#!", so the offset goes back to `start`, before the whitespace and
  // comments just skipped.
  if (at < text.size() && text[at] == '[') return start;
  // For "#!/bin/sh" and a line feed the result is 9, the line feed itself, or 12 with a byte-order
  // mark in front.
  const std::size_t newline = text.find('\n', start);
  return newline == std::string_view::npos ? text.size() : newline;
}

}  // namespace quorl::semantic::rust
