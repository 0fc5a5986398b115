// The Rationale and Context Manifest queries of `rationale list|show` and
// `context-manifest list|show`.
//
// One order for each, oldest first: ascending by (attachment Timestamp, ID);
// there is no newest-first. A filter matches every present field exactly
// (ledger::RationaleFilter, ledger::ContextManifestFilter).
//
// Every query first requires formats::kProvenance; the pages then check
// their limit, before anything is opened. The shows and the complete lists
// read the index-checked snapshot (a missing or stale `index.db` is rebuilt
// first); the summaries and the pages read the strict list snapshot and
// build views or summaries for the page's records only.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/provenance.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// What a Rationale summary shows whole instead of bounded, and whether it
// carries the mutation that attached it.
struct RationaleExpansions {
  bool text = false;
  bool mutation = false;
};

// What a Context Manifest summary shows whole instead of bounded, and
// whether it carries the mutation that attached it.
struct ContextManifestExpansions {
  bool entries = false;
  bool mutation = false;
};

// RationaleNotFound "Rationale {} does not exist" when no Event attaches it.
Result<RationaleView> show_rationale(const repository::Repository& repo, const provenance::RationaleId& id);
Result<std::vector<RationaleView>> list_rationales(const repository::Repository& repo, RationaleFilter filter);
Result<pagination::ListPage<RationaleView>> list_rationales_page(const repository::Repository& repo,
                                                                 RationaleFilter filter,
                                                                 const pagination::ListPageRequest& request);
Result<std::vector<RationaleSummaryView>> list_rationale_summaries(const repository::Repository& repo,
                                                                   RationaleFilter filter,
                                                                   const RationaleExpansions& expand);
Result<pagination::ListPage<RationaleSummaryView>> list_rationale_summaries_page(
    const repository::Repository& repo, RationaleFilter filter, const pagination::ListPageRequest& request,
    const RationaleExpansions& expand);
// The IDs of the Rationale of `snapshot` matching `filter`, in list order.
std::vector<provenance::RationaleId> ordered_rationale_ids(const LedgerSnapshot& snapshot,
                                                           const RationaleFilter& filter);

// ContextManifestNotFound "Context Manifest {} does not exist".
Result<ContextManifestView> show_context_manifest(const repository::Repository& repo,
                                                  const provenance::ContextManifestId& id);
Result<std::vector<ContextManifestView>> list_context_manifests(const repository::Repository& repo,
                                                                ContextManifestFilter filter);
Result<pagination::ListPage<ContextManifestView>> list_context_manifests_page(
    const repository::Repository& repo, ContextManifestFilter filter, const pagination::ListPageRequest& request);
Result<std::vector<ContextManifestSummaryView>> list_context_manifest_summaries(
    const repository::Repository& repo, ContextManifestFilter filter, const ContextManifestExpansions& expand);
Result<pagination::ListPage<ContextManifestSummaryView>> list_context_manifest_summaries_page(
    const repository::Repository& repo, ContextManifestFilter filter, const pagination::ListPageRequest& request,
    const ContextManifestExpansions& expand);
std::vector<provenance::ContextManifestId> ordered_context_manifest_ids(const LedgerSnapshot& snapshot,
                                                                        const ContextManifestFilter& filter);

}  // namespace quorl::ledger
