/*
 * Checks an item's header against the grammar and records where its generics and where clause lie.
 * `parse_item_header` picks the sequence of optional parts by the item's kind; the helpers share
 * one cursor, each starting where the one before stopped, so the order of calls is the grammar. An
 * impl takes another path, since its parts were already split into ranges: each range present is
 * read by itself and must be used up. For the other kinds handled here, one check at the end
 * rejects trees that no part has read.
 */
#include "semantic/rust/item_header.hpp"

#include <string_view>
#include <utility>

#include "base/text_format.hpp"
#include "semantic/rust/grammar.hpp"

namespace quorl::semantic::rust {
namespace {

// The byte offset where `range` stops: the start of the tree after it.
std::uint32_t stop_of(const TokenStream& stream, TreeRange range) {
  // A range that reaches the last tree has no tree after it, so the end of the source stands in.
  return range.end < stream.size() ? stream[range.end].span.start : static_cast<std::uint32_t>(stream.source().size());
}

Cursor over(const TokenStream& stream, TreeRange range) { return Cursor(stream, range, stop_of(stream, range)); }

SyntaxResult<void> read(Cursor& cursor, Production production) { return parse_production(cursor, production); }

// A production that must read the whole of `range`.
SyntaxResult<void> read_whole(const TokenStream& stream, TreeRange range, Production production,
                              std::string_view what) {
  // A production stops at the first tree it cannot use and still succeeds, so success alone does
  // not prove that the range was used up. For the self type `A B` the error falls on `B`.
  Cursor cursor = over(stream, range);
  if (auto read_it = read(cursor, production); !read_it) return read_it;
  if (!cursor.at_end()) return std::unexpected(cursor.error(format("unexpected token after the {}", what)));
  return {};
}

SyntaxResult<void> optional_generics(Cursor& cursor, Item& item) {
  // Without a "<" the range is empty at the cursor, which marks where generics would have stood.
  const std::uint32_t first = cursor.position();
  if (cursor.is_mark('<'))
    if (auto read_it = read(cursor, Production::generic_params); !read_it) return read_it;
  item.generics = {first, cursor.position()};
  return {};
}

SyntaxResult<void> optional_where(Cursor& cursor, Item& item, Production production = Production::where_clause) {
  // As with the generics, a missing clause leaves an empty range at the cursor, and this replaces
  // whatever range the item held before.
  const std::uint32_t first = cursor.position();
  if (cursor.is_word("where"))
    if (auto read_it = read(cursor, production); !read_it) return read_it;
  item.where_clause = {first, cursor.position()};
  return {};
}

SyntaxResult<void> optional_supertraits(Cursor& cursor) {
  // A `::` also starts with a `:` mark, so the joint pair is ruled out first.
  if (!cursor.is_mark(':') || cursor.is_joint(':', ':')) return {};
  cursor.advance();
  // The bounds production needs at least one bound, but `trait A: {}` and `trait A: where ..` may
  // leave the list empty, so these cases return before it is called.
  if (cursor.at_end() || cursor.is_word("where") || cursor.is_mark('=')) return {};
  return read(cursor, Production::bounds);
}

SyntaxResult<void> function_header(Cursor& cursor, Item& item) {
  if (auto generics = optional_generics(cursor, item); !generics) return generics;
  if (!cursor.is_group(Delimiter::parenthesis))
    return std::unexpected(cursor.error("expected `(` to begin the function's parameters"));
  // The parameters are read with a cursor of their own, which leaves the outer one on the group;
  // the `advance` after the read is what steps over it.
  Cursor parameters = Cursor::inside(cursor.stream(), cursor.position());
  if (auto read_it = read(parameters, Production::parameters); !read_it) return read_it;
  cursor.advance();
  if (cursor.is_joint('-', '>')) {
    cursor.advance(2);
    if (auto read_it = read(cursor, Production::type); !read_it) return read_it;
  }
  return optional_where(cursor, item);
}

SyntaxResult<void> value_header(Cursor& cursor, std::string_view what) {
  if (!cursor.is_mark(':') || cursor.is_joint(':', ':'))
    return std::unexpected(cursor.error(format("expected `:` and the type of the {}", what)));
  cursor.advance();
  if (auto read_it = read(cursor, Production::type); !read_it) return read_it;
  // Whatever follows the `=` is only required to exist: `const A: u8 = 1 + 2` passes with its
  // three value trees skipped, and `const A: u8 =` fails.
  if (cursor.is_mark('=') && !cursor.is_joint('=', '=')) {
    cursor.advance();
    if (cursor.at_end()) return std::unexpected(cursor.error(format("expected the value of the {}", what)));
    while (!cursor.at_end()) cursor.advance();  // the expression, kept as trees
  }
  return {};
}

// Relies on `split_impl_header` having filled `item.impl_header`. Only the self type is read
// without an emptiness test, because the split fails when there is none. The ranges are copied to
// the item before any of them is read, so they are set even when a read fails.
SyntaxResult<void> impl_header(const TokenStream& stream, Item& item) {
  const ImplHeader& header = item.impl_header;
  item.generics = header.generics;
  item.where_clause = header.where_clause;
  if (!header.generics.empty())
    if (auto read_it = read_whole(stream, header.generics, Production::generic_params, "generic parameters");
        !read_it)
      return read_it;
  if (!header.trait_path.empty())
    if (auto read_it = read_whole(stream, header.trait_path, Production::path, "trait path"); !read_it)
      return read_it;
  if (auto read_it = read_whole(stream, header.self_type, Production::type, "self type"); !read_it) return read_it;
  if (!header.where_clause.empty())
    if (auto read_it = read_whole(stream, header.where_clause, Production::where_clause, "where clause"); !read_it)
      return read_it;
  return {};
}

}  // namespace

SyntaxResult<void> parse_item_header(const TokenStream& stream, Item& item) {
  if (item.kind == ItemKind::implementation) return impl_header(stream, item);
  Cursor cursor = over(stream, item.header);
  // Kinds that have neither part, such as constants, keep these empty ranges; the helpers
  // overwrite them for the others.
  item.generics = item.where_clause = {item.header.begin, item.header.begin};
  std::string_view what;
  // Starts out as success, which is what an `extern crate` without `as` ends with.
  SyntaxResult<void> read_it;
  switch (item.kind) {
    case ItemKind::function:
      what = "function";
      read_it = function_header(cursor, item);
      break;
    case ItemKind::structure:
      what = "struct";
      read_it = optional_generics(cursor, item);
      // A struct with a brace body has `body` set, so a parenthesis group counts as tuple fields
      // only without one. The where clause is read after the fields, as in `struct A<T>(T) where
      // T: B;`.
      if (read_it && item.body == kNoTree && cursor.is_group(Delimiter::parenthesis)) {
        Cursor fields = Cursor::inside(stream, cursor.position());
        read_it = read(fields, Production::tuple_fields);
        // Runs even when the fields failed; that is harmless because the error is returned after
        // the switch before the cursor is looked at again.
        cursor.advance();
      }
      if (read_it) read_it = optional_where(cursor, item);
      break;
    case ItemKind::enumeration:
    case ItemKind::union_type:
      what = item.kind == ItemKind::enumeration ? "enum" : "union";
      read_it = optional_generics(cursor, item);
      if (read_it) read_it = optional_where(cursor, item);
      break;
    case ItemKind::type_alias:
      what = "type alias";
      read_it = optional_generics(cursor, item);
      if (read_it) read_it = optional_supertraits(cursor);
      // This early clause must stop at the "=", or the aliased type would be taken as part of its
      // predicates.
      if (read_it) read_it = optional_where(cursor, item, Production::where_before_eq);
      if (read_it && cursor.is_mark('=') && !cursor.is_joint('=', '=')) {
        cursor.advance();
        // The later clause is read only if the early one was absent. With both written, the second
        // `where` is left over and reported by the check after the switch.
        read_it = read(cursor, Production::type);
        // `type A = B where ..;` puts the clause after the type.
        if (read_it && item.where_clause.empty()) read_it = optional_where(cursor, item);
      }
      break;
    case ItemKind::trait:
      what = "trait";
      read_it = optional_generics(cursor, item);
      if (read_it) read_it = optional_supertraits(cursor);
      if (read_it) read_it = optional_where(cursor, item);
      break;
    case ItemKind::constant:
      what = "constant";
      read_it = value_header(cursor, what);
      break;
    case ItemKind::static_item:
      what = "static";
      read_it = value_header(cursor, what);
      break;
    case ItemKind::extern_crate:
      what = "extern crate";
      if (cursor.is_word("as")) {
        cursor.advance();
        const Token* name = cursor.peek();
        // `_` is let through by name since `extern crate a as _;` is valid; other reserved words
        // are refused.
        if (name == nullptr || name->kind != TokenKind::identifier ||
            (is_reserved_word(stream.text(*name)) && stream.text(*name) != "_"))
          return std::unexpected(cursor.error("expected a name after `as`"));
        item.rename = cursor.position();
        cursor.advance();
      }
      break;
    // Other kinds succeed with empty ranges and their header trees unchecked.
    default:
      return {};
  }
  // A failed production is reported first, because the leftover check would otherwise blame the
  // tree where it happened to stop.
  if (!read_it) return read_it;
  if (!cursor.at_end()) return std::unexpected(cursor.error(format("unexpected token in the header of the {}", what)));
  return {};
}

}  // namespace quorl::semantic::rust
