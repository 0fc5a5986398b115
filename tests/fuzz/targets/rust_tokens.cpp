// The Rust tokeniser over arbitrary bytes, as a semantic comparison hands
// it any file's text.
//
// Input: the text itself.
//
// Properties: the content offset (prepare.hpp) is the start, after a
// byte-order mark if any, or the end of a first line that starts "#!";
// a refusal's span lies inside the text and nesting refusals
// happen only at depth; an accepted stream holds a copy of the text, every
// token's span lies inside it on character boundaries, each token from the
// source reads exactly its span's bytes (a mark its one character, a group
// its two delimiters), tokens from the source follow each other without
// overlap, every group's tree ends inside its parent's, groups nest at most
// 256 deep, a joint mark is followed at once by another mark (a lifetime's
// quote by its name), and the text tokenises the same way twice.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/target.hpp"
#include "semantic/rust/prepare.hpp"
#include "semantic/rust/tokenize.hpp"

namespace {
namespace rust_tokens_target {

using namespace quorl::semantic::rust;

constexpr std::string_view kTarget = "rust_tokens";

bool boundary(std::string_view text, std::uint32_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

void check_stream(const TokenStream& stream, std::string_view text) {
  QUORL_FUZZ_REQUIRE(kTarget, stream.source() == text, "the stream does not hold the text it read");
  std::vector<std::uint32_t> open;  // ends of the enclosing groups' trees
  std::uint32_t cursor = 0;         // end of the last source token or opening delimiter
  std::vector<std::uint32_t> closes;
  for (std::uint32_t i = 0; i < stream.size(); ++i) {
    while (!open.empty() && open.back() <= i) {
      open.pop_back();
      QUORL_FUZZ_REQUIRE(kTarget, closes.back() - 1 >= cursor, "a closing delimiter comes before its contents end");
      cursor = closes.back();
      closes.pop_back();
    }
    const Token& token = stream[i];
    const Span span = token.span;
    QUORL_FUZZ_REQUIRE(kTarget, span.start < span.end && span.end <= text.size(), "a span is empty or outside");
    QUORL_FUZZ_REQUIRE(kTarget, boundary(text, span.start) && boundary(text, span.end),
                       "a span splits a character");
    const std::uint32_t parent_end = open.empty() ? stream.size() : open.back();
    QUORL_FUZZ_REQUIRE(kTarget, token.end > i && token.end <= parent_end, "a tree leaves its parent");
    QUORL_FUZZ_REQUIRE(kTarget, token.kind == TokenKind::group || token.end == i + 1, "a leaf has contents");
    if (token.kind == TokenKind::punct && token.spacing == Spacing::joint && token.text == kSourceText) {
      // A lifetime's quote joins its name; any other mark joins a mark.
      const TokenKind joined = token.mark == '\'' ? TokenKind::identifier : TokenKind::punct;
      const bool next_joins = i + 1 < stream.size() && stream[i + 1].kind == joined &&
                              stream[i + 1].span.start == span.end;
      QUORL_FUZZ_REQUIRE(kTarget, next_joins, "a joint mark is not followed at once by what it joins");
    }
    if (token.text != kSourceText) continue;  // a doc comment's attribute
    QUORL_FUZZ_REQUIRE(kTarget, span.start >= cursor, "source tokens overlap or go back");
    const std::string_view bytes = text.substr(span.start, span.end - span.start);
    switch (token.kind) {
      case TokenKind::identifier:
      case TokenKind::literal:
        QUORL_FUZZ_REQUIRE(kTarget, stream.text(token) == bytes, "a token's text is not its span's bytes");
        cursor = span.end;
        break;
      case TokenKind::punct:
        QUORL_FUZZ_REQUIRE(kTarget, bytes.size() == 1 && bytes[0] == token.mark, "a mark is not its character");
        cursor = span.end;
        break;
      case TokenKind::group:
        QUORL_FUZZ_REQUIRE(kTarget,
                           bytes.front() == delimiter_text(token.delimiter, true)[0] &&
                               bytes.back() == delimiter_text(token.delimiter, false)[0] && bytes.size() >= 2,
                           "a group's span is not its delimiters");
        open.push_back(token.end);
        closes.push_back(span.end);
        QUORL_FUZZ_REQUIRE(kTarget, open.size() <= kMaximumNesting, "groups nest deeper than 256");
        cursor = span.start + 1;
        break;
    }
  }
}

// Where a file's tokens start: at its beginning or after a byte-order mark,
// or, after "#!", at the end of the first line or of the text.
void check_content_offset(std::string_view text) {
  const std::size_t offset = content_offset(text);
  const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  QUORL_FUZZ_REQUIRE(kTarget, offset >= start && offset <= text.size(), "the content offset lies outside");
  if (offset == start) return;
  QUORL_FUZZ_REQUIRE(kTarget, text.substr(start).starts_with("#!"), "a first line dropped without \"#!\"");
  QUORL_FUZZ_REQUIRE(kTarget, offset == std::min(text.find('\n', start), text.size()),
                     "an interpreter line dropped up to somewhere else than its line end");
}

}  // namespace rust_tokens_target
}  // namespace

QUORL_FUZZ_TARGET(rust_tokens) {
  using namespace rust_tokens_target;
  const std::string_view text = quorl::fuzz::as_text(data, size);
  check_content_offset(text);
  auto stream = tokenize(text);
  auto again = tokenize(text);
  QUORL_FUZZ_REQUIRE(kTarget, stream.has_value() == again.has_value(), "the same text tokenised two ways");
  if (!stream) {
    const SyntaxError& error = stream.error();
    QUORL_FUZZ_REQUIRE(kTarget, error == again.error(), "the same text refused two ways");
    QUORL_FUZZ_REQUIRE(kTarget, !error.message.empty(), "a refusal without a message");
    QUORL_FUZZ_REQUIRE(kTarget, error.span.start <= error.span.end && error.span.end <= text.size(),
                       "a refusal's span lies outside the text");
    QUORL_FUZZ_REQUIRE(kTarget, error.kind != SyntaxError::Kind::nesting_limit || text.size() > 256,
                       "a nesting refusal of a text too short to nest that deep");
    return 0;
  }
  quorl::fuzz::accepted();
  QUORL_FUZZ_REQUIRE(kTarget, stream->size() == again->size(), "the same text gave two token counts");
  check_stream(*stream, text);
  return 0;
}
