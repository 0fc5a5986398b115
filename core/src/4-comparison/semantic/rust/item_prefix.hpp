// What may stand before an item's keyword, and the plain paths they name:
// outer and inner attributes, visibility, and simple paths.
//
// Every node keeps the stream indices of the trees it was read from
// (`trees`) and its byte span, so it prints back as exactly those tokens at
// their spans. An attribute's input after its path (a delimited group, or
// "=" and an expression) is kept as token trees, never parsed further.
//
// None of these productions nests: each reads a bounded run of sibling
// trees, entering at most one group per step, so none needs a depth count.
#pragma once

#include <cstdint>
#include <vector>

#include "semantic/rust/cursor.hpp"
#include "semantic/rust/syntax_error.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

// `a::b`, `::std::fmt`, `crate::x`, `self`, `super::super::y`.
struct SimplePath {
  TreeRange trees;
  Span span;
  bool global = false;                 // written with a leading "::"
  std::vector<std::uint32_t> segments;  // stream indices of the identifiers
};

// `#[path input]` or `#![path input]`; `#[unsafe(path input)]` keeps the
// `unsafe` wrapper as `is_unsafe`.
struct Attribute {
  enum class Input : std::uint8_t { none, group, assignment };
  TreeRange trees;  // "#", any "!", and the bracket group
  Span span;
  bool inner = false;
  bool is_unsafe = false;
  SimplePath path;
  Input input_kind = Input::none;
  TreeRange input;  // the group, or the trees after "="
};

struct Visibility {
  enum class Kind : std::uint8_t { inherited, pub, pub_crate, pub_self, pub_super, pub_in };
  Kind kind = Kind::inherited;
  TreeRange trees;  // empty for `inherited`
  Span span;
  SimplePath path;  // `pub(in path)` only
};

// A simple path at the cursor; the cursor moves past it.
SyntaxResult<SimplePath> parse_simple_path(Cursor& cursor);

// Every attribute at the cursor of one kind (outer: `#[..]`, inner:
// `#![..]`); the cursor stops at the first tree that starts none.
SyntaxResult<std::vector<Attribute>> parse_attributes(Cursor& cursor, bool inner);

// A visibility at the cursor, `inherited` when there is none. `pub (..)`
// whose group is not `crate`, `self`, `super` or `in path` leaves the group
// alone (in a tuple struct it is the field's type).
SyntaxResult<Visibility> parse_visibility(Cursor& cursor);

}  // namespace quorl::semantic::rust
