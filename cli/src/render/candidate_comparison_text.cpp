#include "render/candidate_comparison_text.hpp"

#include "base/text_format.hpp"

namespace quorl::cli {

std::string display_candidate_comparison(const ledger::CandidateComparisonView& view) {
  std::string out = format("Change {}: {} Candidate(s), {} pairwise comparison(s)", view.change.change_id,
                           view.candidates.size(), view.pairwise.size());
  for (const ledger::CandidateComparisonEntryView& entry : view.candidates)
    out += format("\n{} | base={} | result={} | changes={} | exact evidence={}", entry.candidate.run_id,
                  entry.candidate.base_checkpoint_id, entry.candidate.result_checkpoint_id,
                  entry.base_to_result.changes.size(), entry.exact_result_evidence.size());
  for (const ledger::CandidatePairComparisonView& pair : view.pairwise)
    out += format("\n{} <> {} | base skew={} | result changes={}", pair.first_run_id, pair.second_run_id,
                  pair.base_skew.changes.size(), pair.result_diff.changes.size());
  return out;
}

}  // namespace quorl::cli
