/*
 * Declares the arguments of query select and turns their matches into a QuerySelectArguments.
 */
#include "grammar/commands/query_select.hpp"

#include "grammar/value.hpp"

namespace quorl::cli {
namespace grammar {
namespace query_select_tables {

// u16_value sets no bound beyond the type, so 65535 passes this table and 65536 does not. The
// cursor has no default, so a call without one stays distinguishable from a call with an empty
// text.
constexpr ArgSpec kSelectArgs[] = {
    option("selector", "selector", "JSON", text_value()).as_required(),
    option("cursor", "cursor", "OPAQUE_CURSOR", text_value()),
    option("limit", "limit", "LIMIT", u16_value()).with_default("50"),
};
constexpr ArgSet kSelectSets[] = {{"Select", kSelectArgs}};

}  // namespace query_select_tables

constinit const CommandSpec kQuerySelectCommand{
    .name = "select",
    .about = "Evaluate one strict, explicitly versioned selector JSON request against a frozen snapshot",
    .arg_sets = query_select_tables::kSelectSets,
};

}  // namespace grammar

grammar::Read<QuerySelectArguments> QuerySelectArguments::read(const grammar::Matches& select) {
  auto selector = QUORL_TRY(select.required<std::string>("selector"));
  auto cursor = select.optional<std::string>("cursor");
  const auto limit = QUORL_TRY(select.required<std::uint16_t>("limit"));
  // selector and cursor are moved, which is why neither local is const: a move from a const string
  // would silently copy.
  return QuerySelectArguments{std::move(selector), std::move(cursor), limit};
}

}  // namespace quorl::cli
