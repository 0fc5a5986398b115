// The Candidate queries of `candidate list` and `candidate compare`.
//
// Candidate order: ascending by (completion Timestamp, Run ID); Run IDs are
// unique, so the order is total. There is no newest-first order. A
// Candidate's Evidence is its exact result Evidence: the Evidence of its Run
// about exactly its result Checkpoint, ascending by (attachment Timestamp,
// Evidence ID).
//
// The filter (Change, Actor, status) is tested only after a Candidate's
// Change has been found and its status derived, so an inconsistent Candidate
// fails the list whatever the filter.
//
// Gates, in this order: the repository format must admit Change decisions
// (formats::kChangeDecisions), RepositoryUpgradeRequired otherwise, before
// anything is locked or read; then the page limit of a page query. Sources:
// the complete list and the comparison read the index-checked snapshot (a
// missing or stale `index.db` is rebuilt); the summary list and the pages
// read the strict list snapshot and never touch the index. Pages and
// summaries build rows for the Candidates they return only, gathering their
// Evidence in one pass over the Evidence records. No query returns a partial
// list.
#pragma once

#include <optional>
#include <vector>

#include "base/result.hpp"
#include "diff/report.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The complete list, in Candidate order.
struct CandidateListView {
  std::vector<CandidateView> candidates;

  friend bool operator==(const CandidateListView&, const CandidateListView&) = default;
};

Result<CandidateListView> list_candidates(const repository::Repository& repo, const CandidateFilter& filter);

// `expand_evidence`: each row lists its Evidence, not only counts it.
Result<std::vector<CandidateSummaryView>> list_candidate_summaries(const repository::Repository& repo,
                                                                   const CandidateFilter& filter,
                                                                   bool expand_evidence);

// An empty page reads no Evidence.
Result<pagination::ListPage<CandidateView>> list_candidates_page(const repository::Repository& repo,
                                                                 const CandidateFilter& filter,
                                                                 const pagination::ListPageRequest& request);

Result<pagination::ListPage<CandidateSummaryView>> list_candidate_summaries_page(
    const repository::Repository& repo, const CandidateFilter& filter, const pagination::ListPageRequest& request,
    bool expand_evidence);

// The Run IDs of the Candidates matching `filter`, Candidate order.
// InvalidHistory "Candidate Run {} Change disappeared from projection" and
// "candidate Change has an invalid decision status", for any Candidate.
Result<std::vector<history::RunId>> ordered_candidate_ids(const LedgerSnapshot& snapshot,
                                                          const CandidateFilter& filter);

// One summary per ID, in the given order. InvalidHistory "Candidate Run {}
// disappeared from projection", "Candidate Run {} lost Candidate state",
// "candidate Run {} has no result Checkpoint" for an ID that names no
// Candidate.
Result<std::vector<CandidateSummaryView>> candidate_summaries_for_ids(const LedgerSnapshot& snapshot,
                                                                      const std::vector<history::RunId>& run_ids,
                                                                      bool expand_evidence);

// ---- comparison ----

struct CandidateComparisonEntryView {
  CandidateView candidate;
  std::vector<EvidenceView> exact_result_evidence;
  diff::DiffReport base_to_result;
};

// `first_run_id` is the earlier of the two in Candidate order.
struct CandidatePairComparisonView {
  history::RunId first_run_id;
  history::RunId second_run_id;
  diff::DiffReport base_skew;    // first base -> second base
  diff::DiffReport result_diff;  // first result -> second result
};

struct CandidateComparisonView {
  ChangeView change;
  std::vector<CandidateComparisonEntryView> candidates;  // Candidate order
  // (c1, c2), (c1, c3), ..., (c1, cn), (c2, c3), ..., (cn-1, cn)
  std::vector<CandidatePairComparisonView> pairwise;
};

// Every Candidate of the Change, whatever its status, side by side: its
// view, its exact result Evidence and its base-to-result diff, and for each
// pair the diff of their bases and of their results. Every diff covers the
// whole trees with text patches. ChangeNotFound for an unknown Change; the
// first failing diff fails the whole comparison. The history lock is held
// while the diffs read objects.
Result<CandidateComparisonView> compare_candidates(const repository::Repository& repo,
                                                   const history::ChangeId& change_id);

}  // namespace quorl::ledger
