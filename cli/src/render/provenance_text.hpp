// Human text of Relations: one line each.
#pragma once

#include <string>

#include "id/id.hpp"
#include "ledger/replay/records.hpp"
#include "relation/relation.hpp"

namespace quorl::cli {

// "run {}" or "change {}" with the endpoint's ID.
std::string display_relation_endpoint(const relation::RelationEndpoint& endpoint);

// A declared Relation: "{kind} {subject} -> {antecedent} ({operation})".
std::string display_relation_declared(const ledger::RelationView& view, const id::ObjectId& operation_id);

// A row of the Relation list: "{kind} {subject} -> {antecedent} [{basis Event}]".
std::string display_relation_row(const ledger::RelationView& view);

}  // namespace quorl::cli
