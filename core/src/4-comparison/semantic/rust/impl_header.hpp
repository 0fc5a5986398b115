// The parts of an impl item's header, each as token trees of the stream:
//
//   #[attr]* unsafe? impl <generics>? !? (TraitPath for)? SelfType
//     (where predicates)? { #![inner]* members }
//
// The parts lie in that order, without gaps, between the item's first tree
// and its body group (`header_trees`), so a caller takes the header's
// tokens as `header_trees` followed by the trees of `inner_attributes`,
// and the qualifier's tokens as the negation mark, `trait_path` and
// `self_type`. An absent part is an empty range (kNoTree for one token).
//
// Where the trait path ends and the self type begins is the `for` keyword
// outside every "<" ">" pair that opens no higher-ranked list: `for<'a>`
// and `for<>` are part of a type, while `for <T as Tr>::X` is the keyword
// before a qualified self type. A "<" right after `impl` opens the generic
// parameters only when what follows can begin them (`>`, `#`, `const`, a
// lifetime, or a name followed by `>`, `,`, `:` or `=`), else it begins a
// qualified self type. A ">" that ends `->` closes no pair.
//
// `impl const` is not stable Rust (`unsupported`: the item parser keeps such
// an impl raw, as it does a `default impl`); an impl with a visibility,
// without a self type, or negative without a trait is malformed (`syntax`),
// each at the tree at fault. Each part is then read with the grammar of
// types, paths and where clauses (`item_header.hpp`).
#pragma once

#include <cstdint>
#include <vector>

#include "semantic/rust/item_prefix.hpp"
#include "semantic/rust/syntax_error.hpp"
#include "semantic/rust/token.hpp"

namespace quorl::semantic::rust {

struct ImplHeader {
  TreeRange header_trees;                 // outer attributes through the where clause
  std::uint32_t unsafe_keyword = kNoTree;
  std::uint32_t impl_keyword = kNoTree;
  TreeRange generics;                     // "<" through ">"
  std::uint32_t negation = kNoTree;       // the "!" of a negative impl
  TreeRange trait_path;                   // empty for an inherent impl
  std::uint32_t for_keyword = kNoTree;
  TreeRange self_type;                    // never empty
  TreeRange where_clause;                 // `where` and its predicates
  std::vector<Attribute> inner_attributes;  // at the start of the body
  TreeRange members;                      // the body after its inner attributes
  std::uint32_t members_stop = 0;         // byte offset of the closing brace

  bool inherent() const { return trait_path.empty(); }
};

// Splits the header of the impl whose trees run from `first` (its first
// outer attribute, or its first keyword) to `body` (its brace group).
// `keywords` is where `unsafe` or `impl` stands, after attributes and
// visibility; `visibility` is not empty when one was written.
SyntaxResult<ImplHeader> split_impl_header(const TokenStream& stream, std::uint32_t first, std::uint32_t keywords,
                                           TreeRange visibility, std::uint32_t body);

}  // namespace quorl::semantic::rust
