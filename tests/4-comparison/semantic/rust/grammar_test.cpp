// The grammar of item headers: every form of type, generics and where clauses
// of each item, every header refusal with its span, nesting at 256 and 257 per
// production.
#include "semantic/rust/grammar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/rust/item_header.hpp"
#include "semantic/rust/items.hpp"
#include "semantic/rust/tokenize.hpp"

namespace quorl::semantic::rust {
namespace {
namespace grammar_test {

// The cursor lives only for this call, so a test sees the items or the error but not where reading
// stopped. Items refer to their parts by index into `stream`, so the stream has to stay alive for
// as long as the items are looked at.
SyntaxResult<std::vector<Item>> items_of(const TokenStream& stream) {
  Cursor cursor = Cursor::whole(stream);
  return parse_items(cursor);
}

// Slices the source by bytes, from the start of the range's first tree to the end of its last, so
// spaces and commas between the tokens come along. An absent part is an empty range and gives "",
// which the tables below rely on.
std::string text_of(const TokenStream& stream, TreeRange range) {
  const Span span = stream.span(range);
  return std::string(stream.source().substr(span.start, span.end - span.start));
}

// Every form of type, each as a type alias, a const's type and a function
// parameter's and return type, reads whole.
TEST(RustGrammar, ReadsEveryFormOfType) {
  // Several rows are look-alikes that need more than one token to tell apart: `dyn::X` is a path
  // while `dyn Iterator<..>` is a trait object, `(T)` is a type in parentheses while `(i32,)` is a
  // tuple, and `[u8]` is a slice while `[u8; 4]` is an array. Others end in `>>`, where one run of
  // characters has to close two argument lists.
  const std::string_view types[] = {
      "u8",
      "::std::vec::Vec<u8>",
      "crate::a::B<'a, T, 3, -1, { N + 1 }, true>",
      "Vec::<u8>",
      "HashMap<K, V, S = RandomState>",
      "dyn Iterator<Item = u8> + Send + 'static",
      "Box<dyn for<'a> Fn(&'a u8) -> &'a u8 + Send>",
      "impl Iterator<Item: Clone, Item<'a> = &'a u8>",
      "Box<Error + Send + Sync>",
      "&'a mut &&T",
      "*const *mut [u8]",
      "[[u8; 4]; N * 2]",
      "(u8, (i32,), (), (T))",
      "fn(u8, name: &str, _: i32) -> !",
      "unsafe extern \"C\" fn(*const u8, ...) -> i32",
      "for<'a> fn(&'a u8)",
      "<T as Iterator>::Item",
      "<<T as A>::B as C<D>>::E<F>",
      "<Vec<T>>::IntoIter",
      "Self",
      "self::X",
      "super::super::Y",
      "_",
      "!",
      "m!(a b c)",
      "a::m![x]",
      "impl Fn(u8) -> Vec<Vec<u8>> + use<'a, T>",
      "impl ?Sized + (Copy) + for<'a> Tr<'a>",
      "Option<fn() -> u8>",
      "Foo<r#type>",
      "dyn::X",
  };
  for (std::string_view type : types) {
    SCOPED_TRACE(type);
    // The four places differ in what follows the type: `;`, `=`, `)` and `{`. A type that reads
    // too far or stops too early in one of them fails there. The space before `= 0` matters,
    // because a type ending in `>` would otherwise meet the `=` and form `>=`.
    const std::string text = "type A = " + std::string(type) + ";\nconst C: " + std::string(type) +
                             " = 0;\nfn f(x: " + std::string(type) + ") -> " + std::string(type) + " {}";
    auto stream = tokenize(text);
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    auto items = items_of(*stream);
    ASSERT_TRUE(items.has_value()) << items.error().message << " at " << items.error().span.start;
    // One alias, one constant and one function. The count also catches a type that swallowed a `;`
    // and took the next item with it.
    EXPECT_EQ(items->size(), 3u);
  }
}

TEST(RustGrammar, SetsGenericsAndWhereClausesOfEachForm) {
  // `generics` is expected with its angle brackets and `where_clause` with its keyword. An empty
  // string means that the item has no such part.
  struct Case {
    std::string_view input;
    std::string_view generics;
    std::string_view where_clause;
  };
  // A bare `where {}` still yields "where", so an empty clause differs from none. A type alias may
  // carry its clause before the `=` or after the aliased type, and both rows expect the same text
  // without the `=`, the type or the `;`. For a tuple struct the clause follows the fields. The
  // bounds in `type C: Tr + 'static;` and after a trait's name belong to neither part.
  const Case cases[] = {
      {"fn f<'a: 'b + 'c, 'b, T: ?Sized + 'a, const N: usize = 3, U = u8>(&'a mut self, (a, b): (u8, u8), "
       "Foo { x, .. }: Foo, #[attr] mut y: impl Tr) -> impl Fn() -> u8 where T: Copy, 'a: 'b, for<'x> &'x T: Tr {}",
       "<'a: 'b + 'c, 'b, T: ?Sized + 'a, const N: usize = 3, U = u8>", "where T: Copy, 'a: 'b, for<'x> &'x T: Tr"},
      {"fn g(self: Box<Self>, ...) where {}", "", "where"},
      {"struct S<T, const N: usize = { 2 }>(pub T, #[a] pub(crate) [u8; N]) where T: Tr;",
       "<T, const N: usize = { 2 }>", "where T: Tr"},
      {"struct U<#[cfg(x)] 'a,>;", "<#[cfg(x)] 'a,>", ""},
      {"enum E<T: Tr<Assoc = u8>> where T::Assoc: Copy { A }", "<T: Tr<Assoc = u8>>", "where T::Assoc: Copy"},
      {"union V<T: Copy> { a: T }", "<T: Copy>", ""},
      {"type A<T> where T: Tr = Vec<T>;", "<T>", "where T: Tr"},
      {"type B<T> = Vec<T> where T: Tr;", "<T>", "where T: Tr"},
      {"type C: Tr + 'static;", "", ""},
      {"trait T<U>: Sized + for<'a> Fn(&'a U) where U: Copy {}", "<U>", "where U: Copy"},
      {"trait T2: {}", "", ""},
      {"impl<T: Tr> Tr for Vec<T> where T: Copy {}", "<T: Tr>", "where T: Copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto stream = tokenize(c.input);
    ASSERT_TRUE(stream.has_value());
    auto items = items_of(*stream);
    ASSERT_TRUE(items.has_value()) << items.error().message << " at " << items.error().span.start;
    // Has to hold before `front()` is called, which is undefined on an empty vector.
    ASSERT_EQ(items->size(), 1u);
    // Compared as source text, so a trailing comma or an attribute inside the brackets, as in
    // `<#[cfg(x)] 'a,>`, has to be covered by the range too.
    EXPECT_EQ(text_of(*stream, items->front().generics), c.generics);
    EXPECT_EQ(text_of(*stream, items->front().where_clause), c.where_clause);
  }
}

TEST(RustGrammar, RefusesMalformedHeadersAtTheTreeAtFault) {
  // `at` is the byte offset where the error's span starts; where the span ends is not compared
  // here.
  struct Case {
    std::string_view input;
    std::string_view message;
    std::uint32_t at;
  };
  // The offset is that of the token that cannot stand there: in `type A = ;` the `;` is byte 9. If
  // a group ends too soon, it is the closing delimiter, byte 14 in `type A = [u8; ];`. If the
  // input ends too soon, it is the text's length: `type A<T, 'a: 'b> = Vec<T>` is 26 bytes long
  // and fails at 26. That row also shows that a lifetime after a type parameter is no error here.
  // In `fn f() where T: Tr; U: Tr {}` the `;` ends the function, so `U` at 20 is refused as an
  // item.
  const Case cases[] = {
      {"type A = ;", "expected a type", 9},
      {"type A = *u8;", "expected `const` or `mut` after `*` in a pointer type", 10},
      {"type A = Vec<u8;", "expected `,` or `>` after a generic argument", 15},
      {"type A = Vec<u8 u8>;", "expected `,` or `>` after a generic argument", 16},
      {"type A = [u8; ];", "expected the length of the array type", 14},
      {"type A = [u8, 2];", "expected `;` or `]` after the element type", 12},
      {"type A = (u8 u8);", "expected `,` or the group's end in a list of types", 13},
      {"type A = <T as X>;", "expected `::` after a qualified path's `>`", 17},
      {"type A = <T X>::Y;", "expected `>` to close a qualified path", 12},
      {"type A = a::fn;", "keyword `fn` cannot name a path segment", 12},
      {"type A = for<'a> [u8];", "expected `fn` or a trait after `for<..>`", 17},
      {"type A = extern \"C\" u8;", "expected `fn` in a function pointer type", 20},
      {"type A = fn;", "expected `(` after `fn` in a function pointer type", 11},
      {"type A = fn(...,u8);", "expected `)` after `...`", 16},
      {"type A = impl;", "expected a bound", 13},
      {"type A = impl + X;", "expected a bound", 14},
      {"type A = u8 u8;", "unexpected token in the header of the type alias", 12},
      {"type A<T, 'a: 'b> = Vec<T>", "expected `;` to end the type alias", 26},
      {"type A<1> = u8;", "expected a generic parameter", 7},
      {"type A<T U> = u8;", "expected `,` or `>` after a generic parameter", 9},
      {"type A<const N: u8 = +> = u8;", "expected a const parameter's default value", 21},
      {"type A<const fn: u8> = u8;", "expected the name of a const parameter", 13},
      {"fn f<T>(x: ) {}", "expected a type", 11},
      {"fn f(: u8) {}", "expected a pattern before `:`", 5},
      {"fn f(x: u8 y: u8) {}", "expected `,` or `)` after a parameter", 11},
      {"fn f -> u8 {}", "expected `(` to begin the function's parameters", 5},
      {"fn f() u8 {}", "unexpected token in the header of the function", 7},
      {"fn f() where T {}", "expected `:` after the type of a where predicate", 15},
      {"fn f() where 'a {}", "expected `:` after a lifetime in a where clause", 16},
      {"fn f() where T: Tr; U: Tr {}", "expected an item", 20},
      {"struct S(u8) {}", "unexpected token in the header of the struct", 8},
      {"struct S(pub(crate) u8 u8);", "expected `,` or the group's end in a list of types", 23},
      {"struct S<T> where T: [u8];", "unexpected token in the header of the struct", 21},
      {"trait T: 'a + + {}", "unexpected token in the header of the trait", 14},
      {"const C = 1;", "expected `:` and the type of the constant", 8},
      {"static S: u8 = ;", "expected the value of the static", 15},
      {"const C: u8 u8 = 1;", "unexpected token in the header of the constant", 12},
      {"extern crate a as fn;", "expected a name after `as`", 18},
      {"impl<T> Tr<T for X {}", "expected `;` or `{` to end the impl", 21},
      {"impl<T U> X {}", "expected `>` to close a qualified path", 7},
      {"impl Tr + Send for X {}", "unexpected token after the trait path", 8},
      {"impl X for Y where T {}", "expected `:` after the type of a where predicate", 21},
      {"impl X for &'a {}", "expected a type", 15},
      {"impl a::b::fn for X {}", "keyword `fn` cannot name a path segment", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto stream = tokenize(c.input);
    // Each input has to pass the tokeniser, so that the refusal below is the parser's.
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    auto items = items_of(*stream);
    ASSERT_FALSE(items.has_value());
    // Malformed text is `syntax`; the same error type also reports nesting limits and unsupported
    // constructs, and a test on the message alone would not tell them apart.
    EXPECT_EQ(items.error().kind, SyntaxError::Kind::syntax);
    EXPECT_EQ(items.error().message, c.message);
    EXPECT_EQ(items.error().span.start, c.at);
  }
}

TEST(RustGrammar, ExternCratesKeepTheirRename) {
  // In `rename`, "-" stands for no `as` clause. It cannot be mistaken for a real name, since `-`
  // is no identifier.
  struct Case {
    std::string_view input;
    std::string_view name;
    std::string_view rename;
  };
  // Names come back as written: `r#mod` keeps its prefix, and `self` and `_` are accepted although
  // neither is an ordinary identifier.
  const Case cases[] = {
      {"extern crate alloc;", "alloc", "-"},
      {"extern crate self as r#mod;", "self", "r#mod"},
      {"extern crate std as _;", "std", "_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto stream = tokenize(c.input);
    ASSERT_TRUE(stream.has_value());
    auto items = items_of(*stream);
    ASSERT_TRUE(items.has_value()) << items.error().message;
    const Item& item = items->front();
    EXPECT_EQ(stream->text((*stream)[item.name]), c.name);
    // `kNoTree` marks an absent token and is no index, so it has to be ruled out before the stream
    // is indexed with it.
    EXPECT_EQ(item.rename == kNoTree ? "-" : stream->text((*stream)[item.rename]), c.rename);
  }
}

// Each nesting production counts its own depth: 256 levels inside the
// outermost type read, 257 are a nesting limit at the tree that goes over.
TEST(RustGrammar, NestedTypesStopOneLevelPast256) {
  // `open` is repeated before a `T` and `close` after it. A prefix form such as `&` has nothing to
  // close.
  struct Case {
    std::string_view name;
    std::string_view open;
    std::string_view close;
  };
  // The tuple closes with `,)` because `(T)` without the comma is only a type in parentheses. Two
  // rounds of the qualified path give `<<T as X>::Y as X>::Y`, which nests in the self type; two
  // rounds of the arguments give `Vec<Vec<T>>`.
  const Case cases[] = {
      {"references", "&", ""},
      {"reference runs", "&&", ""},
      {"pointers", "*const ", ""},
      {"arguments", "Vec<", ">"},
      {"slices", "[", "]"},
      {"tuples", "(", ",)"},
      {"qualified paths", "<", " as X>::Y"},
      {"trait objects", "dyn Tr<", ">"},
  };
  for (const Case& c : cases) {
    // One count below the limit, the limit itself and one above, so a bound that is off by one in
    // either direction shows up.
    for (const std::size_t levels : {std::size_t{255}, std::size_t{256}, std::size_t{257}}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(levels));
      // `&&` is two levels a token each.
      const std::size_t repeats = c.open == "&&" ? levels / 2 : levels;
      // An odd number of levels cannot be built from tokens worth two each, so 255 and 257 are
      // skipped for this row. 256 levels make 128 repeats.
      if (c.open == "&&" && levels % 2 != 0) continue;
      std::string type;
      for (std::size_t i = 0; i < repeats; ++i) type += c.open;
      type += "T";
      for (std::size_t i = 0; i < repeats; ++i) type += c.close;
      // The outermost type is the alias's own, and each round of `open` puts `T` one level further
      // inside it, so 256 rounds leave `T` exactly 256 levels down.
      const std::string text = "type A = " + type + ";";
      auto stream = tokenize(text);
      if (!stream) {
        // Groups nested past 256 are the tokeniser's own limit.
        EXPECT_EQ(stream.error().kind, SyntaxError::Kind::nesting_limit);
        // The tokeniser may refuse only the count above the limit. Without this check, a tokeniser
        // that gave up at 255 or 256 would let the row pass unread.
        EXPECT_GT(levels, 256u);
        // With no stream there is nothing to parse. Angle brackets, `&` and `*const` are not
        // delimited groups, so for them the parser's own count is what gets tested.
        continue;
      }
      auto items = items_of(*stream);
      if (levels <= 256) {
        // GoogleTest evaluates the streamed message only when the check fails, so `error()` is not
        // called on a result that holds items.
        EXPECT_TRUE(items.has_value()) << items.error().message << " at " << items.error().span.start;
      } else {
        ASSERT_FALSE(items.has_value());
        EXPECT_EQ(items.error().kind, SyntaxError::Kind::nesting_limit) << items.error().message;
      }
    }
  }
}

// Within the limit, nesting costs frames on the heap, not the call stack:
// a generic parameter list full of defaults that nest 256 deep, 256 times.
TEST(RustGrammar, ManyDeepTypesReadWithoutRecursion) {
  // One type of 256 nested `Vec<..>` around `u8`, which is as deep as the limit allows.
  std::string deep;
  for (int i = 0; i < 256; ++i) deep += "Vec<";
  deep += "u8";
  for (int i = 0; i < 256; ++i) deep += ">";
  std::string text = "struct S<";
  // The 256 defaults are siblings, so the depth has to fall back after each one. A count that kept
  // adding up would pass the limit in the second parameter, and the whole list holds 65,536
  // levels. The last parameter also leaves a trailing comma before the `>`.
  for (int i = 0; i < 256; ++i) text += "T" + std::to_string(i) + " = " + deep + ", ";
  text += ">;";
  auto stream = tokenize(text);
  ASSERT_TRUE(stream.has_value());
  auto items = items_of(*stream);
  ASSERT_TRUE(items.has_value()) << items.error().message;
  // The generics run from `<` to `>`. Outside them are the 8 bytes of `struct S` and the final
  // `;`, which makes 9.
  EXPECT_EQ(text_of(*stream, items->front().generics).size(), text.size() - 9);
}

}  // namespace grammar_test
}  // namespace
}  // namespace quorl::semantic::rust
