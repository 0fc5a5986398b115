// Item lists: every item form with its name, header and body, unstable items
// kept raw, the forms each list refuses, every refusal, and every installed
// crate source read down through its nested lists (token_dump.hpp lists the
// installed files that are no items of stable Rust, each with its reason).
#include "semantic/rust/items.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/rust/prepare.hpp"
#include "semantic/rust/token_dump.hpp"
#include "semantic/rust/tokenize.hpp"
#include "support/files.hpp"

namespace quorl::semantic::rust {
namespace {
namespace items_test {

// Gives the words that the expected strings below use. The switch has no default, so a compiler
// that checks enum switches can warn when a new kind is left out.
std::string_view kind_name(ItemKind kind) {
  switch (kind) {
    case ItemKind::use: return "use";
    case ItemKind::extern_crate: return "extern_crate";
    case ItemKind::module: return "mod";
    case ItemKind::function: return "fn";
    case ItemKind::structure: return "struct";
    case ItemKind::enumeration: return "enum";
    case ItemKind::union_type: return "union";
    case ItemKind::type_alias: return "type";
    case ItemKind::trait: return "trait";
    case ItemKind::implementation: return "impl";
    case ItemKind::constant: return "const";
    case ItemKind::static_item: return "static";
    case ItemKind::extern_block: return "extern";
    case ItemKind::macro_rules: return "macro_rules";
    case ItemKind::macro_call: return "macro_call";
    case ItemKind::verbatim: return "verbatim";
  }
  // Reached only by a value that matches none of the cases; it keeps the function from ending
  // without a return.
  return "?";
}

// The source the trees of `range` cover.
std::string source_of(const TokenStream& stream, TreeRange range) {
  // A header may be empty, as for `mod m;`, and is then printed as `[]`. Indexing the stream at
  // the start of such a range could go past its end.
  if (range.empty()) return "";
  // Moves from sibling to sibling by each tree's `end`, so `last` finishes on the final top-level
  // tree and its span supplies the end of the slice.
  std::uint32_t last = range.begin;
  while (stream[last].end < range.end) last = stream[last].end;
  const Span first = stream[range.begin].span;
  return std::string(stream.source().substr(first.start, stream[last].span.end - first.start));
}

// "kind name [header] {body-span} @span", one item a line.
std::string describe(const TokenStream& stream, const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) {
    if (!out.empty()) out += "\n";
    out += kind_name(item.kind);
    // An impl, an extern block, a use declaration and a macro call show no name in the table, so
    // the index is tested before it is used.
    if (item.name != kNoTree) out += " " + std::string(stream.text(stream[item.name]));
    out += " [" + source_of(stream, item.header) + "]";
    if (item.body != kNoTree)
      out += " body@" + std::to_string(stream[item.body].span.start) + "-" + std::to_string(stream[item.body].span.end);
    // The span takes in attributes and visibility in front and the closing `;` behind. In the row
    // with `mod m;`, the second item starts at `pub`, byte 7.
    out += " @" + std::to_string(item.span.start) + "-" + std::to_string(item.span.end);
  }
  return out;
}

// On failure the test is marked as failed but goes on with an empty stream, because ASSERT cannot
// be used in a function that returns a value.
TokenStream tokens_of(std::string_view text) {
  auto stream = tokenize(text);
  EXPECT_TRUE(stream.has_value()) << text;
  return stream ? std::move(*stream) : TokenStream{};
}

TEST(RustItems, ReadsEachFormWithItsNameHeaderAndBody) {
  struct Case {
    std::string_view input;
    std::string_view items;
  };
  // The header is what lies between the name and the body or `;`. Not every brace opens a body: in
  // `fn f() -> A<{ N }> { 0 }` the first pair is a const argument and the body is at 19-24, while
  // in `const X: S = S { a: 1 };` the braces belong to the value and stay in the header. `union`
  // is a keyword only by its context, so `union::f!();` is a macro call whose path becomes the
  // header. Its span ends at 50 with the `;`, one byte after its body.
  const Case cases[] = {
      {"use a::{b, c};", "use [a::{b, c}] @0-14"},
      {"pub extern crate alloc as a;", "extern_crate alloc [as a] @0-28"},
      {"mod m;\npub(crate) mod n { fn f() {} }", "mod m [] @0-6\nmod n [] body@24-37 @7-37"},
      {"#[inline] pub const unsafe extern \"C\" fn f<T: Fn() -> u8>(x: T) -> u8 where T: Copy { x() }",
       "fn f [<T: Fn() -> u8>(x: T) -> u8 where T: Copy] body@84-91 @0-91"},
      {"async fn g() {} const fn h(); extern fn i() {}",
       "fn g [()] body@13-15 @0-15\nfn h [()] @16-29\nfn i [()] body@44-46 @30-46"},
      {"struct U; struct T(pub u8, String); struct S<T> where T: X { a: T }",
       "struct U [] @0-9\nstruct T [(pub u8, String)] @10-35\nstruct S [<T> where T: X] body@59-67 @36-67"},
      {"fn f() -> A<{ N }> { 0 }", "fn f [() -> A<{ N }>] body@19-24 @0-24"},
      {"enum E { A, B(u8) } union V { a: u8 } union::f!();",
       "enum E [] body@7-19 @0-19\nunion V [] body@28-37 @20-37\nmacro_call [union::f] body@47-49 @38-50"},
      {"type A<T> = B<T>; static mut X: [u8; 2] = [0; 2];",
       "type A [<T> = B<T>] @0-17\nstatic X [: [u8; 2] = [0; 2]] @18-49"},
      {"const X: S = S { a: 1 }; const _: () = ();",
       "const X [: S = S { a: 1 }] @0-24\nconst _ [: () = ()] @25-42"},
      {"unsafe trait T: Send { fn f(); } trait U<T>: V<A = T> {}",
       "trait T [: Send] body@21-32 @0-32\ntrait U [<T>: V<A = T>] body@54-56 @33-56"},
      {"impl<T> X for Y<T> {} unsafe impl Send for Z {}",
       "impl [<T> X for Y<T>] body@19-21 @0-21\nimpl [Send for Z] body@45-47 @22-47"},
      {"extern \"C\" { fn f(); } unsafe extern { safe fn g(); } extern {}",
       "extern [] body@11-22 @0-22\nextern [] body@37-53 @23-53\nextern [] body@61-63 @54-63"},
      {"macro_rules! m { () => {} } macro_rules! n (() => ());",
       "macro_rules m [] body@15-27 @0-27\nmacro_rules n [] body@43-53 @28-54"},
      {"thread_local! { static X: u8 = 0; } ::std::println!(\"x\");",
       "macro_call [thread_local] body@14-35 @0-35\nmacro_call [::std::println] body@51-56 @36-57"},
      {"/// doc\nfn r#type() {}", "fn r#type [()] body@20-22 @0-22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    Cursor cursor = Cursor::whole(stream);
    auto items = parse_items(cursor);
    ASSERT_TRUE(items.has_value()) << items.error().message << " at " << items.error().span.start;
    EXPECT_EQ(describe(stream, *items), c.items);
  }
}

// Unstable items are read to their end and kept raw, each saying which
// construct it is and where; the items around them are read as usual.
TEST(RustItems, KeepsUnstableItemsRawWithTheirConstruct) {
  // `items` and `at` are offsets in the input on its own, before it is placed between two other
  // functions.
  struct Case {
    std::string_view input;
    std::string_view items;
    std::string_view message;
    std::uint32_t at;
  };
  // `at` points at the construct, not always at the item's start: 4 for the `macro` in `pub macro
  // n`, 8 for the `const` in `impl<T> const Tr for X {}`, and 6, the name, for a trait alias. A
  // `default` item still gives the name and header of the form behind it, so `default const X` is
  // listed as `X`.
  const Case cases[] = {
      {"macro m($x:expr) { $x }", "verbatim m [($x:expr)] body@17-23 @0-23", "`macro` items are not stable Rust", 0},
      {"pub macro n { () => {} }", "verbatim n [] body@12-24 @0-24", "`macro` items are not stable Rust", 4},
      {"pub auto trait A {}", "verbatim A [] body@17-19 @0-19", "`auto trait` is not stable Rust", 4},
      {"unsafe auto trait A: B {}", "verbatim A [: B] body@23-25 @0-25", "`auto trait` is not stable Rust", 0},
      {"trait A<T> = B<T>;", "verbatim A [<T> = B<T>] @0-18", "trait aliases are not stable Rust", 6},
      {"#[a] default fn f() {}", "verbatim f [()] body@20-22 @0-22", "`default` items are not stable Rust", 5},
      {"default const X: S = S { a: 1 };", "verbatim X [: S = S { a: 1 }] @0-32", "`default` items are not stable Rust",
       0},
      {"default unsafe impl<T> Tr for X<T> {}", "verbatim [<T> Tr for X<T>] body@35-37 @0-37",
       "`default` items are not stable Rust", 0},
      {"impl<T> const Tr for X {}", "verbatim [<T> const Tr for X] body@23-25 @0-25", "`impl const` is not stable Rust",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The neighbours show that the item's end was found correctly: if it stopped early or ran on,
    // `z` would not come out as the third item.
    const std::string text = "fn a() {}\n" + std::string(c.input) + "\nfn z() {}";
    const TokenStream stream = tokens_of(text);
    Cursor cursor = Cursor::whole(stream);
    auto items = parse_items(cursor);
    ASSERT_TRUE(items.has_value()) << items.error().message << " at " << items.error().span.start;
    ASSERT_EQ(items->size(), 3u);
    const Item& raw = (*items)[1];
    // Alone, the item reads the same at its own offsets.
    const TokenStream own = tokens_of(c.input);
    Cursor own_cursor = Cursor::whole(own);
    auto own_items = parse_items(own_cursor);
    ASSERT_TRUE(own_items.has_value());
    EXPECT_EQ(describe(own, *own_items), c.items);
    EXPECT_EQ(raw.kind, ItemKind::verbatim);
    EXPECT_EQ(raw.unstable.kind, SyntaxError::Kind::unsupported);
    EXPECT_EQ(raw.unstable.message, c.message);
    // `fn a() {}` and its newline take 10 bytes, so positions in the joined text lie 10 after
    // those in the table.
    EXPECT_EQ(raw.unstable.span.start, c.at + 10);
    EXPECT_EQ((*items)[2].kind, ItemKind::function);
  }
}

// An impl's or a trait's body holds associated items, an extern block's
// foreign items; any other form there is malformed, at its keyword.
TEST(RustItems, RefusesFormsTheirListMayNotHold) {
  struct Case {
    std::string_view input;
    ItemList list;
    std::string_view message;  // empty: accepted
    std::uint32_t at;
  };
  using enum ItemList;
  // The same text can be right in one list and wrong in another: `const C: u8;` is accepted in a
  // trait and refused in an extern block. The error points at the item's keyword, past attributes
  // and visibility, so `#[a] pub struct S;` behind `fn f() {}` is refused at 19 and not at the `#`
  // at 10.
  const Case cases[] = {
      {"const C: u8 = 1; fn f() {} type T = u8; m!(); default fn g() {}", implementation, "", 0},
      {"const C: u8; fn f(&self); type T: Tr; m! {}", trait, "", 0},
      {"fn f(x: u8, ...); static S: u8; pub type T; m!();", extern_block, "", 0},
      {"fn f() {} #[a] pub struct S;", implementation,
       "expected an associated const, function, type or macro invocation in an impl", 19},
      {"static S: u8 = 0;", implementation,
       "expected an associated const, function, type or macro invocation in an impl", 0},
      {"use a::b;", trait, "expected an associated const, function, type or macro invocation in a trait", 0},
      {"impl X {}", trait, "expected an associated const, function, type or macro invocation in a trait", 0},
      {"const C: u8;", extern_block, "expected a foreign function, static, type or macro invocation in an extern block",
       0},
      {"mod m {}", extern_block, "expected a foreign function, static, type or macro invocation in an extern block", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    Cursor cursor = Cursor::whole(stream);
    // Without the second argument `parse_items` falls back to its default list, which accepts
    // forms such as `use` and `mod` that these lists refuse.
    auto items = parse_items(cursor, c.list);
    if (c.message.empty()) {
      EXPECT_TRUE(items.has_value()) << items.error().message << " at " << items.error().span.start;
      // An accepted row has no error to compare, so its `at` is not used.
      continue;
    }
    ASSERT_FALSE(items.has_value());
    EXPECT_EQ(items.error().kind, SyntaxError::Kind::syntax);
    EXPECT_EQ(items.error().message, c.message);
    EXPECT_EQ(items.error().span.start, c.at);
  }
}

TEST(RustItems, RefusesMalformedItems) {
  struct Case {
    std::string_view input;
    SyntaxError::Kind kind;
    std::string_view message;
    std::uint32_t at;
  };
  using enum SyntaxError::Kind;
  // One malformed item refuses the whole list: in `fn f() {} x` the function before the fault is
  // not returned. Input that ends too soon is reported at its length, so `struct S` fails at 8 and
  // `m!(x)` at 5. Qualifiers need an item keyword behind them, which is why a final `const async`
  // fails at 33, the end of the text.
  const Case cases[] = {
      {"trait A: B;", syntax, "expected `{` to begin the trait's body", 10},
      {"macro m();", syntax, "expected the body of the `macro` item", 9},
      {"default default fn f() {}", syntax, "expected an item", 8},
      {"fn f() {} x", syntax, "expected an item", 10},
      {"fn () {}", syntax, "expected the name of the function", 3},
      {"fn self() {}", syntax, "expected the name of the function", 3},
      {"struct S", syntax, "expected `;` or `{` to end the struct", 8},
      {"use a::b", syntax, "expected `;` to end the use declaration", 8},
      {"#[a] pub", syntax, "expected an item after its attributes", 8},
      {"m!(x)", syntax, "expected `;` after the macro invocation", 5},
      {"macro_rules! m;", syntax, "expected the macro's rules in a delimited group", 14},
      {"const fn", syntax, "expected the name of the function", 8},
      {"async trait T {}", syntax, "expected an item", 6},
      {"const async fn f() {} const async", syntax, "expected an item", 33},
      {"#(x) fn f() {}", syntax, "expected `[` after `#`", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const TokenStream stream = tokens_of(c.input);
    Cursor cursor = Cursor::whole(stream);
    auto items = parse_items(cursor);
    // The description is built only if the input was accepted by mistake, and then shows what it
    // was read as.
    ASSERT_FALSE(items.has_value()) << describe(stream, *items);
    EXPECT_EQ(items.error().kind, c.kind);
    EXPECT_EQ(items.error().message, c.message);
    EXPECT_EQ(items.error().span.start, c.at);
  }
}

// Every crate source installed in the Debian registry reads as item lists,
// down through every module, trait, impl and extern block body, each list
// read as the kind of body it is, headers read with the whole grammar, and
// no item kept raw.
TEST(RustItems, InstalledCrateSourcesParse) {
  const auto sources = test::installed_crate_sources();
  // The sources come from the machine the test runs on. Where none are installed, the test reports
  // itself as skipped, since an empty loop would count as a pass.
  if (sources.empty()) GTEST_SKIP() << "no crate sources installed";
  for (const auto& path : sources) {
    const std::string text = quorl::test::read_file(path);
    // `body` is a view into `text`, so `text` has to outlive the stream and the cursors. Offsets
    // in the failure messages count from the start of `body`, not from the start of the file.
    const std::string_view body = std::string_view(text).substr(content_offset(text));
    auto stream = tokenize(body);
    ASSERT_TRUE(stream) << path;
    // A list still to be read: where it stands, and which forms it may hold.
    struct List {
      Cursor cursor;
      ItemList kind;
    };
    // Null for a file that has to read whole. For a listed exception, `stopped` records that
    // reading did fail somewhere.
    const test::CorpusException* exception = test::corpus_exception(path);
    bool stopped = false;
    // Pending lists are kept in a vector and not on the call stack, so deeply nested modules cost
    // no recursion. The file itself is the first entry, read as a module body.
    std::vector<List> lists{{Cursor::whole(*stream), ItemList::module}};
    while (!lists.empty() && !stopped) {
      // A copy, not a reference: the entry is popped at once, and the pushes below may move the
      // vector's storage while `cursor` is still in use.
      List list = lists.back();
      lists.pop_back();
      Cursor& cursor = list.cursor;
      // An impl's inner attributes were already taken when its header was read, and its member
      // range starts behind them. In the other bodies they come first and have to be consumed
      // before `parse_items`.
      if (list.kind != ItemList::implementation) {
        auto inner = parse_attributes(cursor, true);
        ASSERT_TRUE(inner) << path << ": " << inner.error().message << " at " << inner.error().span.start;
      }
      auto items = parse_items(cursor, list.kind);
      // Only a listed exception may fail here. One failure is enough, so the rest of that file is
      // left unread.
      if (!items && exception != nullptr) {
        stopped = true;
        break;
      }
      ASSERT_TRUE(items) << path << ": " << items.error().message << " at " << items.error().span.start;
      for (const Item& item : *items) {
        // A raw item counts as the expected failure too: an unstable construct does not make
        // `parse_items` fail, so it would otherwise go unnoticed.
        if (item.kind == ItemKind::verbatim && exception != nullptr) {
          stopped = true;
          // Leaves only the loop over items; `stopped` is what then ends the loop over lists.
          break;
        }
        ASSERT_NE(item.kind, ItemKind::verbatim) << path << ": " << item.unstable.message << " at " << item.span.start;
        if (item.kind == ItemKind::implementation) {
          const ImplHeader& header = item.impl_header;
          // The header supplies both ends: the range of members, and the byte of the closing brace
          // where they stop. `Cursor::inside` on the body would start at the inner attributes
          // again.
          lists.push_back({Cursor(*stream, header.members, header.members_stop), ItemList::implementation});
        } else if (item.body != kNoTree && item.kind == ItemKind::module) {
          // `mod m;` has no body and adds nothing to the work list. Bodies of functions, structs
          // and macros are not item lists, so they are not pushed either.
          lists.push_back({Cursor::inside(*stream, item.body), ItemList::module});
        } else if (item.body != kNoTree && item.kind == ItemKind::trait) {
          lists.push_back({Cursor::inside(*stream, item.body), ItemList::trait});
        } else if (item.kind == ItemKind::extern_block) {
          // The body is used without a test for `kNoTree`, so this relies on an extern block being
          // read only with its braces.
          lists.push_back({Cursor::inside(*stream, item.body), ItemList::extern_block});
        }
      }
    }
    if (exception != nullptr) {
      // Keeps the list of exceptions honest: a listed file that now reads to the end fails the
      // test until its entry is removed.
      EXPECT_TRUE(stopped) << path << " reads whole now; drop it from the exceptions";
    }
  }
}

}  // namespace items_test
}  // namespace
}  // namespace quorl::semantic::rust
