// Impl headers split into their parts, with every refusal.
#include "semantic/rust/impl_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/rust/items.hpp"
#include "semantic/rust/tokenize.hpp"

namespace quorl::semantic::rust {
namespace {
namespace impl_header_test {

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns one. If tokenising fails, the failure is recorded and the caller goes on with an empty
// stream.
TokenStream tokens_of(std::string_view text) {
  auto stream = tokenize(text);
  EXPECT_TRUE(stream.has_value()) << text;
  return stream ? std::move(*stream) : TokenStream{};
}

// Gives the source from the first tree of the range to the last, with the spacing as written; an
// empty range gives "".
std::string text_of(const TokenStream& stream, TreeRange range) {
  const Span span = stream.span(range);
  return std::string(stream.source().substr(span.start, span.end - span.start));
}

// The test for `kNoTree` comes first because that value marks a missing keyword and is no position
// in the stream.
std::string text_at(const TokenStream& stream, std::uint32_t index) {
  return index == kNoTree ? "-" : std::string(stream.text(stream[index]));
}

// "unsafe impl <gen> ! [trait] for [self] [where] #inner [members]", with
// "-" for an absent token and "[]" for an empty range.
std::string describe(const TokenStream& stream, const ImplHeader& header) {
  std::string out = text_at(stream, header.unsafe_keyword) + " " + text_at(stream, header.impl_keyword);
  // The range already includes its own angle brackets, so `impl<T>` prints `<<T>>`, `impl<>`
  // prints `<<>>` and an impl without generics prints `<>`. The doubled brackets are what
  // separates an empty list from no list.
  out += " <" + text_of(stream, header.generics) + "> " + text_at(stream, header.negation);
  out += " [" + text_of(stream, header.trait_path) + "] " + text_at(stream, header.for_keyword);
  out += " [" + text_of(stream, header.self_type) + "] [" + text_of(stream, header.where_clause) + "]";
  // Inner attributes are only counted here; the span test below checks where one of them lies.
  out += " #" + std::to_string(header.inner_attributes.size()) + " [" + text_of(stream, header.members) + "]";
  return out;
}

// Hands a parse error on to the caller, so that both the accepting and the refusing tests can use
// it. The item is moved out of the vector, but its ranges still refer to `stream`, which the
// caller has to keep.
SyntaxResult<Item> only_item(const TokenStream& stream) {
  Cursor cursor = Cursor::whole(stream);
  auto items = parse_items(cursor);
  if (!items) return std::unexpected(std::move(items.error()));
  EXPECT_EQ(items->size(), 1u);
  return std::move(items->front());
}

TEST(RustImplHeader, SplitsEveryPartAtItsTrees) {
  struct Case {
    std::string_view input;
    std::string_view parts;
  };
  // A `<` or `for` can mean two things in a header. In `impl <T as X>::Y {}` the `<` opens the
  // self type, so the generics stay empty. In `impl Tr for for<'a> fn(&'a u8) {}` the first `for`
  // splits trait from type and the second belongs to the type, and a `for` inside `Tr<..>` does
  // not split at all. In the last row `#![allow(y)]` and the `//!` comment both count as inner
  // attributes, so the members begin at `fn`.
  const Case cases[] = {
      {"impl S {}", "- impl <> - [] - [S] [] #0 []"},
      {"impl<T> X for Y<T> {}", "- impl <<T>> - [X] for [Y<T>] [] #0 []"},
      {"unsafe impl Send for Z {}", "unsafe impl <> - [Send] for [Z] [] #0 []"},
      {"impl !Send for X {}", "- impl <> ! [Send] for [X] [] #0 []"},
      {"unsafe impl<T> !Sync for X<T> {}", "unsafe impl <<T>> ! [Sync] for [X<T>] [] #0 []"},
      {"impl<T> Tr for fn(T) -> U where T: Copy {}", "- impl <<T>> - [Tr] for [fn(T) -> U] [where T: Copy] #0 []"},
      {"impl<'a, T: Fn() -> u8 + 'a, const N: usize> A<{ N }> for [T; N] where for<'b> &'b T: Into<u8> {}",
       "- impl <<'a, T: Fn() -> u8 + 'a, const N: usize>> - [A<{ N }>] for [[T; N]] [where for<'b> &'b T: Into<u8>] "
       "#0 []"},
      {"impl Tr for for<'a> fn(&'a u8) {}", "- impl <> - [Tr] for [for<'a> fn(&'a u8)] [] #0 []"},
      {"impl Tr for for<> fn() {}", "- impl <> - [Tr] for [for<> fn()] [] #0 []"},
      {"impl <T as X>::Y {}", "- impl <> - [] - [<T as X>::Y] [] #0 []"},
      {"impl<T> Tr for <T as X>::Y {}", "- impl <<T>> - [Tr] for [<T as X>::Y] [] #0 []"},
      {"impl Tr for dyn for<'a> Fn(&'a u8) -> Vec<Vec<u8>> {}",
       "- impl <> - [Tr] for [dyn for<'a> Fn(&'a u8) -> Vec<Vec<u8>>] [] #0 []"},
      {"impl Tr<for<'a> fn(&'a u8)> for X {}", "- impl <> - [Tr<for<'a> fn(&'a u8)>] for [X] [] #0 []"},
      {"impl<T> From<Vec<T>> for Wrap<T> where Vec<T>: Clone, {}",
       "- impl <<T>> - [From<Vec<T>>] for [Wrap<T>] [where Vec<T>: Clone,] #0 []"},
      {"impl<T: ?Sized> ::std::ops::Deref for Box<T> {}",
       "- impl <<T: ?Sized>> - [::std::ops::Deref] for [Box<T>] [] #0 []"},
      {"impl<#[may_dangle] T, U = u8> X for Y {}", "- impl <<#[may_dangle] T, U = u8>> - [X] for [Y] [] #0 []"},
      {"impl<> X where {}", "- impl <<>> - [] - [X] [where] #0 []"},
      {"#[cfg(x)] impl X { #![allow(y)]\n//! doc\nfn f() {} type T = u8; }",
       "- impl <> - [] - [X] [] #2 [fn f() {} type T = u8;]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    auto item = only_item(stream);
    ASSERT_TRUE(item.has_value()) << item.error().message << " at " << item.error().span.start;
    // `impl_header` is meaningful only for an item of this kind, so the kind is settled before the
    // header is read.
    ASSERT_EQ(item->kind, ItemKind::implementation);
    const ImplHeader& header = item->impl_header;
    EXPECT_EQ(describe(stream, header), c.parts);
    // The parts lie in order between the item's first tree and its body.
    EXPECT_EQ(header.header_trees, (TreeRange{item->trees.begin, item->body}));
    // An impl is inherent exactly when it has no `for`.
    EXPECT_EQ(header.inherent(), header.for_keyword == kNoTree);
    // A tree's `end` is the index just past it, so the members reach to the end of the body group
    // even when there are none.
    EXPECT_EQ(header.members.end, stream[item->body].end);
    // The byte of the closing brace, which is one byte wide. In `impl S {}` the body spans 7 to 9,
    // so the stop is 8.
    EXPECT_EQ(header.members_stop, stream[item->body].span.end - 1);
  }
}

TEST(RustImplHeader, SpansCoverTheAttributesAndStopBeforeTheBody) {
  const TokenStream stream = tokens_of("/// d\n#[a] unsafe impl<T> Tr for X<T> where T: C { #![b] fn f() {} }");
  auto item = only_item(stream);
  ASSERT_TRUE(item.has_value());
  const ImplHeader& header = item->impl_header;
  // The header starts at the doc comment, byte 0, since outer attributes belong to the item. It
  // ends after `C` at 48, so the space before the `{` at 49 is left out.
  EXPECT_EQ(stream.span(header.header_trees), (Span{0, 48}));
  EXPECT_EQ(stream.span(header.self_type), (Span{33, 37}));
  EXPECT_EQ(stream.span(header.where_clause), (Span{38, 48}));
  ASSERT_EQ(header.inner_attributes.size(), 1u);
  // The attribute sits just inside the brace and covers `#![b]`, bytes 51 to 56. The members start
  // after it, at 57.
  EXPECT_EQ(header.inner_attributes[0].span, (Span{51, 56}));
  EXPECT_EQ(stream.span(header.members), (Span{57, 66}));
}

TEST(RustImplHeader, RefusesMalformedAndUnstableHeadersAtTheTreeAtFault) {
  struct Case {
    std::string_view input;
    SyntaxError::Kind kind;
    std::string_view message;
    std::uint32_t at;
  };
  using enum SyntaxError::Kind;
  // The offset names the token that breaks the header: in `impl A for B for C {}` the second
  // `for`, byte 13. When a part is missing it is the token found in its place, as the `{` at 12 in
  // `impl Tr for {}`. The last row fails inside the body, because reading the header includes
  // reading the inner attributes behind the `{`.
  const Case cases[] = {
      {"pub impl X {}", syntax, "an impl takes no visibility", 0},
      {"impl X for Y;", syntax, "expected `{` to begin the impl's body", 12},
      {"impl !X {}", syntax, "a negative impl needs a trait and `for`", 5},
      {"impl for X {}", syntax, "expected a trait path before `for`", 5},
      {"impl Tr for {}", syntax, "expected the self type after `for`", 12},
      {"impl {}", syntax, "expected the self type of the impl", 5},
      {"impl<T> where T: C {}", syntax, "expected the self type of the impl", 8},
      {"impl A for B for C {}", syntax, "unexpected `for` after the impl's self type", 13},
      {"impl A> for B {}", syntax, "unexpected `>` in the impl's header", 6},
      {"impl X { #!(a) }", syntax, "expected `[` after `#`", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    auto item = only_item(stream);
    // `describe` runs only if the check fails, which is when an item exists to be described.
    ASSERT_FALSE(item.has_value()) << describe(stream, item->impl_header);
    EXPECT_EQ(item.error().kind, c.kind);
    EXPECT_EQ(item.error().message, c.message);
    EXPECT_EQ(item.error().span.start, c.at);
  }
}

}  // namespace impl_header_test
}  // namespace
}  // namespace quorl::semantic::rust
