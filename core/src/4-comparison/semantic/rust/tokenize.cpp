/*
 * Turns source text into the flat token vector of a `TokenStream`. `tokenize` checks length and
 * UTF-8 first, and the `Lexer` relies on both. Its `run` loop skips whitespace and comments, looks
 * at one character and calls the reader for that form; a reader pushes its tokens and returns the
 * position after them. Groups are pushed when they open and completed when they close, by way of a
 * stack of indices, so nesting needs no recursion. Doc comments are met while skipping and push
 * made-up attribute tokens. The first error ends the run.
 */
#include "semantic/rust/tokenize.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.hpp"
#include "base/text_format.hpp"
#include "semantic/rust/xid.hpp"

namespace quorl::semantic::rust {

// The tokeniser's access to the stream it fills.
class StreamBuilder {
 public:
  static std::string& source(TokenStream& stream) { return stream.source_; }
  static std::vector<Token>& tokens(TokenStream& stream) { return stream.tokens_; }
  static std::vector<std::string>& texts(TokenStream& stream) { return stream.texts_; }
};

namespace {

using std::uint32_t;

// The characters that stand alone as punctuation marks.
constexpr bool is_punct_char(char c) {
  // The single quote is not here: `quote` must first decide between a character literal and a
  // lifetime, and pushes the mark itself.
  switch (c) {
    case '~': case '!': case '@': case '#': case '$': case '%': case '^': case '&': case '*': case '-':
    case '=': case '+': case '|': case ';': case ':': case ',': case '<': case '.': case '>': case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

constexpr bool is_dec(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller has checked `is_hex`; any other character would give a meaningless number.
constexpr int hex_value(char c) {
  return is_dec(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// Pattern_White_Space beyond ASCII.
constexpr bool is_unicode_space(char32_t c) {
  return c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

// What a quoted literal admits; each form is a narrowing of the string's.
enum class Quoted : std::uint8_t { character, string, byte, byte_string, c_string };

constexpr bool is_byte_form(Quoted form) { return form == Quoted::byte || form == Quoted::byte_string; }

// A character in a message: graphic ASCII as itself in backticks, anything
// else as its escape, so that no message carries an invisible character.
std::string code_point_name(char32_t c) {
  if (c > 0x20 && c < 0x7F) return std::string("`") + static_cast<char>(c) + "`";
  std::string out;
  encoding::append_code_point_escape(out, c);
  return out;
}

// One pass over one text. It keeps a view, so the text must outlive it, and positions are 32-bit,
// which holds because `tokenize` refuses longer texts.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text), n_(static_cast<uint32_t>(text.size())) {}

  SyntaxResult<TokenStream> run(TokenStream stream);

 private:
  // A decoded code point of the (well-formed) text.
  struct Char {
    char32_t value;
    uint32_t length;
  };

  // Needs a position inside the text and at the start of a character. Well-formedness was checked
  // beforehand, so it is not looked at again here.
  Char char_at(uint32_t at) const {
    const auto byte = static_cast<unsigned char>(s_[at]);
    if (byte < 0x80) return {byte, 1};
    const encoding::Utf8Char c = encoding::utf8_char_at(s_, at);
    return {c.code_point, static_cast<uint32_t>(c.length)};
  }
  // Reads as NUL past the end, so lookahead needs no bounds check. A NUL byte in the text looks
  // the same; where the difference matters, `has` is asked.
  char at(uint32_t i) const { return i < n_ ? s_[i] : '\0'; }
  bool has(uint32_t i) const { return i < n_; }

  std::unexpected<SyntaxError> fail(std::string message, uint32_t start, uint32_t end) const {
    return std::unexpected(SyntaxError{SyntaxError::Kind::syntax, std::move(message), {start, end}});
  }
  std::unexpected<SyntaxError> too_deep(std::string message, uint32_t start, uint32_t end) const {
    return std::unexpected(SyntaxError{SyntaxError::Kind::nesting_limit, std::move(message), {start, end}});
  }

  // Gives the token an `end` of its own index + 1, which is final for all but groups. The index is
  // returned, not a reference, because later pushes may move the vector.
  uint32_t push(Token token) {
    const auto index = static_cast<uint32_t>(tokens_->size());
    token.end = index + 1;
    tokens_->push_back(token);
    return index;
  }
  void push_source(TokenKind kind, uint32_t start, uint32_t end) {
    Token token;
    token.kind = kind;
    token.span = {start, end};
    push(token);
  }
  void push_punct(char mark, uint32_t at) {
    // A mark directly after another mark joins it.
    if (!tokens_->empty()) {
      // Spacing is known only once the next mark arrives, so it is set on the previous token. In
      // `->` the "-" ends at the byte where ">" starts and becomes joint; in `- >` it stays alone.
      // Made-up doc comment marks are left out.
      Token& last = tokens_->back();
      if (last.kind == TokenKind::punct && last.text == kSourceText && last.span.end == at)
        last.spacing = Spacing::joint;
    }
    Token token;
    token.kind = TokenKind::punct;
    token.mark = mark;
    token.span = {at, at + 1};
    push(token);
  }
  void push_literal(LiteralKind kind, uint32_t start, uint32_t end) {
    Token token;
    token.kind = TokenKind::literal;
    token.literal = kind;
    token.span = {start, end};
    push(token);
  }

  // Returns `at` itself when no identifier character stands there. It does not test whether the
  // first character may start an identifier; callers do.
  uint32_t identifier_end(uint32_t at) const {
    while (has(at)) {
      const auto byte = static_cast<unsigned char>(s_[at]);
      if (byte < 0x80) {
        if (!is_identifier_continue(byte)) break;
        ++at;
        continue;
      }
      const Char c = char_at(at);
      if (!is_identifier_continue(c.value)) break;
      at += c.length;
    }
    return at;
  }
  // Asked before a suffix, after `r#` and after a number's dot, where the next character decides
  // how the text before it is read.
  bool identifier_starts(uint32_t at) const { return has(at) && is_identifier_start(char_at(at).value); }
  // A literal's suffix: an identifier directly after it, if any.
  uint32_t suffix_end(uint32_t at) const { return identifier_starts(at) ? identifier_end(at) : at; }

  // The readers below return the position after what they consumed, and the caller goes on from
  // there.
  SyntaxResult<uint32_t> skip_trivia(uint32_t p);
  SyntaxResult<uint32_t> line_comment(uint32_t p);
  SyntaxResult<uint32_t> block_comment(uint32_t p);
  SyntaxResult<void> doc_attribute(uint32_t start, uint32_t end, bool inner, std::string text);

  SyntaxResult<uint32_t> identifier_or_prefixed(uint32_t p);
  SyntaxResult<uint32_t> raw_identifier(uint32_t p);
  SyntaxResult<uint32_t> raw_string(uint32_t start, uint32_t quote_search, LiteralKind kind);
  SyntaxResult<uint32_t> quoted_body(uint32_t start, uint32_t body, Quoted form);
  SyntaxResult<uint32_t> escape(uint32_t p, Quoted form);
  SyntaxResult<uint32_t> quote(uint32_t p);
  SyntaxResult<uint32_t> byte_char(uint32_t p);
  SyntaxResult<uint32_t> number(uint32_t p);
  SyntaxResult<void> open_group(Delimiter delimiter, uint32_t p);
  SyntaxResult<void> close_group(Delimiter delimiter, uint32_t p);

  std::string_view s_;
  uint32_t n_;
  // Both pointers are null until `run` points them into the stream it fills.
  std::vector<Token>* tokens_ = nullptr;
  std::vector<std::string>* texts_ = nullptr;
  // Its size is the current nesting depth, which the limit is checked against.
  std::vector<uint32_t> open_;  // indices of the groups not closed yet
};

// ---- trivia and comments ----

SyntaxResult<uint32_t> Lexer::skip_trivia(uint32_t p) {
  while (p < n_) {
    const char c = s_[p];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++p;
    } else if (c == '/' && at(p + 1) == '/') {
      p = QUORL_TRY(line_comment(p));
    } else if (c == '/' && at(p + 1) == '*') {
      p = QUORL_TRY(block_comment(p));
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const Char wide = char_at(p);
      if (!is_unicode_space(wide.value)) break;
      p += wide.length;
    } else {
      break;
    }
  }
  return p;
}

SyntaxResult<uint32_t> Lexer::line_comment(uint32_t p) {
  const std::size_t newline = s_.find('\n', p);
  uint32_t end = newline == std::string_view::npos ? n_ : static_cast<uint32_t>(newline);
  // Three slashes make a doc comment, four or more do not. A bare `///` at the end of the text
  // reads NUL as its fourth character and is an empty doc comment.
  const bool outer = at(p + 2) == '/' && at(p + 3) != '/';
  const bool inner = at(p + 2) == '!';
  if (!outer && !inner) return end;
  // Kept before `end` may step back over a carriage return, so that scanning goes on at the line
  // feed in either case.
  const uint32_t next = end;
  // The carriage return of a CRLF line end belongs to the line end, not the
  // comment, so that both line ends give the same attribute and span.
  if (end > p + 3 && s_[end - 1] == '\r' && end < n_) --end;
  // A carriage return at the very end of the text, with no line feed after it, was not taken off
  // above and is refused here as a bare one.
  const std::string_view body = s_.substr(p + 3, end - (p + 3));
  if (const std::size_t cr = body.find('\r'); cr != std::string_view::npos)
    return fail("bare CR not allowed in doc comment", p + 3 + static_cast<uint32_t>(cr),
                p + 4 + static_cast<uint32_t>(cr));
  QUORL_CHECK(doc_attribute(p, end, inner, std::string(body)));
  return next;
}

SyntaxResult<uint32_t> Lexer::block_comment(uint32_t p) {
  std::size_t depth = 1;
  uint32_t q = p + 2;
  while (true) {
    // A closing mark needs two bytes, so the comment is open once fewer remain. The span is just
    // the opening mark, not all the text after it.
    if (q + 1 >= n_) return fail("unterminated block comment", p, p + 2);
    if (s_[q] == '/' && s_[q + 1] == '*') {
      if (++depth > kMaximumNesting) return too_deep("block comments nested deeper than 256", q, q + 2);
      q += 2;
    } else if (s_[q] == '*' && s_[q + 1] == '/') {
      q += 2;
      if (--depth == 0) break;
    } else {
      ++q;
    }
  }
  // "/**" is a doc comment, but "/***" and the empty "/**/" are not.
  const bool outer = s_[p + 2] == '*' && q - p > 4 && s_[p + 3] != '*';
  const bool inner = s_[p + 2] == '!';
  if (!outer && !inner) return q;
  const std::string_view body = s_.substr(p + 3, q - 2 - (p + 3));
  std::string text;
  text.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      // Drops the carriage return of a CRLF, so the text comes out the same for both kinds of line
      // end.
      if (i + 1 < body.size() && body[i + 1] == '\n') continue;
      const auto at_cr = p + 3 + static_cast<uint32_t>(i);
      return fail("bare CR not allowed in doc comment", at_cr, at_cr + 1);
    }
    text.push_back(body[i]);
  }
  QUORL_CHECK(doc_attribute(p, q, inner, std::move(text)));
  return q;
}

// `#[doc = r"text"]` (`#![...]` for an inner comment), every token spanning
// the whole comment. The text goes into the least-hashed raw string that
// holds it, so no escaping is involved.
SyntaxResult<void> Lexer::doc_attribute(uint32_t start, uint32_t end, bool inner, std::string text) {
  // The attribute brings a bracket group of its own, so it needs a free level just as a written
  // group would.
  if (open_.size() >= kMaximumNesting)
    return too_deep("doc comment nested deeper than 256 delimiters", start, end);
  // Each quote in the text needs one more "#" after the closing quote than follow that quote. For
  // `say "#hi"` the first quote is followed by one "#" and asks for 2, the last asks for 1, so 2
  // are used: `r##"say "#hi""##`. A text without quotes uses none.
  std::size_t hashes = 0;
  for (std::size_t i = text.find('"'); i != std::string::npos; i = text.find('"', i + 1)) {
    std::size_t run = 0;
    while (i + 1 + run < text.size() && text[i + 1 + run] == '#') ++run;
    hashes = std::max(hashes, run + 1);
  }
  std::string literal;
  // The 3 are the `r` and the two quotes.
  literal.reserve(text.size() + 2 * hashes + 3);
  literal += 'r';
  literal.append(hashes, '#');
  literal += '"';
  literal += text;
  literal += '"';
  literal.append(hashes, '#');

  const Span span{start, end};
  Token pound;
  pound.kind = TokenKind::punct;
  pound.mark = '#';
  pound.span = span;
  pound.text = 0;  // generated: never joins a mark from source
  pound.spacing = inner ? Spacing::joint : Spacing::alone;
  push(pound);
  if (inner) {
    Token bang = pound;
    bang.mark = '!';
    bang.spacing = Spacing::alone;
    push(bang);
  }
  Token group;
  group.kind = TokenKind::group;
  group.delimiter = Delimiter::bracket;
  group.span = span;
  group.text = 0;
  // This group is not put on `open_`, as it is complete before this method returns. Its `end` is
  // set after the contents: for an outer comment at index 0 the tokens are "#", group, `doc`, "=",
  // literal, so group 1 ends at 5.
  const uint32_t group_index = push(group);
  Token doc;
  doc.kind = TokenKind::identifier;
  doc.span = span;
  doc.text = 0;  // texts_[0] is "doc"
  push(doc);
  Token equals = pound;
  equals.mark = '=';
  equals.spacing = Spacing::alone;
  push(equals);
  Token value;
  value.kind = TokenKind::literal;
  value.literal = LiteralKind::raw_string;
  value.span = span;
  // The index is read before the text is appended, so it names the entry about to be added.
  value.text = static_cast<uint32_t>(texts_->size());
  texts_->push_back(std::move(literal));
  push(value);
  (*tokens_)[group_index].end = static_cast<uint32_t>(tokens_->size());
  return {};
}

// ---- identifiers and prefixed literals ----

SyntaxResult<uint32_t> Lexer::raw_identifier(uint32_t p) {
  // `p` is at the "r", and both callers have checked that an identifier starts after the "#". The
  // span, and with it the token's text, includes the `r#`.
  const uint32_t end = identifier_end(p + 2);
  const std::string_view name = s_.substr(p + 2, end - (p + 2));
  if (name == "_" || name == "crate" || name == "self" || name == "super" || name == "Self")
    return fail(format("`r#{}` cannot be a raw identifier", name), p, end);
  Token token;
  token.kind = TokenKind::identifier;
  token.raw = true;
  token.span = {p, end};
  push(token);
  return end;
}

SyntaxResult<uint32_t> Lexer::identifier_or_prefixed(uint32_t p) {
  const char c = s_[p];
  const char c1 = at(p + 1);
  // `r#fn` and `r#"x"#` begin alike, so the character after the "#" decides. This test comes
  // first, and what is left with `r#` must be a raw string or an error.
  if (c == 'r' && c1 == '#' && identifier_starts(p + 2)) return raw_identifier(p);
  if (c == 'r' && (c1 == '"' || c1 == '#')) return raw_string(p, p + 1, LiteralKind::raw_string);
  if (c == 'b' || c == 'c') {
    const bool byte = c == 'b';
    if (c1 == '"') {
      const uint32_t end =
          QUORL_TRY(quoted_body(p, p + 2, byte ? Quoted::byte_string : Quoted::c_string));
      push_literal(byte ? LiteralKind::byte_string : LiteralKind::c_string, p, end);
      return end;
    }
    // C strings have no single-character form, so `c'x'` becomes the identifier `c` and then
    // whatever the quote starts.
    if (byte && c1 == '\'') return byte_char(p);
    if (c1 == 'r' && (at(p + 2) == '"' || at(p + 2) == '#'))
      return raw_string(p, p + 2, byte ? LiteralKind::raw_byte_string : LiteralKind::raw_c_string);
  }
  // Prefix letters with no quote or "#" behind them, as in `bar` or `c`, end up here as plain
  // identifiers.
  const uint32_t end = identifier_end(p);
  push_source(TokenKind::identifier, p, end);
  return end;
}

// `start` is the literal's first byte; `hashes_at` is just after its "r".
SyntaxResult<uint32_t> Lexer::raw_string(uint32_t start, uint32_t hashes_at, LiteralKind kind) {
  uint32_t q = hashes_at;
  while (q < n_ && s_[q] == '#') ++q;
  const uint32_t hashes = q - hashes_at;
  if (hashes > 255) return fail("raw string delimited by more than 255 `#`", start, q);
  if (at(q) != '"') return fail("expected `\"` after the `#` of a raw string", start, q);
  const uint32_t body = q + 1;
  // The loop has no condition of its own; it ends by returning, at the closing quote or at an
  // error.
  for (uint32_t i = body;; ++i) {
    if (i >= n_) return fail("unterminated raw string literal", start, body);
    const char c = s_[i];
    if (c == '"') {
      // A quote with too few "#" is content. In `r##"a"#b"##` the quote after `a` has one of the
      // two needed and is passed over; the quote after `b` has both and closes the literal.
      uint32_t k = 0;
      while (k < hashes && at(i + 1 + k) == '#') ++k;
      if (k == hashes) {
        const uint32_t end = suffix_end(i + 1 + hashes);
        push_literal(kind, start, end);
        return end;
      }
    } else if (c == '\r' && at(i + 1) != '\n') {
      return fail("bare CR not allowed in raw string literal", i, i + 1);
    } else if (c == '\0' && kind == LiteralKind::raw_c_string) {
      return fail("null character in C string literal", i, i + 1);
    } else if (static_cast<unsigned char>(c) >= 0x80 && kind == LiteralKind::raw_byte_string) {
      return fail("non-ASCII character in byte string literal", i, i + char_at(i).length);
    }
  }
}

// One escape at `p` (the backslash); returns the position after it.
SyntaxResult<uint32_t> Lexer::escape(uint32_t p, Quoted form) {
  const char c = at(p + 1);
  // Tells the end of the text from a real NUL byte after the backslash, which falls through to the
  // unknown escape error.
  if (!has(p + 1)) return fail("unterminated escape", p, p + 1);
  switch (c) {
    case 'n': case 'r': case 't': case '\\': case '\'': case '"':
      return p + 2;
    case '0':
      if (form == Quoted::c_string) return fail("null character in C string literal", p, p + 2);
      return p + 2;
    case 'x': {
      // The span takes in the whole character after the `x`, whatever its byte length, so that it
      // ends on a character boundary.
      if (!is_hex(at(p + 2)) || !is_hex(at(p + 3)))
        return fail("invalid hexadecimal escape", p, has(p + 2) ? p + 2 + char_at(p + 2).length : p + 2);
      // `\x7F` gives 127 and is allowed in all forms; `\x80` gives 128 and is allowed only in byte
      // and C strings.
      const int value = hex_value(s_[p + 2]) * 16 + hex_value(s_[p + 3]);
      if (value > 0x7F && !is_byte_form(form) && form != Quoted::c_string)
        return fail("out of range hexadecimal escape", p, p + 4);
      if (value == 0 && form == Quoted::c_string) return fail("null character in C string literal", p, p + 4);
      return p + 4;
    }
    case 'u': {
      if (is_byte_form(form)) return fail("unicode escape in byte literal", p, p + 2);
      if (at(p + 2) != '{') return fail("invalid unicode escape", p, p + 2);
      uint32_t q = p + 3;
      std::uint64_t value = 0;
      int digits = 0;
      while (has(q) && (is_hex(s_[q]) || (s_[q] == '_' && digits > 0))) {
        if (s_[q] != '_') {
          if (++digits > 6) return fail("invalid unicode escape", p, q + 1);
          value = value * 16 + static_cast<std::uint64_t>(hex_value(s_[q]));
        }
        ++q;
      }
      if (digits == 0 || at(q) != '}') return fail("invalid unicode escape", p, q);
      // Surrogates, 0xD800 to 0xDFFF, are refused along with values above the last code point.
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return fail("invalid unicode character escape", p, q + 1);
      if (value == 0 && form == Quoted::c_string) return fail("null character in C string literal", p, q + 1);
      return q + 1;
    }
    default:
      return fail(format("unknown character escape {}", code_point_name(char_at(p + 1).value)), p,
                  p + 1 + char_at(p + 1).length);
  }
}

// The body of a string-like literal from `body` to its closing double
// quote; returns the end of the literal with its suffix.
SyntaxResult<uint32_t> Lexer::quoted_body(uint32_t start, uint32_t body, Quoted form) {
  // Only finds the end and checks the content; the value is not decoded and no token is pushed.
  // The caller pushes the literal with its own kind.
  uint32_t i = body;
  while (true) {
    if (i >= n_) return fail("unterminated string literal", start, body);
    const char c = s_[i];
    if (c == '"') return suffix_end(i + 1);
    if (c == '\\') {
      // A backslash at a line end continues the string past the line's
      // leading whitespace.
      if (at(i + 1) == '\n') {
        // Steps over the backslash and the line end only. The whitespace that follows is then read
        // as ordinary characters, since no value is built.
        i += 2;
      } else if (at(i + 1) == '\r' && at(i + 2) == '\n') {
        i += 3;
      } else {
        i = QUORL_TRY(escape(i, form));
      }
      continue;
    }
    // The carriage return of a CRLF passes; it and the line feed are stepped over one after the
    // other.
    if (c == '\r' && at(i + 1) != '\n') return fail("bare CR not allowed in string literal", i, i + 1);
    if (c == '\0' && form == Quoted::c_string) return fail("null character in C string literal", i, i + 1);
    if (static_cast<unsigned char>(c) >= 0x80) {
      const uint32_t length = char_at(i).length;
      if (is_byte_form(form)) return fail("non-ASCII character in byte string literal", i, i + length);
      i += length;
      continue;
    }
    ++i;
  }
}

// `b'x'`: one ASCII character or byte escape.
SyntaxResult<uint32_t> Lexer::byte_char(uint32_t p) {
  const uint32_t body = p + 2;
  if (!has(body)) return fail("unterminated byte literal", p, body);
  uint32_t q = body;
  const char c = s_[q];
  // Tested first, or the quote in `b''` would be taken for the literal's character.
  if (c == '\'') return fail("empty byte literal", p, q + 1);
  if (c == '\\') {
    q = QUORL_TRY(escape(q, Quoted::byte));
  } else {
    const Char wide = char_at(q);
    if (wide.value >= 0x80) return fail("non-ASCII character in byte literal", q, q + wide.length);
    if (c == '\n' || c == '\r' || c == '\t') return fail("character must be escaped in a byte literal", q, q + 1);
    ++q;
  }
  // One character or escape has been read, so `b'ab'` fails here with the span `b'a`.
  if (at(q) != '\'') return fail("unterminated byte literal", p, q);
  const uint32_t end = suffix_end(q + 1);
  push_literal(LiteralKind::byte, p, end);
  return end;
}

// A character literal, or a lifetime or label (a joint quote mark and an
// identifier).
SyntaxResult<uint32_t> Lexer::quote(uint32_t p) {
  if (!has(p + 1)) return fail("unterminated character literal", p, p + 1);
  const uint32_t body = p + 1;
  // A backslash cannot begin a lifetime, so this is a character literal or an error.
  if (s_[body] == '\\') {
    const uint32_t q = QUORL_TRY(escape(body, Quoted::character));
    if (at(q) != '\'') return fail("unterminated character literal", p, q);
    const uint32_t end = suffix_end(q + 1);
    push_literal(LiteralKind::character, p, end);
    return end;
  }
  const Char c = char_at(body);
  if (c.value == '\'') return fail("empty character literal", p, body + 1);
  // A quote right after one code point makes a character literal, which is tested before
  // lifetimes: `'a'` is a literal, `'a` followed by anything else a lifetime. The step is the code
  // point's byte length, so `'é'` works too.
  if (at(body + c.length) == '\'') {
    if (c.value == '\n' || c.value == '\r' || c.value == '\t')
      return fail("character must be escaped in a character literal", body, body + 1);
    const uint32_t end = suffix_end(body + c.length + 1);
    push_literal(LiteralKind::character, p, end);
    return end;
  }
  // Raw lifetimes such as `'r#fn`, whose name is then pushed by `raw_identifier` with its `r#`
  // kept.
  const bool raw = s_[body] == 'r' && at(body + 1) == '#' && identifier_starts(body + 2);
  if (!raw && !is_identifier_start(c.value)) {
    if (is_dec(s_[body])) return fail("lifetime cannot start with a digit", p, body + 1);
    return fail("unterminated character literal", p, body + c.length);
  }
  push_punct('\'', p);
  // Set by hand, because `push_punct` marks a token as joint only when another mark follows it,
  // and here an identifier does.
  tokens_->back().spacing = Spacing::joint;
  uint32_t end = 0;
  if (raw) {
    end = QUORL_TRY(raw_identifier(body));
  } else {
    end = identifier_end(body);
    push_source(TokenKind::identifier, body, end);
  }
  // `'ab'` gets this far as the lifetime `'ab`; the quote directly after it shows that a literal
  // was meant.
  if (at(end) == '\'') return fail("character literal may only contain one code point", p, end + 1);
  return end;
}

// ---- numbers ----

SyntaxResult<uint32_t> Lexer::number(uint32_t p) {
  const uint32_t start = p;
  const char base_char = at(p + 1);
  if (s_[p] == '0' && (base_char == 'b' || base_char == 'o' || base_char == 'x')) {
    const int base = base_char == 'b' ? 2 : base_char == 'o' ? 8 : 16;
    const char* name = base == 2 ? "binary" : base == 8 ? "octal" : "hexadecimal";
    uint32_t q = p + 2;
    bool digit = false;
    // For bases 2 and 8 all decimal digits are scanned, so that `0b12` is an error at the 2 and
    // does not end the number after `0b1`.
    while (has(q) && (s_[q] == '_' || (base == 16 ? is_hex(s_[q]) : is_dec(s_[q])))) {
      if (s_[q] != '_') {
        if (base != 16 && s_[q] - '0' >= base)
          return fail(format("invalid digit for a base {} literal", base), q, q + 1);
        digit = true;
      }
      ++q;
    }
    // Catches `0x` as well as `0x_`, since underscores do not count as digits.
    if (!digit) return fail("no valid digits found for number", start, q);
    // `0x1..4` is a range and `0x1.f()` a method call, so the dot is an error only when neither
    // reading is possible.
    if (at(q) == '.' && at(q + 1) != '.' && at(q + 1) != '_' && !identifier_starts(q + 1))
      return fail(format("{} float literal is not supported", name), start, q + 1);
    // In base 16 an `e` has already been taken as a digit.
    if (base != 16 && (at(q) == 'e' || at(q) == 'E'))
      return fail(format("{} literal followed by `e` is reserved", name), start, q + 1);
    const uint32_t end = suffix_end(q);
    push_literal(LiteralKind::integer, start, end);
    return end;
  }
  uint32_t q = p;
  while (has(q) && (is_dec(s_[q]) || s_[q] == '_')) ++q;
  LiteralKind kind = LiteralKind::integer;
  // The dot belongs to the number in `1.5` and `1.`, but not in the range `1..2` or the call
  // `1.max(2)`, where the integer ends before it.
  if (at(q) == '.' && at(q + 1) != '.' && at(q + 1) != '_' && !identifier_starts(q + 1)) {
    kind = LiteralKind::floating;
    ++q;
    if (!is_dec(at(q))) {
      // "1." ends here: no fraction, no exponent, no suffix.
      push_literal(kind, start, q);
      return q;
    }
    while (has(q) && (is_dec(s_[q]) || s_[q] == '_')) ++q;
  }
  if (at(q) == 'e' || at(q) == 'E') {
    // A separate position, moved past an optional sign and the digits; `q` follows once a digit is
    // found. `1e_5` is accepted, `1e+` is an error.
    uint32_t e = q + 1;
    if (at(e) == '+' || at(e) == '-') ++e;
    bool digit = false;
    while (has(e) && (is_dec(s_[e]) || s_[e] == '_')) {
      digit = digit || s_[e] != '_';
      ++e;
    }
    if (!digit) return fail("expected at least one digit in exponent", start, e);
    kind = LiteralKind::floating;
    q = e;
  }
  // A suffix is part of the literal's token: `1u8` is one integer token of three bytes.
  const uint32_t end = suffix_end(q);
  push_literal(kind, start, end);
  return end;
}

// ---- groups ----

SyntaxResult<void> Lexer::open_group(Delimiter delimiter, uint32_t p) {
  if (open_.size() >= kMaximumNesting) return too_deep("delimiters nested deeper than 256", p, p + 1);
  Token token;
  token.kind = TokenKind::group;
  token.delimiter = delimiter;
  // Covers the opening delimiter only; `close_group` extends the span and sets the final `end`.
  token.span = {p, p + 1};
  open_.push_back(push(token));
  return {};
}

SyntaxResult<void> Lexer::close_group(Delimiter delimiter, uint32_t p) {
  if (open_.empty())
    return fail(format("unexpected closing delimiter `{}`", delimiter_text(delimiter, false)), p, p + 1);
  // Only the innermost open group may close. The reference stays valid because nothing is pushed
  // while it is in use.
  Token& group = (*tokens_)[open_.back()];
  if (group.delimiter != delimiter)
    return fail(format("mismatched closing delimiter `{}` for `{}` at byte {}", delimiter_text(delimiter, false),
                       delimiter_text(group.delimiter, true), group.span.start),
                p, p + 1);
  group.span.end = p + 1;
  // One past the last token of the contents: for `(a b)` the group is 0 and its `end` 3, and for
  // `()` it is 1.
  group.end = static_cast<uint32_t>(tokens_->size());
  open_.pop_back();
  return {};
}

SyntaxResult<TokenStream> Lexer::run(TokenStream stream) {
  // Both pointers refer to the local `stream`, so they mean nothing once this method has returned.
  tokens_ = &StreamBuilder::tokens(stream);
  texts_ = &StreamBuilder::texts(stream);
  // Must be the first text, because `doc_attribute` refers to it by index 0.
  texts_->push_back("doc");
  tokens_->reserve(n_ / 3 + 16);
  uint32_t p = 0;
  while (true) {
    p = QUORL_TRY(skip_trivia(p));
    if (p >= n_) break;
    const char c = s_[p];
    // Each case goes on with the outer loop by `continue`; only the default leaves the switch for
    // the tests below.
    switch (c) {
      case '(': QUORL_CHECK(open_group(Delimiter::parenthesis, p)); ++p; continue;
      case '[': QUORL_CHECK(open_group(Delimiter::bracket, p)); ++p; continue;
      case '{': QUORL_CHECK(open_group(Delimiter::brace, p)); ++p; continue;
      case ')': QUORL_CHECK(close_group(Delimiter::parenthesis, p)); ++p; continue;
      case ']': QUORL_CHECK(close_group(Delimiter::bracket, p)); ++p; continue;
      case '}': QUORL_CHECK(close_group(Delimiter::brace, p)); ++p; continue;
      case '"': {
        const uint32_t end = QUORL_TRY(quoted_body(p, p + 1, Quoted::string));
        push_literal(LiteralKind::string, p, end);
        p = end;
        continue;
      }
      case '\'': p = QUORL_TRY(quote(p)); continue;
      default: break;
    }
    if (is_dec(c)) {
      p = QUORL_TRY(number(p));
    } else if (is_punct_char(c)) {
      push_punct(c, p);
      ++p;
    } else {
      const Char wide = char_at(p);
      if (!is_identifier_start(wide.value))
        return fail(format("unknown start of token {}", code_point_name(wide.value)), p, p + wide.length);
      p = QUORL_TRY(identifier_or_prefixed(p));
    }
  }
  if (!open_.empty()) {
    // The top of the stack is the innermost group left open: for `{ (` the error names the
    // parenthesis.
    const Token& group = (*tokens_)[open_.back()];
    return fail(format("unclosed delimiter `{}`", delimiter_text(group.delimiter, true)), group.span.start,
                group.span.start + 1);
  }
  return stream;
}

}  // namespace

std::string_view delimiter_text(Delimiter delimiter, bool opening) {
  switch (delimiter) {
    case Delimiter::parenthesis: return opening ? "(" : ")";
    case Delimiter::brace: return opening ? "{" : "}";
    case Delimiter::bracket: return opening ? "[" : "]";
    case Delimiter::none: return "";
  }
  return "";
}

Span TokenStream::span(TreeRange range) const {
  if (range.empty()) {
    // At the end of the stream there is no tree to start from, so the end of the source is used.
    const auto at = range.begin < size() ? tokens_[range.begin].span.start : static_cast<std::uint32_t>(source_.size());
    return {at, at};
  }
  // Both ends of the range must be sibling boundaries. For `a (b)` with range [0, 3) the walk goes
  // from 0 to group 1, whose `end` is 3, so the span runs through the closing parenthesis; token 2
  // would end it at `b`.
  std::uint32_t last = range.begin;
  while (tokens_[last].end < range.end) last = tokens_[last].end;
  return {tokens_[range.begin].span.start, tokens_[last].span.end};
}

// The view points into this stream or, for a mark, into a static table, so a token's text must not
// be used after the stream is gone. The token has to come from this stream.
std::string_view TokenStream::text(const Token& token) const {
  switch (token.kind) {
    case TokenKind::group:
      return {};
    case TokenKind::punct: {
      // Every mark is ASCII; its text is its one character in this table.
      static constexpr auto kAscii = [] {
        std::array<char, 128> table{};
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i);
        return table;
      }();
      // The mask keeps the index within the 128 entries whatever `mark` holds.
      return {&kAscii[static_cast<unsigned char>(token.mark) & 0x7F], 1};
    }
    case TokenKind::identifier:
    case TokenKind::literal:
      if (token.text != kSourceText) return texts_[token.text];
      return std::string_view(source_).substr(token.span.start, token.span.end - token.span.start);
  }
  return {};
}

SyntaxResult<TokenStream> tokenize(std::string_view text) {
  // Keeps every offset within 32 bits and below `kSourceText`, which is reserved as a marker.
  if (text.size() >= kSourceText)
    return std::unexpected(SyntaxError{SyntaxError::Kind::syntax,
                                       format("text of {} bytes is too long to tokenise", text.size()),
                                       {0, 0}});
  // Everything below reads well-formed UTF-8 only.
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const encoding::Utf8Char c = encoding::utf8_char_at(text, i);
    if (!c.well_formed)
      return std::unexpected(SyntaxError{SyntaxError::Kind::syntax, "invalid UTF-8",
                                         {static_cast<uint32_t>(i), static_cast<uint32_t>(i + c.length)}});
    i += c.length;
  }
  TokenStream stream;
  // The stream gets its own copy while the lexer reads the caller's text. The bytes are the same,
  // so the spans fit both.
  StreamBuilder::source(stream).assign(text);
  return Lexer(text).run(std::move(stream));
}

}  // namespace quorl::semantic::rust
