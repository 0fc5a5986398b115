// The nested grammar of item headers: types, paths with generic
// arguments, trait bounds, generic parameters, where clauses and
// parameter lists.
//
// Each reader checks the trees at the cursor and moves the cursor past
// what it read; a malformed tree is a `syntax` error at that tree. Nothing
// is built: the caller keeps the trees a production spans (a `TreeRange`)
// and prints or hashes them as they are.
//
// These productions nest in each other (a type holds types, a path
// generic arguments, a bound a path). They run on one explicit stack of
// frames, never on the call stack, and each production keeps its own depth:
// a production nested in more than `kMaximumNesting` (256) of its own kind
// is a `nesting_limit` error, so 256 `&` before a type pass and 257 fail,
// as do `Vec<..>`, `*const` and parentheses nested one deeper.
//
// What a type, bound or argument may be is stable Rust 2021:
//  * types: paths (generic arguments with or without `::`, `Fn(A) -> B`
//    sugar, `Self`, `crate::`..), `<T as Tr>::X`, references, raw
//    pointers, slices and arrays (the length kept as trees), tuples and
//    parentheses, `fn` pointers with `for<..>`, `unsafe` and `extern`,
//    `impl` and `dyn` bounds, bare trait objects `A + B` where `+` may
//    follow, `!`, `_`, and macro invocations;
//  * generic arguments: lifetimes, types, const blocks, literals (a `-`
//    before one), associated type bindings `A = T`, `A<'a> = T` and
//    bounds `A: B`;
//  * bounds: lifetimes, `?Tr`, `for<..> Tr`, `(Tr)`, `use<..>`;
//  * generic parameters: attributes, lifetimes with bounds, types with
//    bounds and defaults, `const N: T = default`;
//  * where predicates: `'a: 'b + 'c`, `for<..> T: bounds`.
#pragma once

#include <cstdint>

#include "semantic/rust/cursor.hpp"
#include "semantic/rust/syntax_error.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

enum class Production : std::uint8_t {
  type,            // a type; `+` bounds may follow a path
  type_no_bounds,  // a type where `+` ends it (after `&`, `->`, ..)
  path,            // a type path, such as a trait's
  bounds,          // one or more bounds joined by `+`
  generic_params,  // "<" .. ">"
  where_clause,    // `where` and its predicates, up to the end of the range
  where_before_eq, // the same, stopping at a "=" (a type alias's old form)
  parameters,      // the contents of a function's parameter group
  tuple_fields,    // the contents of a tuple struct's field group
};

// Reads one production at the cursor.
SyntaxResult<void> parse_production(Cursor& cursor, Production production);

// Whether the tree at the cursor begins a path (`::` or a name that is no
// reserved word).
bool at_path_start(const Cursor& cursor);

}  // namespace quorl::semantic::rust
