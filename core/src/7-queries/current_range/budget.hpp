// The running work account of one current-range query. One budget belongs to
// one query; every step that spends work (the backtrace's projections, the
// Evidence looked up for a result, the Candidates projected, the
// alternatives) takes it by exclusive reference, and its counters become the
// result's usage at the end.
//
// Invariants:
//   - every addition saturates at the largest 64-bit value, never wraps;
//   - at most 32 origin projections run per query: the 33rd is refused
//     before any work; each projection gets only what is left of the shared
//     tree-entry, source-byte, cell and candidate totals (capped per
//     projection), and a projection that pushes a total past its maximum is
//     discarded with QueryLimitExceeded;
//   - a refusal leaves the counters as the refused step charged them: the
//     query ends with the error, so nothing reads them afterwards;
//   - the objects its projections and lookups verify are kept for the rest
//     of the query (origin/query_memo.hpp), which changes what they cost,
//     never what they answer or charge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_query/classification.hpp"
#include "base/result.hpp"
#include "current_range/types.hpp"
#include "id/id.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "origin/query_memo.hpp"
#include "origin/range_origin.hpp"
#include "origin/selector.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::current_range {

// What one projection may spend at most, whatever the totals still allow.
inline constexpr origin::OriginLimits kPerProjectionLimits{};

class CurrentRangeBudget {
 public:
  // Starts with the Events the loader read and the first transition examined.
  explicit CurrentRangeBudget(std::uint64_t history_events_loaded);

  // One budgeted origin projection of `path` between two Checkpoints.
  // QueryLimitExceeded "current_range_origin_projections" (the count, 32)
  // before any work; the projection's own errors unchanged; then
  // "current_range_tree_entries", "current_range_source_bytes",
  // "current_range_comparison_cells", "current_range_origin_candidates"
  // (total, maximum) for the first total passed.
  Result<origin::OriginProjection> project(const repository::Repository& repo, const id::ObjectId& before,
                                           const id::ObjectId& after, std::string path,
                                           const origin::OriginSelector& selector);

  // The Evidence of `run` about `result` (snapshot order). Without a result:
  // "result_checkpoint_unavailable", nothing counted. QueryLimitExceeded
  // "current_range_evidence_per_result" above 64 matches and
  // "current_range_total_evidence" when the query's total passes 512.
  Result<ExactResultEvidenceProjection> evidence_for(const std::vector<ledger::EvidenceView>& evidence,
                                                     const ledger::RunView& run,
                                                     const std::optional<id::ObjectId>& result);

  // The Candidate with at most 32 of its Evidence IDs; counts them.
  agent_query::AgentCandidateProjection project_candidate(const ledger::CandidateView& candidate);

  // One more transition walked back; QueryLimitExceeded
  // "current_range_canonical_transitions" past 4,096.
  Result<void> examine_transition();

  void set_alternatives(std::uint64_t considered, std::uint64_t returned);

  const CurrentRangeProvenanceUsage& usage() const { return usage_; }

  // What the totals still allow one projection.
  origin::OriginLimits remaining_limits() const;

  // The query's memo of verified objects, for the lookups made beside the
  // projections.
  origin::QueryMemo& memo() { return memo_; }

 private:
  CurrentRangeProvenanceUsage usage_;
  origin::QueryMemo memo_;
};

}  // namespace quorl::current_range
