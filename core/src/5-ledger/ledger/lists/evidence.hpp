// The Evidence queries of `evidence list` and `evidence show`.
//
// Evidence order: ascending by (attachment Timestamp, Evidence ID);
// newest-first is its exact reverse. The filter (ledger::EvidenceFilter)
// compares identifiers by kind and digest and the type and result tokens
// byte for byte; its Change is the Change of the Evidence's Run.
//
// Every query first requires formats::kEvidence; the pages then check their
// limit. The empty filter selects the verified query index (and
// `show_evidence` always reads it); any other filter replays history: the
// index-checked snapshot for the complete list, the strict list snapshot for
// the others. Pages build views for the page's Evidence only.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The complete list; the command line renders it under "evidence".
struct EvidenceListView {
  std::vector<EvidenceView> evidence;

  friend bool operator==(const EvidenceListView&, const EvidenceListView&) = default;
};

// Every matching Evidence, Evidence order; the command line reverses it for
// newest-first.
Result<EvidenceListView> list_evidence(const repository::Repository& repo, EvidenceFilter filter);

// What an Evidence summary shows whole instead of bounded.
struct EvidenceExpansions {
  bool command = false;
};

// Every matching Evidence summarised, Evidence order.
Result<std::vector<EvidenceSummaryView>> list_evidence_summaries(const repository::Repository& repo,
                                                                 EvidenceFilter filter,
                                                                 const EvidenceExpansions& expand);

// One page of the Evidence order (reversed first when `newest_first`).
Result<pagination::ListPage<EvidenceView>> list_evidence_page_ordered(const repository::Repository& repo,
                                                                      EvidenceFilter filter,
                                                                      const pagination::ListPageRequest& request,
                                                                      bool newest_first);
Result<pagination::ListPage<EvidenceSummaryView>> list_evidence_summaries_page_ordered(
    const repository::Repository& repo, EvidenceFilter filter, const pagination::ListPageRequest& request,
    const EvidenceExpansions& expand, bool newest_first);

// EvidenceNotFound "Evidence {} does not exist" when no Event attaches it.
Result<EvidenceView> show_evidence(const repository::Repository& repo, const evidence::EvidenceId& evidence_id);

// The IDs of the Evidence of `snapshot` matching `filter`, Evidence order.
// InvalidHistory "Evidence {} Run disappeared from projection" when an
// Evidence's Run is missing, whether or not the filter would keep it.
Result<std::vector<evidence::EvidenceId>> ordered_evidence_ids(const LedgerSnapshot& snapshot,
                                                               const EvidenceFilter& filter);

}  // namespace quorl::ledger
