// Token trees of Rust source text, as the tokeniser yields them and the item
// parser reads them.
//
// A `TokenStream` owns a copy of the text it was made from and one flat
// vector of tokens in source order (pre-order: a group comes before its
// contents). Token trees are ranges of that vector: a group's contents are
// the tokens from just after it up to its `end`, and every token's `end` is
// the index just past its whole tree, so siblings are walked by jumping
// from `i` to `tokens[i].end`. Nothing recurses over the nesting.
//
// Invariants of a stream the tokeniser built:
//  * every span lies inside the text and starts and ends on UTF-8
//    character boundaries;
//  * an identifier's or literal's text is exactly the source bytes of its
//    span, and a punctuation mark's span holds exactly its one character,
//    except for the tokens a doc comment becomes (below);
//  * a group's span runs from its opening delimiter through its closing
//    one; groups are balanced and nested at most `kMaximumNesting` deep;
//  * tokens from source appear with strictly increasing, non-overlapping
//    spans, and the bytes between them are whitespace and comments only.
//
// A doc comment becomes the attribute `#[doc = "..."]` (for `//!` and
// `/*!`, `#![doc = "..."]`): a "#" mark, for an inner comment a "!" mark,
// and a bracket group holding the identifier `doc`, a "=" mark and a raw
// string literal with the comment's text. Every one of those tokens has the
// comment's whole span, and the texts come from the stream, not the source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::semantic::rust {

// Groups, and doc comment attributes, nested deeper than this are refused.
inline constexpr std::size_t kMaximumNesting = 256;

// A half-open byte range [start, end) of the text handed to the tokeniser.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

enum class TokenKind : std::uint8_t { identifier, punct, literal, group };

// The codes are the ones token encodings write.
enum class Delimiter : std::uint8_t { parenthesis = 1, brace = 2, bracket = 3, none = 4 };

// Joint: the mark is followed at once by another punctuation mark (the first
// ":" of "::", the quote of a lifetime). Alone: anything else follows.
enum class Spacing : std::uint8_t { alone, joint };

enum class LiteralKind : std::uint8_t {
  integer,
  floating,
  character,
  byte,
  string,
  raw_string,
  byte_string,
  raw_byte_string,
  c_string,
  raw_c_string,
};

inline constexpr std::uint32_t kSourceText = UINT32_MAX;

struct Token {
  Span span;
  // Index just past this token's tree: one past the last token of a group's
  // contents, the token's own index + 1 otherwise.
  std::uint32_t end = 0;
  // kSourceText for a token read from the source. The tokens of a doc
  // attribute are made up: their identifier and literal name the stream's
  // own text by its index, the others hold 0.
  std::uint32_t text = kSourceText;
  TokenKind kind = TokenKind::punct;
  Delimiter delimiter = Delimiter::none;  // group
  Spacing spacing = Spacing::alone;       // punct
  LiteralKind literal = LiteralKind::integer;
  bool raw = false;  // identifier written r#name (its text keeps the "r#")
  char mark = 0;     // punct: the ASCII character
};

// No tree: an absent token of an item (its name, its body, a keyword).
inline constexpr std::uint32_t kNoTree = UINT32_MAX;

// Indices [begin, end) of sibling token trees of one stream.
struct TreeRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool empty() const { return begin >= end; }
  friend bool operator==(const TreeRange&, const TreeRange&) = default;
};

class TokenStream {
 public:
  TokenStream() = default;

  std::string_view source() const { return source_; }
  std::span<const Token> tokens() const { return tokens_; }
  const Token& operator[](std::uint32_t index) const { return tokens_[index]; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(tokens_.size()); }

  // Every top-level tree.
  TreeRange trees() const { return {0, size()}; }
  // The trees inside the group at `index`.
  TreeRange contents(std::uint32_t index) const { return {index + 1, tokens_[index].end}; }

  // An identifier's or literal's text, a punctuation mark's character, and
  // the empty text for a group.
  std::string_view text(const Token& token) const;

  // From the start of the range's first tree to the end of its last; an
  // empty range gives the empty span where its first tree would start.
  Span span(TreeRange range) const;

 private:
  friend class StreamBuilder;
  std::string source_;
  std::vector<Token> tokens_;
  std::vector<std::string> texts_;
};

std::string_view delimiter_text(Delimiter delimiter, bool opening);

}  // namespace quorl::semantic::rust
