/*
 * Flattens a range of token trees into printable pieces in source order. The stream stores a group
 * only as its opening token, so closing delimiters are put in from a stack as the walk passes each
 * group's end.
 */
#include "semantic/rust/print.hpp"

namespace quorl::semantic::rust {

std::vector<PrintedToken> print(const TokenStream& stream, TreeRange trees) {
  std::vector<PrintedToken> out;
  std::vector<std::uint32_t> open;  // groups whose closing delimiter is due
  // The innermost group is on top and ends first, so several can close at one index. In `((a))b`
  // both groups end at 3 and are closed, inner first, before `b`.
  auto close_until = [&](std::uint32_t index) {
    while (!open.empty() && stream[open.back()].end <= index) {
      const Token& group = stream[open.back()];
      // A doc comment's tokens all span the comment, its group included.
      const Span closing = group.text == kSourceText ? Span{group.span.end - 1, group.span.end} : group.span;
      out.push_back({delimiter_text(group.delimiter, false), closing, group.text != kSourceText});
      open.pop_back();
    }
  };
  for (std::uint32_t i = trees.begin; i < trees.end; ++i) {
    close_until(i);
    const Token& token = stream[i];
    if (token.kind == TokenKind::group) {
      const Span opening = token.text == kSourceText ? Span{token.span.start, token.span.start + 1} : token.span;
      out.push_back({delimiter_text(token.delimiter, true), opening, token.text != kSourceText});
      open.push_back(i);
    } else {
      out.push_back({stream.text(token), token.span, token.text != kSourceText});
    }
  }
  // Closes the groups that reach the end of the range, which have no later token to trigger them.
  close_until(trees.end);
  return out;
}

}  // namespace quorl::semantic::rust
