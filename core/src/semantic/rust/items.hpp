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
// const generic argument `{ N }` is not taken for a body). Well-formed
// items that are not stable Rust (`macro` items, `auto trait`, `default`
// items, trait aliases) are refused as `unsupported`; anything else that is no item is a
// `syntax` error at the tree at fault.
#pragma once

#include <cstdint>
#include <optional>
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
};

struct Item {
  std::vector<Attribute> attributes;
  Visibility visibility;
  ItemKind kind = ItemKind::use;
  std::uint32_t name = kNoTree;  // the identifier (or `_` of `const _`)
  TreeRange trees;                // attributes through the closing ";" or body
  Span span;
  TreeRange header;               // after the keyword (or name) up to the body or ";"
  std::uint32_t body = kNoTree;   // the brace group, or a macro's group
  ImplHeader impl_header;          // an impl's header split into its parts
};

// Every item from the cursor to the end of its range. Inner attributes are
// read by the caller first (`parse_attributes(cursor, true)`).
SyntaxResult<std::vector<Item>> parse_items(Cursor& cursor);

// As `parse_items`, keeping what was read before a failure: appends every
// item up to the first that fails to `items` and returns that failure, the
// cursor left where it was found.
std::optional<SyntaxError> parse_items_into(Cursor& cursor, std::vector<Item>& items);

}  // namespace quorl::semantic::rust
