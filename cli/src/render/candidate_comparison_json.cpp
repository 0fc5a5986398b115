#include "render/candidate_comparison_json.hpp"

#include "render/candidate_json.hpp"
#include "render/diff_json.hpp"
#include "render/evidence_json.hpp"
#include "render/lifecycle_json.hpp"

namespace quorl::cli {

nlohmann::json candidate_comparison_json(const ledger::CandidateComparisonView& view) {
  nlohmann::json candidates = nlohmann::json::array();
  for (const ledger::CandidateComparisonEntryView& entry : view.candidates) {
    nlohmann::json evidence = nlohmann::json::array();
    for (const ledger::EvidenceView& e : entry.exact_result_evidence) evidence.push_back(evidence_json(e));
    candidates.push_back({{"base_to_result", diff_report_json(entry.base_to_result)},
                          {"candidate", candidate_json(entry.candidate)},
                          {"exact_result_evidence", std::move(evidence)}});
  }
  nlohmann::json pairwise = nlohmann::json::array();
  for (const ledger::CandidatePairComparisonView& pair : view.pairwise)
    pairwise.push_back({{"base_skew", diff_report_json(pair.base_skew)},
                        {"first_run_id", pair.first_run_id.to_string()},
                        {"result_diff", diff_report_json(pair.result_diff)},
                        {"second_run_id", pair.second_run_id.to_string()}});
  return {{"candidates", std::move(candidates)}, {"change", history_json(view.change)}, {"pairwise", std::move(pairwise)}};
}

}  // namespace quorl::cli
