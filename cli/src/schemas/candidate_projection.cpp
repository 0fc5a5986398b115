/*
 * Builds a closed object in which every property is also required, so a document can neither leave
 * a member out nor add one.
 */
#include "schemas/candidate_projection.hpp"

namespace quorl::schemas {

Json agent_candidate_projection_schema() {
  // The first list prints as "required" in this order, which makes its order part of the schema's
  // text; the properties print in byte order however they are listed here. "decision_event_id"
  // must be present even when null.
  return object_schema({"run_id", "candidate_event_id", "completed_at", "change_id", "actor_id", "base_checkpoint_id",
                        "result_checkpoint_id", "mode", "status", "decision_event_id", "canonical", "evidence_ids"},
                       {{"run_id", schema_ref("id")},
                        {"candidate_event_id", schema_ref("id")},
                        {"completed_at", schema_ref("timestamp")},
                        {"change_id", schema_ref("id")},
                        {"actor_id", schema_ref("id")},
                        {"base_checkpoint_id", schema_ref("id")},
                        {"result_checkpoint_id", schema_ref("id")},
                        {"mode", enum_schema({"normal", "speculative"})},
                        {"status", enum_schema({"proposed", "accepted", "unselected", "rejected", "superseded"})},
                        {"decision_event_id", nullable(schema_ref("id"))},
                        {"canonical", Json{{"type", "boolean"}}},
                        {"evidence_ids", bounded_collection_schema(schema_ref("id"), 32)}});
}

}  // namespace quorl::schemas
