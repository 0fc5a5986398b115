// The JSON document of a Candidate comparison. None fails.
#pragma once

#include <nlohmann/json.hpp>

#include "ledger/lists/candidates.hpp"

namespace quorl::cli {

// {"candidates": one {"base_to_result": diff_report_json,
//  "candidate": candidate_json, "exact_result_evidence": evidence_json of
//  each} per Candidate in view order, "change": the Change's view,
//  "pairwise": one {"base_skew", "first_run_id", "result_diff",
//  "second_run_id"} per pair in view order}.
nlohmann::json candidate_comparison_json(const ledger::CandidateComparisonView& view);

}  // namespace quorl::cli
