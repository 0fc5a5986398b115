// The published schema of the semantic source comparison that `query
// semantic-diff` prints, and the generated value lists it is made of.
//
// Some facts of that document relate two members of one object: a page's
// "returned" equals the length of its "items", a page never holds more than
// its "limit" and a short page is the last one, and an ambiguity lists
// exactly min(count, 32) anchors per side. No single keyword states such a
// relation, so the schema enumerates it: one "oneOf" branch per admissible
// count, each pinning the count and the length or bound it goes with. The
// list builders below make those branches; they read no state and return a
// fresh value per call, so the published text (and its digest) never varies.
//
// The parser identity the schema pins is the one the comparison itself
// reports (semantic/rust/parser_identity.hpp): a new parser version is a new
// published text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schemas/blocks.hpp"

namespace quorl::schemas {

// The body of "semantic-source-comparison" version 1: a closed root of 27
// properties, its two rules and its own twenty definitions (none of the
// shared record definitions).
Json semantic_source_comparison_schema();
// The same body with its two page lists ("/$defs/page/allOf/0/oneOf", the
// item counts, and "/$defs/page/allOf/1/oneOf", the limits: nine tenths of
// its text) held as text parts.
SchemaWithText semantic_source_comparison_schema_with_text();

// One branch per n from `first` to `last` inclusive, ascending; empty when
// `first` exceeds `last`.
//
// {"properties": {"returned": {"const": n}, "items": {"minItems": n,
// "maxItems": n}}}: the inner "items" has no "type".
Json page_item_count_branches(std::uint16_t first, std::uint16_t last);
// {"properties": {"limit": {"const": n}, "returned": {"maximum": n}},
//  "oneOf": [{"properties": {"returned": {"maximum": n - 1},
//  "next_offset": {"type": "null"}}}, {"properties": {"returned":
//  {"const": n}}}]}. `first` is at least 1 (a caller's fact: 0 stops the
// program).
Json page_limit_branches(std::uint16_t first, std::uint16_t last);
// The compact texts of the two lists above, written as they are made: the
// bytes compact_text prints for the values.
std::string page_item_count_branches_text(std::uint16_t first, std::uint16_t last);
std::string page_limit_branches_text(std::uint16_t first, std::uint16_t last);
// {"properties": {count: {"const": n}, anchors: {"type": "array",
// "minItems": n, "maxItems": n}}}.
Json anchor_count_branches(std::string_view count, std::string_view anchors, std::uint64_t first,
                           std::uint64_t last);

using PropertyList = std::vector<std::pair<std::string, Json>>;
// One (name, {"type": "integer", "minimum": 0, "maximum": 10000}) per name,
// in the order given.
PropertyList summary_counter_properties(const std::vector<std::string>& names);
// One (name, {"const": 0}) per name, in the order given.
PropertyList empty_summary_counter_properties(const std::vector<std::string>& names);

}  // namespace quorl::schemas
