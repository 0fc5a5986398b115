/*
 * Applies nesting and size bounds to source in two passes, one over raw characters and one over
 * the finished token trees. Both use counters or an explicit stack instead of recursion, so deep
 * input does not deepen the call stack. scan_source_text steps over comments, strings and
 * character literals so that brackets and words inside them do not count; at an unclosed one it
 * stops with success, since judging syntax is not its task. walk_source_tokens bounds what only
 * shows between sibling tokens.
 */
#include "semantic/definitions/preflight.hpp"

#include <vector>

#include "base/encoding.hpp"
#include "semantic/rust/prepare.hpp"

namespace quorl::semantic {
namespace {

using rust::Delimiter;
using rust::TokenKind;

// Counted wherever they stand as words, so `const` in `*const u8` counts too. The total is a bound
// on the text, not a number of definitions.
constexpr std::string_view kDefinitionKeywords[] = {"fn",    "mod",   "type",   "impl",   "enum",   "union",
                                                    "trait", "const", "struct", "static", "extern", "macro_rules"};

bool is_definition_keyword(std::string_view word) {
  for (std::string_view keyword : kDefinitionKeywords)
    if (word == keyword) return true;
  return false;
}

bool identifier_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool identifier_continue(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }

// The end of a raw string literal starting at `at` (an optional "b" or "c",
// "r", any number of "#", a double quote), npos when `at` starts none, and
// the text's size when it is never closed.
std::size_t raw_string_end(std::string_view text, std::size_t at) {
  std::size_t q = at;
  if (q < text.size() && (text[q] == 'b' || text[q] == 'c')) ++q;
  if (q >= text.size() || text[q] != 'r') return std::string_view::npos;
  ++q;
  std::size_t hashes = 0;
  while (q < text.size() && text[q] == '#') {
    ++hashes;
    ++q;
  }
  // A raw identifier such as `r#match` ends up here: it has the hashes but no quote, and so is no
  // raw string.
  if (q >= text.size() || text[q] != '"') return std::string_view::npos;
  for (std::size_t close = text.find('"', q + 1); close != std::string_view::npos;
       close = text.find('"', close + 1)) {
    std::size_t after = close + 1;
    std::size_t seen = 0;
    // Stops at the opening count. In `r##"a"#b"##` the second quote has one "#" after it and is
    // passed over; the last has two and closes the literal.
    while (seen < hashes && after < text.size() && text[after] == '#') {
      ++seen;
      ++after;
    }
    if (seen == hashes) return after;
  }
  return text.size();
}

// Where a character literal opened by the quote at `at` would close: the
// position its closing quote must stand at, or npos.
std::size_t character_close(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return std::string_view::npos;
  if (text[at + 1] == '\\') {
    if (at + 3 < text.size() && text[at + 2] == 'u' && text[at + 3] == '{') {
      const std::size_t brace = text.find('}', at + 4);
      return brace == std::string_view::npos ? brace : brace + 1;
    }
    if (at + 2 < text.size() && text[at + 2] == 'x') return at + 5;
    return at + 3;
  }
  return at + 1 + encoding::utf8_char_at(text, at + 1).length;
}

}  // namespace

std::uint64_t text_content_offset(std::string_view text) { return rust::content_offset(text); }

SideResult<void> scan_source_text(std::string_view text, SemanticSourceSide side) {
  auto fail = [side](ParseFailureDetail detail) -> SideResult<void> {
    return std::unexpected(ParseFailure{side, std::move(detail)});
  };
  const std::size_t size = text.size();
  // Ampersands in a row, with whitespace between them allowed; anything else sets the count back
  // to 0. `& &x` counts 2.
  std::uint64_t ampersands = 0;
  std::uint64_t open[3] = {0, 0, 0};  // parentheses, brackets, braces
  std::uint64_t keywords = 0;
  std::size_t p = 0;
  while (p < size) {
    const char c = text[p];
    if (c == '/' && p + 1 < size && text[p + 1] == '/') {
      ampersands = 0;
      p = text.find('\n', p + 2);
      if (p == std::string_view::npos) return {};
      continue;  // the line feed is read as whitespace
    }
    if (c == '/' && p + 1 < size && text[p + 1] == '*') {
      ampersands = 0;
      std::uint64_t depth = 1;
      p += 2;
      while (depth > 0) {
        // The comment is never closed, so no code is left to count.
        if (p + 1 >= size) return {};
        if (text[p] == '/' && text[p + 1] == '*') {
          if (++depth > kMaximumSyntaxNesting) return fail(NestingLimit{});
          p += 2;
        } else if (text[p] == '*' && text[p + 1] == '/') {
          --depth;
          p += 2;
        } else {
          ++p;
        }
      }
      continue;
    }
    // Must come before the identifier branch, which would take the prefix letter as a word and
    // leave the quote to be read as an ordinary string.
    if (c == 'b' || c == 'c' || c == 'r') {
      if (const std::size_t end = raw_string_end(text, p); end != std::string_view::npos) {
        ampersands = 0;
        if (end >= size) return {};
        p = end;
        continue;
      }
    }
    if (c == '"') {
      ampersands = 0;
      // A backslash also skips the byte after it, so `\"` does not end the string. The step may
      // land past the end, which the size check below covers.
      std::size_t q = p + 1;
      while (q < size && text[q] != '"') q += text[q] == '\\' ? 2 : 1;
      if (q >= size) return {};
      p = q + 1;
      continue;
    }
    if (c == '\'') {
      const std::size_t close = character_close(text, p);
      ampersands = 0;
      // In `'{'` the quote stands where expected and the whole literal is skipped. For a lifetime
      // such as `'a` only the quote is skipped and the name is read as a word. Testing `close <
      // size` first also covers npos.
      p = close < size && text[close] == '\'' ? close + 1 : p + 1;
      continue;
    }
    if (identifier_start(c)) {
      ampersands = 0;
      std::size_t q = p + 1;
      while (q < size && identifier_continue(text[q])) ++q;
      if (is_definition_keyword(text.substr(p, q - p)) && ++keywords > kMaximumDefinitionsPerSide)
        return fail(DefinitionLimit{});
      p = q;
      continue;
    }
    switch (c) {
      case '&':
        if (++ampersands > kMaximumSyntaxNesting) return fail(NestingLimit{});
        break;
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case ' ':
        break;
      case '(':
      case '[':
      case '{': {
        ampersands = 0;
        ++open[c == '(' ? 0 : c == '[' ? 1 : 2];
        // The three kinds have separate counters but share one limit, so a closing bracket never
        // reduces the count of open parentheses.
        if (open[0] + open[1] + open[2] > kMaximumSyntaxNesting) return fail(NestingLimit{});
        break;
      }
      case ')':
      case ']':
      case '}': {
        ampersands = 0;
        std::uint64_t& counter = open[c == ')' ? 0 : c == ']' ? 1 : 2];
        // An unmatched closer is ignored; decrementing at 0 would wrap the unsigned counter.
        if (counter > 0) --counter;
        break;
      }
      default:
        ampersands = 0;
        break;
    }
    ++p;
  }
  return {};
}

SideResult<void> walk_source_tokens(const rust::TokenStream& stream, SemanticSourceSide side) {
  auto fail = [side](ParseFailureDetail detail) -> SideResult<void> {
    return std::unexpected(ParseFailure{side, std::move(detail)});
  };
  constexpr std::uint32_t kNone = UINT32_MAX;
  auto is_mark = [&](std::uint32_t index, char mark) {
    return index != kNone && stream[index].kind == TokenKind::punct && stream[index].mark == mark;
  };
  auto is_word = [&](std::uint32_t index, std::string_view word) {
    return index != kNone && stream[index].kind == TokenKind::identifier && stream.text(stream[index]) == word;
  };
  struct List {
    rust::TreeRange range;
    std::uint64_t depth;
  };
  // Each sibling list is checked on its own with fresh counters; the order of the stack decides
  // only which failure is found first.
  std::vector<List> stack{{stream.trees(), 0}};
  while (!stack.empty()) {
    const List list = stack.back();
    stack.pop_back();
    std::uint64_t chain = 0;
    std::uint64_t run = 0;
    std::uint32_t previous = kNone;
    // Needed for `#![...]`, where the "#" stands two tokens before the bracket group.
    std::uint32_t before_previous = kNone;
    // Moves to the token's end, which steps over the contents of a group; those are pushed as a
    // list of their own.
    for (std::uint32_t i = list.range.begin; i < list.range.end; i = stream[i].end) {
      const rust::Token& token = stream[i];
      if (is_word(i, "if")) {
        // `if a {} else if b {} else if c {}` reaches a chain of 3, while an `if` without `else`
        // before it starts again at 1.
        if (is_word(previous, "else")) {
          if (chain >= kMaximumSyntaxNesting) return fail(NestingLimit{});
          ++chain;
        } else {
          chain = 1;
        }
      }
      const bool group = token.kind == TokenKind::group;
      const std::uint32_t next = token.end < list.range.end ? token.end : kNone;
      if (is_mark(i, ',') || is_mark(i, ';')) {
        run = 0;
      } else if (group && token.delimiter == Delimiter::brace && !is_mark(next, ',') && !is_mark(next, '>')) {
        // A brace group normally finishes an item or statement. Before ">" it is a generic
        // argument, as in `A<{ N }>`, so the run goes on.
        run = 0;
      } else if (++run > kMaximumExpressionRunTokens) {
        return fail(ExpressionRunLimit{});
      }
      // A completed attribute separates like a completed item.
      if (group && token.delimiter == Delimiter::bracket &&
          (is_mark(previous, '#') || (is_mark(previous, '!') && is_mark(before_previous, '#'))))
        run = 0;
      if (group) {
        // The file's own list has depth 0, so a group directly in it is level 1.
        if (list.depth + 1 > kMaximumSyntaxNesting) return fail(NestingLimit{});
        stack.push_back({stream.contents(i), list.depth + 1});
      }
      before_previous = previous;
      previous = i;
    }
  }
  return {};
}

}  // namespace quorl::semantic
