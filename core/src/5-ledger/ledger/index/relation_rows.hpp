// The `relations` and `canonical_refs` rows of the query index read back as
// views, strictly.
//
// Relations come ascending by (recorded seconds, nanoseconds, basis Event,
// source position, kind, subject, antecedent), the snapshot's order. A row
// converts in this order: the basis ("unknown Relation basis `{}` in
// index"), declaring_actor_id, integration_plan_id, the basis's metadata
// ("Relation basis metadata is not canonical": declared exactly with an
// Actor and no plan, integration_plan exactly with a plan and no Actor), the
// kind, the subject and antecedent endpoints, basis_event_id, the recorded
// Timestamp, the source position ("Relation source position is outside the
// u32 range").
//
// Canonical refs come by name; the name is taken as stored, and the
// comparison with history decides whether it is "main".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ledger/index/sqlite.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/views/coordination.hpp"
#include "relation/relation.hpp"

namespace quorl::ledger {

// Exactly "change" or "run" selects the ID parser; anything else is
// "unknown Relation endpoint kind `{}` in index".
Result<relation::RelationEndpoint> parse_relation_endpoint(std::string_view control_path, std::string_view kind,
                                                           std::string_view id_text);

// The kind text of an endpoint: "change" or "run".
std::string_view endpoint_kind(const relation::RelationEndpoint& endpoint);

Result<std::vector<RelationView>> read_relation_views(const sql::Connection& connection);
// The Relation a basis Event records at `source_position` (the table's
// other unique key), or none.
Result<std::optional<RelationView>> read_relation_view_at(const sql::Connection& connection,
                                                          const id::ObjectId& basis_event_id,
                                                          std::uint32_t source_position);
Result<std::vector<CanonicalRefView>> read_canonical_ref_views(const sql::Connection& connection);

}  // namespace quorl::ledger
