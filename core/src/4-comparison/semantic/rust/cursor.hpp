// A read position over sibling token trees of one `TokenStream`.
//
// The item parser walks a `TreeRange` tree by tree: stepping over a group
// skips its whole contents (a jump to the token's `end`), and entering a
// group is a new cursor over `contents`. A cursor never leaves its range,
// so a parse of one group can never consume a token after the group closes.
//
// Errors name a span: the token at the cursor, or, at the end of the range,
// the empty span where the range stops (just inside a closing delimiter, or
// the end of the text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "semantic/rust/syntax_error.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

class Cursor {
 public:
  // `stop` is the byte offset where the range ends, for errors at its end.
  Cursor(const TokenStream& stream, TreeRange range, std::uint32_t stop);
  // Over the contents of the group at `group`.
  static Cursor inside(const TokenStream& stream, std::uint32_t group);
  // Over every top-level tree of the stream.
  static Cursor whole(const TokenStream& stream);

  const TokenStream& stream() const { return *stream_; }
  std::uint32_t position() const { return position_; }
  std::uint32_t end() const { return end_; }
  bool at_end() const { return position_ >= end_; }

  // The tree `ahead` siblings from the cursor, or nullptr past the range.
  const Token* peek(std::uint32_t ahead = 0) const;
  // Index of that tree in the stream (only when peek(ahead) is not null).
  std::uint32_t index_of(std::uint32_t ahead) const;

  bool is_mark(char mark, std::uint32_t ahead = 0) const;
  // The two-mark operator ("::", "->", "=>") joint at `ahead`.
  bool is_joint(char first, char second, std::uint32_t ahead = 0) const;
  // An identifier with exactly this text (a raw identifier never matches a
  // keyword, since its text keeps the "r#").
  bool is_word(std::string_view word, std::uint32_t ahead = 0) const;
  bool is_group(Delimiter delimiter, std::uint32_t ahead = 0) const;

  // Steps over `count` trees (never past the range).
  void advance(std::uint32_t count = 1);

  // The span of the tree at the cursor, or the empty span at the range's end.
  Span here() const;
  SyntaxError error(std::string message) const;

 private:
  const TokenStream* stream_;
  std::uint32_t position_;
  std::uint32_t end_;
  std::uint32_t stop_;
};

// Whether an identifier's text is a keyword that may never name an item or
// a path segment (strict and reserved keywords of Rust 2021, without the
// path keywords `self`, `Self`, `super`, `crate` and the ones edition 2015
// left free: `async`, `await`, `dyn`, `try`).
bool is_reserved_word(std::string_view text);

}  // namespace quorl::semantic::rust
