/*
 * Moves through sibling token trees stored in one flat array, where a token's `end` is the index
 * of its next sibling, so a group costs one step however much it holds. Lookahead goes through
 * `index_of` and `peek`, which gives null at the range's end, so the tests for marks, words and
 * groups answer false there. A cursor is a pointer to the stream and three numbers: a copy moves
 * on its own, and the stream must outlive it.
 */
#include "semantic/rust/cursor.hpp"

#include <algorithm>
#include <array>

namespace quorl::semantic::rust {

// `range` holds token indices while `stop` is a byte offset in the source text; `stop_` is read
// only by `here`.
Cursor::Cursor(const TokenStream& stream, TreeRange range, std::uint32_t stop)
    : stream_(&stream), position_(range.begin), end_(range.end), stop_(stop) {}

Cursor Cursor::inside(const TokenStream& stream, std::uint32_t group) {
  const Token& token = stream[group];
  // The closing delimiter is one byte: the range stops just before it.
  return Cursor(stream, stream.contents(group), token.span.end - 1);
}

Cursor Cursor::whole(const TokenStream& stream) {
  return Cursor(stream, stream.trees(), static_cast<std::uint32_t>(stream.source().size()));
}

// For a group at index 4 whose `end` is 9, one step leads from 4 to 9. Stepping stops once the
// index reaches `end_`, so a large `ahead` gives an end position instead of reading on.
std::uint32_t Cursor::index_of(std::uint32_t ahead) const {
  std::uint32_t index = position_;
  for (std::uint32_t step = 0; step < ahead && index < end_; ++step) index = (*stream_)[index].end;
  return index;
}

const Token* Cursor::peek(std::uint32_t ahead) const {
  const std::uint32_t index = index_of(ahead);
  return index < end_ ? &(*stream_)[index] : nullptr;
}

bool Cursor::is_mark(char mark, std::uint32_t ahead) const {
  const Token* token = peek(ahead);
  return token != nullptr && token->kind == TokenKind::punct && token->mark == mark;
}

// Spacing is asked of the first mark alone: `::` matches and `: :` does not, while whatever
// follows the second mark plays no part.
bool Cursor::is_joint(char first, char second, std::uint32_t ahead) const {
  const Token* token = peek(ahead);
  return token != nullptr && token->kind == TokenKind::punct && token->mark == first &&
         token->spacing == Spacing::joint && is_mark(second, ahead + 1);
}

bool Cursor::is_word(std::string_view word, std::uint32_t ahead) const {
  const Token* token = peek(ahead);
  return token != nullptr && token->kind == TokenKind::identifier && stream_->text(*token) == word;
}

bool Cursor::is_group(Delimiter delimiter, std::uint32_t ahead) const {
  const Token* token = peek(ahead);
  return token != nullptr && token->kind == TokenKind::group && token->delimiter == delimiter;
}

void Cursor::advance(std::uint32_t count) { position_ = std::min(index_of(count), end_); }

Span Cursor::here() const {
  if (const Token* token = peek()) return token->span;
  return {stop_, stop_};
}

SyntaxError Cursor::error(std::string message) const {
  return {SyntaxError::Kind::syntax, std::move(message), here()};
}

bool is_reserved_word(std::string_view text) {
  // `async`, `await`, `dyn` and `try` are left out: edition 2015 code,
  // which the reader cannot tell apart, uses them as plain names.
  static constexpr std::array<std::string_view, 43> kWords = {
      "as",     "break",   "const",    "continue", "else",  "enum",  "extern",
      "false",  "fn",     "for",   "if",      "impl",     "in",       "let",      "loop",  "match", "mod",
      "move",   "mut",    "pub",   "ref",     "return",   "static",   "struct",   "trait", "true",  "type",
      "unsafe", "use",    "where", "while",   "abstract", "become",   "box",      "do",    "final", "macro",
      "override", "priv", "typeof",  "unsized",  "virtual"};
  // "yield" is reserved too; "_" is no identifier a path may use.
  if (text == "yield" || text == "_") return true;
  return std::ranges::find(kWords, text) != kWords.end();
}

}  // namespace quorl::semantic::rust
