#include "render/provenance_text.hpp"

namespace quorl::cli {

namespace {

// "{kind} {subject} -> {antecedent}".
std::string relation_arrow(const ledger::RelationView& view) {
  return std::string(relation::as_str(view.kind)) + " " + display_relation_endpoint(view.subject) + " -> " +
         display_relation_endpoint(view.antecedent);
}

}  // namespace

std::string display_relation_endpoint(const relation::RelationEndpoint& endpoint) {
  return (endpoint.as_run() != nullptr ? "run " : "change ") + endpoint.id().to_string();
}

std::string display_relation_declared(const ledger::RelationView& view, const id::ObjectId& operation_id) {
  return relation_arrow(view) + " (" + operation_id.to_string() + ")";
}

std::string display_relation_row(const ledger::RelationView& view) {
  return relation_arrow(view) + " [" + view.basis_event_id.to_string() + "]";
}

}  // namespace quorl::cli
