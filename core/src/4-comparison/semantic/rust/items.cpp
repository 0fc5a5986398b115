/*
 * Turns a run of sibling token trees into items, one `parse_item` call at a time until the
 * cursor's range ends, and refuses an item whose form the list may not hold. Each call reads
 * attributes and visibility, then picks a branch by the next words. The order of the branches
 * matters, since `auto`, `default` and `union` can also be plain names and `extern`, `unsafe` and
 * `const` begin several forms. The branches meet in the local `finish` step, which records body,
 * trees and span and has the header read, so the cursor must stand just past the item by then.
 */
#include "semantic/rust/items.hpp"

#include <string_view>
#include <utility>

#include "base/text_format.hpp"
#include "semantic/rust/item_header.hpp"

namespace quorl::semantic::rust {
namespace {

// The span comes from where the cursor stands at the call, so callers build this error before
// stepping over the word it is about.
SyntaxError unsupported(const Cursor& cursor, std::string message) {
  return {SyntaxError::Kind::unsupported, std::move(message), cursor.here()};
}

// A raw identifier's text keeps its `r#`, so it is compared with that prefix on. The path words
// are tested here in addition to the reserved ones; branches that do admit one, such as `extern
// crate self`, test for it themselves.
bool is_name(const Cursor& cursor, std::uint32_t ahead = 0) {
  const Token* token = cursor.peek(ahead);
  return token != nullptr && token->kind == TokenKind::identifier &&
         !is_reserved_word(cursor.stream().text(*token)) && cursor.stream().text(*token) != "self" &&
         cursor.stream().text(*token) != "Self" && cursor.stream().text(*token) != "super" &&
         cursor.stream().text(*token) != "crate";
}

// Reads the item's name at the cursor.
SyntaxResult<std::uint32_t> take_name(Cursor& cursor, std::string_view what) {
  if (!is_name(cursor)) return std::unexpected(cursor.error(format("expected the name of the {}", what)));
  const std::uint32_t index = cursor.position();
  cursor.advance();
  return index;
}

// Walks the header to its end: a ";" (stepped over), or when `with_body`,
// a brace group outside any "<" ">" pair (stepped over and returned).
// Returns kNoTree when the item ended at ";".
SyntaxResult<std::uint32_t> take_rest(Cursor& cursor, Item& item, bool with_body, std::string_view what) {
  const std::uint32_t header_start = cursor.position();
  std::uint32_t angles = 0;
  bool after_arrow_mark = false;  // the previous tree is a joint "-" or "="
  while (const Token* token = cursor.peek()) {
    // Advancing steps over a whole tree, so the semicolon of `[u8; 4]` is not seen here. One
    // outside any group ends the item whatever the angle count is.
    if (token->kind == TokenKind::punct && token->mark == ';') {
      item.header = {header_start, cursor.position()};
      cursor.advance();
      return kNoTree;
    }
    // In `impl A<{ N }> for B { }` the first brace group is met at a count of 1 and passes as
    // header; the second is met at 0 and becomes the body.
    if (with_body && angles == 0 && token->kind == TokenKind::group && token->delimiter == Delimiter::brace) {
      item.header = {header_start, cursor.position()};
      const std::uint32_t body = cursor.position();
      cursor.advance();
      return body;
    }
    if (token->kind == TokenKind::punct && token->mark == '<') ++angles;
    // The ">" of a joint "->" or "=>" closes nothing. In `struct S<F: Fn() -> u8> { }` the count
    // goes to 1, stays there at the arrow, and returns to 0 at the last ">", so the braces are the
    // body. The test for a count above 0 keeps the unsigned value from wrapping.
    if (token->kind == TokenKind::punct && token->mark == '>' && angles > 0 && !after_arrow_mark) --angles;
    after_arrow_mark = token->kind == TokenKind::punct && (token->mark == '-' || token->mark == '=') &&
                       token->spacing == Spacing::joint;
    cursor.advance();
  }
  return std::unexpected(cursor.error(
      format(with_body ? "expected `;` or `{` to end the {}" : "expected `;` to end the {}", what)));
}

// `extern "abi"`: the ABI string is optional.
void skip_abi(Cursor& cursor) {
  // Anything but a plain or raw string leaves the cursor where it is, and the caller's tests for
  // `fn` or a brace group then decide.
  const Token* token = cursor.peek();
  if (token != nullptr && token->kind == TokenKind::literal &&
      (token->literal == LiteralKind::string || token->literal == LiteralKind::raw_string))
    cursor.advance();
}

// `nested`: the words before were an unstable marker (`default`, `auto`),
// which may not repeat.
SyntaxResult<Item> parse_item(Cursor& cursor, bool nested) {
  const TokenStream& stream = cursor.stream();
  Item item;
  // Taken before the attributes, so that the item's trees and span include them.
  const std::uint32_t first = cursor.position();
  auto attributes = parse_attributes(cursor, false);
  if (!attributes) return std::unexpected(std::move(attributes.error()));
  item.attributes = std::move(*attributes);
  auto visibility = parse_visibility(cursor);
  if (!visibility) return std::unexpected(std::move(visibility.error()));
  item.visibility = std::move(*visibility);
  if (cursor.at_end()) return std::unexpected(cursor.error("expected an item after its attributes"));

  // Closes an item: the cursor must already be past its last tree, since `trees` ends there, and
  // `item.kind` must be set, since the header step depends on it. A failed body is passed on
  // unchanged.
  auto finish = [&](SyntaxResult<std::uint32_t> body) -> SyntaxResult<Item> {
    if (!body) return std::unexpected(std::move(body.error()));
    item.body = *body;
    item.trees = {first, cursor.position()};
    // Hops from sibling to sibling to the last tree, because the token just before the cursor may
    // lie inside a group. For `mod a { b }` the hops are 0, 1, 2, and the span ends at the closing
    // brace of group 2, not at `b`, token 3.
    std::uint32_t last = first;
    while (stream[last].end < cursor.position()) last = stream[last].end;
    item.span = {stream[first].span.start, stream[last].span.end};
    // A trait without a body is an alias or malformed: its branch decides.
    if (item.kind != ItemKind::trait || item.body != kNoTree)
      if (auto header = parse_item_header(stream, item); !header) return std::unexpected(std::move(header.error()));
    // `item` is captured by reference, so without the move it would be copied. It is spent
    // afterwards; later code has to use the returned item.
    return std::move(item);
  };
  // The common shape of keyword, name, header and end. The keyword must be stepped over already;
  // the header starts after the name.
  auto named = [&](ItemKind kind, std::string_view what, bool with_body) -> SyntaxResult<Item> {
    item.kind = kind;
    auto name = take_name(cursor, what);
    if (!name) return std::unexpected(std::move(name.error()));
    item.name = *name;
    return finish(take_rest(cursor, item, with_body, what));
  };

  // Forms that are not stable Rust are kept raw: read to their end, as
  // the stable item a marker word wraps where there is one.
  auto keep_raw = [&](SyntaxError why) -> SyntaxResult<Item> {
    // Callers set `name`, `header` and `body` and step past the item first. A body of kNoTree is
    // fine here and stands for an item that ended at ";".
    item.kind = ItemKind::verbatim;
    item.unstable = std::move(why);
    item.generics = item.where_clause = {};
    return finish(item.body);
  };
  // How many words to step over to reach the stable item: 1 for `auto trait`, 2 for `unsafe auto
  // trait`. 0 means there is no marker.
  std::uint32_t marker = 0;
  std::string_view marked;
  if (cursor.is_word("auto") && cursor.is_word("trait", 1)) {
    marker = 1;
    marked = "`auto trait` is not stable Rust";
  } else if (cursor.is_word("unsafe") && cursor.is_word("auto", 1) && cursor.is_word("trait", 2)) {
    marker = 2;
    marked = "`auto trait` is not stable Rust";
  } else if (cursor.is_word("default") && cursor.peek(1) != nullptr && cursor.peek(1)->kind == TokenKind::identifier) {
    // An identifier has to follow, so `default! { }` and `default::m!();` pass by this branch and
    // are read as macro invocations.
    marker = 1;
    marked = "`default` items are not stable Rust";
  }
  // The inner call runs with `nested` set and skips this block, so the recursion is one level
  // deep. For `default default fn f() {}` the second `default` finds no branch and gives "expected
  // an item".
  if (marker != 0 && !nested) {
    SyntaxError why = unsupported(cursor, std::string(marked));
    // The inner item is read with a copy, so a failure leaves the caller's cursor at the marker
    // word.
    Cursor rest = cursor;
    rest.advance(marker);
    auto inner = parse_item(rest, true);
    if (!inner) return std::unexpected(std::move(inner.error()));
    cursor = rest;
    // These are indices into the same stream and can be taken over as they are. Trees and span are
    // computed afresh from `first`, so they cover the marker and the attributes before it.
    item.name = inner->name;
    item.header = inner->header;
    item.body = inner->body;
    return keep_raw(std::move(why));
  }
  if (cursor.is_word("macro") && is_name(cursor, 1)) {
    SyntaxError why = unsupported(cursor, "`macro` items are not stable Rust");
    cursor.advance();
    item.name = cursor.position();
    cursor.advance();
    const std::uint32_t header = cursor.position();
    // The parameter group is optional: `macro m($x) { }` has it as its header, `macro m { }` gets
    // an empty header.
    if (cursor.is_group(Delimiter::parenthesis)) cursor.advance();
    item.header = {header, cursor.position()};
    if (!cursor.is_group(Delimiter::brace)) return std::unexpected(cursor.error("expected the body of the `macro` item"));
    item.body = cursor.position();
    cursor.advance();
    return keep_raw(std::move(why));
  }

  if (cursor.is_word("macro_rules") && cursor.is_mark('!', 1)) {
    item.kind = ItemKind::macro_rules;
    cursor.advance(2);
    auto name = take_name(cursor, "macro");
    if (!name) return std::unexpected(std::move(name.error()));
    item.name = *name;
    if (cursor.peek() == nullptr || cursor.peek()->kind != TokenKind::group)
      return std::unexpected(cursor.error("expected the macro's rules in a delimited group"));
    item.header = {cursor.position(), cursor.position()};
    item.body = cursor.position();
    const bool braced = cursor.is_group(Delimiter::brace);
    cursor.advance();
    // Braces end the item by themselves. Rules in parentheses or brackets need a ";", which is
    // stepped over so that it counts among the item's trees.
    if (!braced) {
      if (!cursor.is_mark(';')) return std::unexpected(cursor.error("expected `;` after the macro's rules"));
      cursor.advance();
    }
    return finish(item.body);
  }
  // Read without a body, so the braces of `use a::{b, c};` stay in the header. The item's name
  // stays kNoTree.
  if (cursor.is_word("use")) {
    cursor.advance();
    item.kind = ItemKind::use;
    return finish(take_rest(cursor, item, false, "use declaration"));
  }
  // Has to come before the qualifiers below, which would take `extern` for the start of a function
  // or block.
  if (cursor.is_word("extern") && cursor.is_word("crate", 1)) {
    cursor.advance(2);
    item.kind = ItemKind::extern_crate;
    const Token* token = cursor.peek();
    if (token == nullptr || !(is_name(cursor) || cursor.is_word("self")))
      return std::unexpected(cursor.error("expected the name of the crate"));
    item.name = cursor.position();
    cursor.advance();
    return finish(take_rest(cursor, item, false, "extern crate"));
  }
  if (cursor.is_word("mod") || (cursor.is_word("unsafe") && cursor.is_word("mod", 1))) {
    // `unsafe` is matched together with the word after it, because it may also begin a function,
    // trait, impl or extern block. `mod a;` ends with no body.
    cursor.advance(cursor.is_word("unsafe") ? 2 : 1);
    return named(ItemKind::module, "module", true);
  }
  if (cursor.is_word("struct")) {
    // `struct P(u8);` ends at its semicolon with the tuple fields in the header; `struct P { x: u8
    // }` gets its braces as body.
    cursor.advance();
    return named(ItemKind::structure, "struct", true);
  }
  if (cursor.is_word("enum")) {
    cursor.advance();
    return named(ItemKind::enumeration, "enum", true);
  }
  // `union` is an ordinary name unless another name follows, so `union! { }` goes on to the macro
  // invocation branch.
  if (cursor.is_word("union") && is_name(cursor, 1)) {
    cursor.advance();
    return named(ItemKind::union_type, "union", true);
  }
  if (cursor.is_word("type")) {
    cursor.advance();
    return named(ItemKind::type_alias, "type alias", false);
  }
  if (cursor.is_word("static")) {
    cursor.advance();
    // `mut` is stepped over without a record of its own; it remains among the item's trees.
    if (cursor.is_word("mut")) cursor.advance();
    return named(ItemKind::static_item, "static", false);
  }
  // `const fn` and `const async fn` go on to the qualifiers. The name is stored without
  // `take_name`, so that `_` can stand there.
  if (cursor.is_word("const") && !cursor.is_word("async", 1) && (is_name(cursor, 1) || cursor.is_word("_", 1))) {
    cursor.advance();
    item.kind = ItemKind::constant;
    item.name = cursor.position();
    cursor.advance();
    return finish(take_rest(cursor, item, false, "constant"));
  }

  // Qualifiers before `fn`, `trait`, `impl` and extern blocks.
  const std::uint32_t qualifiers = cursor.position();
  // The words are taken in this one order. In `unsafe const fn f() {}` the reading stops at
  // `const`, which no later branch accepts, and the item is refused.
  if (cursor.is_word("const")) cursor.advance();
  if (cursor.is_word("async")) cursor.advance();
  if (cursor.is_word("unsafe") || cursor.is_word("safe")) cursor.advance();
  bool external = false;
  if (cursor.is_word("extern")) {
    external = true;
    cursor.advance();
    skip_abi(cursor);
  }
  if (cursor.is_word("fn")) {
    cursor.advance();
    return named(ItemKind::function, "function", true);
  }
  // `trait` and `impl` may follow nothing or a single `unsafe`. With `const trait` both flags are
  // false, so that form is refused.
  const bool only_unsafe = cursor.position() == qualifiers + 1 && cursor.stream().text(stream[qualifiers]) == "unsafe";
  const bool bare = cursor.position() == qualifiers;
  if (external && cursor.is_group(Delimiter::brace) &&
      (cursor.stream().text(stream[qualifiers]) == "extern" || cursor.stream().text(stream[qualifiers]) == "unsafe")) {
    item.kind = ItemKind::extern_block;
    item.header = {cursor.position(), cursor.position()};
    return finish(take_rest(cursor, item, true, "extern block"));
  }
  if ((bare || only_unsafe) && cursor.is_word("trait")) {
    cursor.advance();
    // Kept because `named` moves on past the ";" and empties `item`; the alias check has to start
    // again from the name.
    const Cursor at_name = cursor;
    auto trait = named(ItemKind::trait, "trait", true);
    // A trait with no body is a trait alias (`trait A = B;`), not stable Rust.
    if (trait && trait->body == kNoTree) {
      Cursor alias = at_name;
      // Steps past the name, then looks for whichever comes first. `trait A = B;` meets "=" and is
      // kept raw; `trait A;` meets ";" and the error is placed there.
      alias.advance();
      while (!alias.at_end() && !alias.is_mark('=') && !alias.is_mark(';')) alias.advance();
      if (alias.is_mark('=')) {
        trait->kind = ItemKind::verbatim;
        trait->unstable = unsupported(at_name, "trait aliases are not stable Rust");
        return trait;
      }
      return std::unexpected(alias.error("expected `{` to begin the trait's body"));
    }
    return trait;
  }
  if ((bare || only_unsafe) && cursor.is_word("impl")) {
    cursor.advance();
    item.kind = ItemKind::implementation;
    auto body = take_rest(cursor, item, true, "impl");
    if (!body) return std::unexpected(std::move(body.error()));
    if (*body == kNoTree) {
      // `take_rest` has stepped over the semicolon, so it is the tree just before the cursor. A
      // cursor over that one tree puts the error on it.
      const std::uint32_t semicolon = cursor.position() - 1;
      return std::unexpected(Cursor(stream, {semicolon, semicolon + 1}, stream[semicolon].span.end)
                                 .error("expected `{` to begin the impl's body"));
    }
    auto header = split_impl_header(stream, first, qualifiers, item.visibility.trees, *body);
    // An impl that is well formed but unstable comes back as `unsupported` and is kept raw; any
    // other failure ends the parse. `take_rest` has already filled the header, so only the body
    // needs setting.
    if (!header && header.error().kind == SyntaxError::Kind::unsupported) {
      item.body = *body;
      return keep_raw(std::move(header.error()));
    }
    if (!header) return std::unexpected(std::move(header.error()));
    item.impl_header = std::move(*header);
    return finish(body);
  }
  if (bare && !cursor.at_end()) {
    // A macro invocation: `path! (..);`, `path! [..];` or `path! {..}`.
    Cursor probe = cursor;
    auto path = parse_simple_path(probe);
    if (path && probe.is_mark('!') && probe.peek(1) != nullptr && probe.peek(1)->kind == TokenKind::group) {
      item.kind = ItemKind::macro_call;
      // The header is the path without its "!". For `a::b! {}` the trees are a, two colons, b, the
      // mark and the group, so the header is the first four and the body the sixth.
      item.header = {cursor.position(), probe.position()};
      probe.advance();
      item.body = probe.position();
      const bool braced = probe.is_group(Delimiter::brace);
      probe.advance();
      // Moved before the check for ";", so that a missing one is reported after the group and not
      // at the path.
      cursor = probe;
      if (!braced) {
        if (!cursor.is_mark(';')) return std::unexpected(cursor.error("expected `;` after the macro invocation"));
        cursor.advance();
      }
      return finish(item.body);
    }
  }
  return std::unexpected(cursor.error("expected an item"));
}

// What each list other than a module's may hold besides raw items.
bool belongs_in(ItemKind kind, ItemList list) {
  using enum ItemKind;
  if (kind == verbatim || kind == macro_call || kind == function || kind == type_alias) return true;
  switch (list) {
    case ItemList::module: return true;
    case ItemList::implementation:
    case ItemList::trait: return kind == constant;
    case ItemList::extern_block: return kind == static_item;
  }
  return false;
}

// Indexed by the number of the `ItemList` value, so the order must follow that enum. The first
// entry is empty because `belongs_in` accepts every kind in a module.
constexpr std::string_view kListMembers[] = {
    "",
    "expected an associated const, function, type or macro invocation in an impl",
    "expected an associated const, function, type or macro invocation in a trait",
    "expected a foreign function, static, type or macro invocation in an extern block",
};

}  // namespace

SyntaxResult<std::vector<Item>> parse_items(Cursor& cursor, ItemList list) {
  std::vector<Item> items;
  while (!cursor.at_end()) {
    auto item = parse_item(cursor, false);
    // The first failure ends the whole list, and the items read before it are dropped.
    if (!item) return std::unexpected(std::move(item.error()));
    if (!belongs_in(item->kind, list)) {
      // At the item's form, after its attributes and visibility.
      const Cursor at(cursor.stream(), {item->visibility.trees.end, item->trees.end}, item->span.end);
      return std::unexpected(at.error(std::string(kListMembers[static_cast<std::size_t>(list)])));
    }
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace quorl::semantic::rust
