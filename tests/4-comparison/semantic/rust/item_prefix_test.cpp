// What stands before an item's keyword: attributes, visibility and simple
// paths, with every refusal and its span.
#include "semantic/rust/item_prefix.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "semantic/rust/tokenize.hpp"

namespace quorl::semantic::rust {
namespace {
namespace item_prefix_test {

// The source bytes the trees of `range` cover; for one token that is no
// group, its text (a doc comment's literal is the stream's, not the source's).
std::string source_of(const TokenStream& stream, TreeRange range) {
  // Has to come first: an empty range may begin past the last token, where there is nothing to
  // index.
  if (range.empty()) return "";
  // The kind is checked as well as the length because an empty group such as `()` has no trees
  // inside it. A group falls through to the slice below, so that its delimiters are included.
  if (range.end == range.begin + 1 && stream[range.begin].kind != TokenKind::group)
    return std::string(stream.text(stream[range.begin]));
  // `end` is the index just past a tree with all it contains, so each step jumps to the next
  // sibling and skips what is nested. For `concat!("a", "b")` the walk goes `concat`, `!`, group,
  // and the slice then ends at the group's closing parenthesis.
  std::uint32_t last = range.begin;
  while (stream[last].end < range.end) last = stream[last].end;
  const Span first = stream[range.begin].span;
  return std::string(stream.source().substr(first.start, stream[last].span.end - first.start));
}

// The end is exclusive, so an error between two tokens or at the end of input shows as an empty
// span such as "2-2".
std::string span_text(Span span) { return std::to_string(span.start) + "-" + std::to_string(span.end); }

// Segments are joined with `/`, so `::` appears only for a global path: `::std::prelude::v1`
// becomes `::std/prelude/v1`. The span includes the leading `::`.
std::string describe(const TokenStream& stream, const SimplePath& path) {
  std::string out = path.global ? "::" : "";
  for (std::size_t i = 0; i < path.segments.size(); ++i)
    out += (i ? "/" : "") + std::string(stream.text(stream[path.segments[i]]));
  return out + "@" + span_text(path.span);
}

std::string describe(const TokenStream& stream, const Attribute& attribute) {
  std::string out = attribute.inner ? "inner " : "outer ";
  if (attribute.is_unsafe) out += "unsafe ";
  out += describe(stream, attribute.path);
  // A group is printed with its delimiters, a value without its `=`. `#[path = "a.rs"]` gives
  // `outer path@2-6 value:"a.rs" @0-16`, where the first span is the path's and the last is the
  // whole attribute's, `#` included.
  switch (attribute.input_kind) {
    case Attribute::Input::none: break;
    case Attribute::Input::group: out += " group:" + source_of(stream, attribute.input); break;
    case Attribute::Input::assignment: out += " value:" + source_of(stream, attribute.input); break;
  }
  return out + " @" + span_text(attribute.span);
}

// A failed tokenisation is recorded and an empty stream returned, as a function with a return
// value cannot use ASSERT.
TokenStream tokens_of(std::string_view text) {
  auto stream = tokenize(text);
  EXPECT_TRUE(stream.has_value()) << text;
  return stream ? std::move(*stream) : TokenStream{};
}

// `inner` is passed to the parser and chooses which kind of attribute it collects; the text of
// each line then says which kind it got.
struct AttributeCase {
  std::string_view input;
  bool inner;
  std::string_view attributes;  // one per line
  std::string_view rest;        // source of what the cursor stops at
};

TEST(RustAttributes, ReadsEachFormAndStopsAtTheFirstOtherTree) {
  // Meeting the other kind of attribute is no error: it ends the list and leaves the cursor on its
  // `#`, as the rows with `#![inner]` and `#[outer]` show. A doc comment reads as a `doc`
  // attribute whose path and whole share the comment's span, since no `doc` stands in the source.
  // For `#[unsafe(..)]` the path is the one inside the parentheses, so `no_mangle` is at 9-18.
  const AttributeCase cases[] = {
      {"#[inline] fn", false, "outer inline@2-8 @0-9", "fn"},
      {"#[derive(Debug, Clone)]\n#[cfg(test)] mod t;", false,
       "outer derive@2-8 group:(Debug, Clone) @0-23\nouter cfg@26-29 group:(test) @24-36", "mod"},
      {"#[path = \"a.rs\"] mod a;", false, "outer path@2-6 value:\"a.rs\" @0-16", "mod"},
      {"#[doc = concat!(\"a\", \"b\")] x", false, "outer doc@2-5 value:concat!(\"a\", \"b\") @0-26", "x"},
      {"#[::std::prelude::v1] x", false, "outer ::std/prelude/v1@2-20 @0-21", "x"},
      {"#[unsafe(no_mangle)] x", false, "outer unsafe no_mangle@9-18 @0-20", "x"},
      {"#[unsafe(export_name = \"f\")] x", false, "outer unsafe export_name@9-20 value:\"f\" @0-28", "x"},
      {"#[r#type] x", false, "outer r#type@2-8 @0-9", "x"},
      {"#[self::a] x", false, "outer self/a@2-9 @0-10", "x"},
      {"/// Hi\n/** there */ fn", false,
       "outer doc@0-6 value:r\" Hi\" @0-6\nouter doc@7-19 value:r\" there \" @7-19", "fn"},
      {"//! crate doc\n#![allow(dead_code)] #[x] y", true,
       "inner doc@0-13 value:r\" crate doc\" @0-13\ninner allow@17-22 group:(dead_code) @14-34", "#"},
      {"#![inner] x", false, "", "#"},
      {"#[outer] x", true, "", "#"},
      {"fn f", false, "", "fn"},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    Cursor cursor = Cursor::whole(stream);
    auto attributes = parse_attributes(cursor, c.inner);
    ASSERT_TRUE(attributes.has_value()) << attributes.error().message;
    std::string got;
    // The newline goes before each line but the first, so an empty list gives "" and needs no
    // special case in the table.
    for (const Attribute& attribute : *attributes) got += (got.empty() ? "" : "\n") + describe(stream, attribute);
    EXPECT_EQ(got, c.attributes);
    // The next line dereferences `peek()`, so the test has to stop here if nothing is left.
    ASSERT_FALSE(cursor.at_end());
    EXPECT_EQ(stream.text(*cursor.peek()), c.rest);
  }
}

// Unlike the header tests, these compare both ends of the span.
struct ErrorCase {
  std::string_view input;
  bool inner;
  std::string_view message;
  std::string_view span;
};

TEST(RustAttributes, RefusesMalformedOnesWithTheSpanAtFault) {
  // If something is missing, the span is empty and lies where it was expected: 2-2 for the path in
  // `#[] x`, and 2-2 at the end of input for `#!`. A delimited group has to be the last thing in
  // an attribute, so `#[a(b) c]` is refused at the group, 3-6, and not at `c`. `unsafe` is special
  // only before a parenthesised group; alone, as in `#[unsafe]`, it is read as a path segment and
  // refused as a keyword.
  const ErrorCase cases[] = {
      {"#(x) fn", false, "expected `[` after `#`", "1-4"},
      {"# fn", false, "expected `[` after `#`", "2-4"},
      {"#!", true, "expected `[` after `#`", "2-2"},
      {"#[] x", false, "expected an identifier in a path", "2-2"},
      {"#[a::] x", false, "expected an identifier in a path", "5-5"},
      {"#[a b] x", false, "expected `=`, a delimited group or `]` after an attribute path", "4-5"},
      {"#[a(b) c] x", false, "expected `=`, a delimited group or `]` after an attribute path", "3-6"},
      {"#[a =] x", false, "expected an expression after `=`", "5-5"},
      {"#[a == b] x", false, "expected `=`, a delimited group or `]` after an attribute path", "4-5"},
      {"#[fn] x", false, "keyword `fn` cannot name a path segment", "2-4"},
      {"#[a::crate] x", false, "`crate` may only begin a path", "5-10"},
      {"#[::self] x", false, "`self` may only begin a path", "4-8"},
      {"#[unsafe(x) y] z", false, "unexpected token after `unsafe(..)` in an attribute", "12-13"},
      {"#[unsafe] z", false, "keyword `unsafe` cannot name a path segment", "2-8"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    Cursor cursor = Cursor::whole(stream);
    auto attributes = parse_attributes(cursor, c.inner);
    ASSERT_FALSE(attributes.has_value());
    EXPECT_EQ(attributes.error().kind, SyntaxError::Kind::syntax);
    EXPECT_EQ(attributes.error().message, c.message);
    EXPECT_EQ(span_text(attributes.error().span), c.span);
  }
}

TEST(RustSimplePath, AcceptsPathKeywordsOnlyWhereTheyMayStand) {
  struct PathCase {
    std::string_view input;
    std::string_view path;  // or the error message
  };
  // `super` may repeat at the start and may follow `self`, but a leading `::` already counts as a
  // beginning, so `::super` is refused. A raw name such as `r#fn` escapes the keyword check and
  // keeps its prefix.
  const PathCase cases[] = {
      {"a", "a@0-1"},
      {"::a::b", "::a/b@0-6"},
      {"crate::x", "crate/x@0-8"},
      {"super::super::y", "super/super/y@0-15"},
      {"self::super::y", "self/super/y@0-14"},
      {"Self", "Self@0-4"},
      {"a::super", "`super` may only begin a path"},
      {"a::self", "`self` may only begin a path"},
      {"::super", "`super` may only begin a path"},
      {"a::_", "keyword `_` cannot name a path segment"},
      {"r#fn::x", "r#fn/x@0-7"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    Cursor cursor = Cursor::whole(stream);
    auto path = parse_simple_path(cursor);
    // One comparison serves both outcomes: the described path if it was read, the message if it
    // was refused.
    EXPECT_EQ(path ? describe(stream, *path) : path.error().message, c.path);
    if (path) {
      // Checked only for a path that was read, which has to take the whole input with it.
      EXPECT_TRUE(cursor.at_end());
    }
  }
}

TEST(RustVisibility, ReadsEachFormAndLeavesATupleFieldTypeAlone) {
  struct VisibilityCase {
    std::string_view input;
    Visibility::Kind kind;
    std::string_view span;
    std::string_view rest;  // the text of the tree the cursor stops at ("(" for a group)
  };
  // A parenthesis after `pub` may also open the type of a tuple field. `pub(crate)` is a
  // restriction, but in `pub (crate::A, u8)` more follows `crate`, so the visibility is a plain
  // `pub` that ends at 3 and the cursor stays on the group. No visibility at all gives an empty
  // span, not an error.
  const VisibilityCase cases[] = {
      {"fn f", Visibility::Kind::inherited, "0-0", "fn"},
      {"pub fn", Visibility::Kind::pub, "0-3", "fn"},
      {"pub(crate) fn", Visibility::Kind::pub_crate, "0-10", "fn"},
      {"pub(self) fn", Visibility::Kind::pub_self, "0-9", "fn"},
      {"pub(super) fn", Visibility::Kind::pub_super, "0-10", "fn"},
      {"pub(in crate::a) fn", Visibility::Kind::pub_in, "0-16", "fn"},
      {"pub (crate::A, u8)", Visibility::Kind::pub, "0-3", "("},
      {"pub (u8)", Visibility::Kind::pub, "0-3", "("},
      {"pub(crate)", Visibility::Kind::pub_crate, "0-10", ""},
  };
  for (const VisibilityCase& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    Cursor cursor = Cursor::whole(stream);
    auto visibility = parse_visibility(cursor);
    ASSERT_TRUE(visibility.has_value()) << visibility.error().message;
    EXPECT_EQ(visibility->kind, c.kind);
    EXPECT_EQ(span_text(visibility->span), c.span);
    // Holds because each input starts with its visibility at byte 0. For the inherited case both
    // sides are empty.
    EXPECT_EQ(source_of(stream, visibility->trees), c.input.substr(0, visibility->span.end));
    const Token* rest = cursor.peek();
    // `peek()` gives a null pointer at the end of input, as after `pub(crate)` alone, so that case
    // is tested before the token's kind is read.
    EXPECT_EQ(rest == nullptr ? "" : rest->kind == TokenKind::group ? "(" : std::string(stream.text(*rest)), c.rest);
  }
  // `in` settles that the group is a restriction, so a bad path inside is an error and does not
  // fall back to a plain `pub` before a tuple type. The stray `b` is at 9-10.
  const TokenStream stream = tokens_of("pub(in a b) fn");
  Cursor cursor = Cursor::whole(stream);
  auto visibility = parse_visibility(cursor);
  ASSERT_FALSE(visibility.has_value());
  EXPECT_EQ(visibility.error().message, "expected `)` after the path of `pub(in ..)`");
  EXPECT_EQ(span_text(visibility.error().span), "9-10");
}

}  // namespace item_prefix_test
}  // namespace
}  // namespace quorl::semantic::rust
