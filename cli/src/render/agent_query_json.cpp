/*
 * Turns agent-query records into nlohmann::json values, copying the fields without checking or
 * computing anything. claim_classification_json is the shared piece: field_classifications_json
 * calls it for the classification of one field. The functions keep no state between calls, so they
 * can be called in any order. Key order in the initialisers has no effect on the output, because
 * nlohmann::json sorts object members by key.
 */
#include "render/agent_query_json.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

json query_snapshot_json(const agent_query::AgentQuerySnapshot& snapshot) {
  // A braced list becomes an object only while every entry is a pair whose first item is a string;
  // otherwise nlohmann::json builds an array.
  return json{{"causal_cut", id_texts_json(snapshot.causal_cut)},
              {"event_set_fingerprint", snapshot.event_set_fingerprint},
              {"evaluated_at", snapshot.evaluated_at}};
}

json claim_classification_json(const agent_query::ClaimClassification& c) {
  // Starts as null so that a claim without an algorithm still prints the "algorithm" member, as
  // null, and readers find the same five keys either way.
  json algorithm = nullptr;
  if (c.algorithm) algorithm = json{{"name", c.algorithm->name}, {"version", c.algorithm->version}};
  return json{{"algorithm", std::move(algorithm)},
              {"authority", std::string(agent_query::as_str(c.authority))},
              {"epistemic", std::string(agent_query::as_str(c.epistemic))},
              {"supporting_event_ids", id_texts_json(c.supporting_event_ids)},
              {"supporting_object_ids", id_texts_json(c.supporting_object_ids)}};
}

json field_classifications_json(const std::vector<agent_query::FieldClassification>& fields) {
  return array_of(fields, [](const agent_query::FieldClassification& f) {
    // The field name is a value here, not a key, so two entries with the same name cannot
    // overwrite each other.
    return json{{"classification", claim_classification_json(f.classification)}, {"field", f.field}};
  });
}

json agent_candidate_projection_json(const agent_query::AgentCandidateProjection& c) {
  // The decision event is optional and takes its own helper; the other identifiers are
  // dereferenced directly and must be present.
  return json{{"actor_id", c.actor_id.to_string()},
              {"base_checkpoint_id", c.base_checkpoint_id.to_string()},
              {"canonical", c.canonical},
              {"candidate_event_id", c.candidate_event_id.to_string()},
              {"change_id", c.change_id.to_string()},
              {"completed_at", c.completed_at},
              {"decision_event_id", optional_id_json(c.decision_event_id)},
              {"evidence_ids", summary_collection_json(c.evidence_ids)},
              {"mode", c.mode},
              {"result_checkpoint_id", c.result_checkpoint_id.to_string()},
              {"run_id", c.run_id.to_string()},
              {"status", ledger::as_str(c.status)}};
}

json history_validation_json(const agent_query::AgentQueryHistoryValidation& v) {
  // Current and maximum figures are reported side by side without being compared: a count above
  // its maximum would print as it stands.
  return json{{"coverage", v.coverage},
              {"current_graph_canonical_bytes", v.current_graph_canonical_bytes},
              {"current_graph_events", v.current_graph_events},
              {"maximum_graph_canonical_bytes", v.maximum_graph_canonical_bytes},
              {"maximum_graph_events", v.maximum_graph_events},
              {"maximum_replay_definition_canonical_bytes", v.maximum_replay_definition_canonical_bytes},
              {"maximum_replay_definitions", v.maximum_replay_definitions},
              {"projected_records", v.projected_records},
              {"replay_definition_canonical_bytes", v.replay_definition_canonical_bytes},
              {"replay_definitions", v.replay_definitions},
              {"replayed_events", v.replayed_events}};
}

}  // namespace quorl::cli
