// An item's header read with the grammar of types, generics and where
// clauses, once the item parser has found where the header ends:
//
//   fn       <generics>? (parameters) (-> Type)? where?
//   struct   <generics>? (tuple fields)? where?
//   enum, union  <generics>? where?
//   type     <generics>? (: bounds)? where? (= Type)? where?
//   trait    <generics>? (: bounds)? where?
//   const, static  : Type (= expression)?
//   extern crate   (as name)?
//   impl     each part of its split header
//
// Expressions (initialisers, array lengths, const arguments in braces) and
// patterns stay token trees. The item's `generics` and `where_clause` are
// set where the form has them. A header the grammar does not read whole is
// a `syntax` error at the first tree left over.
#pragma once

#include "semantic/rust/items.hpp"
#include "semantic/rust/syntax_error.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

SyntaxResult<void> parse_item_header(const TokenStream& stream, Item& item);

}  // namespace quorl::semantic::rust
