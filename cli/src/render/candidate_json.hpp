// JSON documents of Candidates: one Candidate, its bounded summary row, and
// the list with the filter it was asked for. Keys are sorted by the writer;
// none fails.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "ledger/views/candidate_evidence.hpp"

namespace quorl::cli {

// {"actor_id", "base_checkpoint_id", "canonical", "candidate_event_id",
//  "change_id", "completed_at", "decision_event_id" (null while undecided),
//  "evidence_ids", "mode", "result_checkpoint_id", "run_id", "status"}.
nlohmann::json candidate_json(const ledger::CandidateView& view);

// The keys of candidate_json, "evidence_ids" as a bounded collection.
nlohmann::json candidate_summary_json(const ledger::CandidateSummaryView& view);

// {"actor_id", "change_id", "status"}, null where not given.
nlohmann::json candidate_filters_json(const ledger::CandidateFilter& filter);

// {"candidates": candidate_json of each view in the given order, "filters"}.
nlohmann::json candidate_list_json(std::span<const ledger::CandidateView> views,
                                   const ledger::CandidateFilter& filter);

}  // namespace quorl::cli
