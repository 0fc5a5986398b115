// The written forms of what every analysis over a frozen data set carries:
// the snapshot an answer was computed from and the epistemic labels of its
// claims. One home, so every document that embeds them writes them alike.
//
//   snapshot        {"causal_cut": Event IDs ascending, "event_set_fingerprint",
//                    "evaluated_at": {"nanoseconds", "seconds"}}
//   classification  {"algorithm": {"name", "version"} or null, "authority",
//                    "epistemic", "supporting_event_ids", "supporting_object_ids"}
//   field label     {"classification", "field"}
//   candidate       {"actor_id", "base_checkpoint_id", "canonical",
//                    "candidate_event_id", "change_id", "completed_at",
//                    "decision_event_id" (or null), "evidence_ids": {"items",
//                    "returned", "total", "truncated"}, "mode",
//                    "result_checkpoint_id", "run_id", "status"}
//
// None of these fails.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent_query/classification.hpp"
#include "agent_query/data.hpp"

namespace quorl::cli {

nlohmann::json query_snapshot_json(const agent_query::AgentQuerySnapshot& snapshot);
nlohmann::json claim_classification_json(const agent_query::ClaimClassification& classification);
nlohmann::json field_classifications_json(const std::vector<agent_query::FieldClassification>& fields);
nlohmann::json agent_candidate_projection_json(const agent_query::AgentCandidateProjection& candidate);
// What a bounded load read and replayed, beside its bounds.
nlohmann::json history_validation_json(const agent_query::AgentQueryHistoryValidation& validation);

}  // namespace quorl::cli
