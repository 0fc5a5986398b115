// Items of one item list (a file, a module's body, an impl's or a trait's
// body, an extern block): each with its attributes, visibility, form, name
// and the token trees it spans.
//
// An item's header (everything between its keyword and its body) and its
// body are kept as token trees; a body that holds items (module, trait,
// impl, extern block) is parsed by handing its `body` group's contents to
// `parse_items` again, so this reader never recurses: the caller walks
// nested lists with its own depth count.
//
// An impl's header is also split into its parts (`impl_header.hpp`).
//
// An item ends at its first ";" or, for the forms that take one, at its
// body's brace group, counted outside any "<" ">" pair of the header (so a
// const generic argument `{ N }` is not taken for a body). Its header is
// then read with the grammar of types, generics and where clauses
// (`item_header.hpp`). Well-formed items that are not stable Rust are read
// to their end and kept raw as `verbatim` items, so a caller can say which
// construct it met where; anything else that is no item is a `syntax`
// error at the tree at fault, and so is an item of a form its list may not
// hold.
#pragma once

#include <cstdint>
#include <vector>

#include "semantic/rust/cursor.hpp"
#include "semantic/rust/impl_header.hpp"
#include "semantic/rust/item_prefix.hpp"
#include "semantic/rust/syntax_error.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

enum class ItemKind : std::uint8_t {
  use,
  extern_crate,
  module,
  function,
  structure,
  enumeration,
  union_type,
  type_alias,
  trait,
  implementation,
  constant,
  static_item,
  extern_block,
  macro_rules,
  macro_call,
  // A well-formed item that is not stable Rust (`macro` items, `auto
  // trait`, `default` items, `impl const`, trait aliases), kept as its
  // trees; `unstable` says which construct, at which span.
  verbatim,
};

// Which body a list of items is: a module's (or the file) holds every form;
// an impl's and a trait's hold consts, functions, types and macro
// invocations; an extern block's functions, statics, types and macro
// invocations. Raw items may stand in any.
enum class ItemList : std::uint8_t { module, implementation, trait, extern_block };

struct Item {
  std::vector<Attribute> attributes;
  Visibility visibility;
  ItemKind kind = ItemKind::use;
  std::uint32_t name = kNoTree;  // the identifier (or `_` of `const _`)
  std::uint32_t rename = kNoTree;  // an extern crate's `as` name (or `_`)
  TreeRange trees;                // attributes through the closing ";" or body
  Span span;
  TreeRange header;               // after the keyword (or name) up to the body or ";"
  std::uint32_t body = kNoTree;   // the brace group, or a macro's group
  TreeRange generics;             // "<" through ">" (fn, struct, enum, union, type, trait, impl)
  TreeRange where_clause;         // `where` and its predicates, of the same forms
  ImplHeader impl_header;          // an impl's header split into its parts
  SyntaxError unstable;            // why a `verbatim` item is kept raw (`unsupported`)
};

// Every item from the cursor to the end of its range. Inner attributes are
// read by the caller first (`parse_attributes(cursor, true)`).
SyntaxResult<std::vector<Item>> parse_items(Cursor& cursor, ItemList list = ItemList::module);

}  // namespace quorl::semantic::rust
