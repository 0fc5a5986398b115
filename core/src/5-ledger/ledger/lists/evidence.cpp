/*
 * Lists and shows Evidence by choosing IDs from a snapshot, putting them in order and turning them
 * into views or summaries. ordered_evidence_ids does the filtering and sorting for the summary
 * list and for evidence_page, which both page queries share and parameterise with a hydrate
 * function. The complete list differs: it builds every view and filters afterwards. The pages and
 * show_evidence first try read_proven, and take the snapshot path whenever that yields nothing.
 */
#include "ledger/lists/evidence.hpp"

#include <algorithm>
#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

namespace {

// An empty filter reads the verified index; any other replays history.
ListSource list_source(const EvidenceFilter& filter) {
  return filter.empty() ? ListSource::VerifiedIndex : ListSource::IndexChecked;
}
// Differs from list_source only when a criterion is set, choosing the strict snapshot over the
// index-checked one. The summary list and the pages use this one; the complete list uses the
// other.
ListSource ordered_source(const EvidenceFilter& filter) {
  return filter.empty() ? ListSource::VerifiedIndex : ListSource::StrictSnapshot;
}

// The page of `filter`'s Evidence, each ID of the page turned into its
// result by `hydrate`. The format gate, then the limit, then the source.
template <class T, class Hydrate>
Result<pagination::ListPage<T>> evidence_page(const repository::Repository& repo, const EvidenceFilter& filter,
                                              const pagination::ListPageRequest& request, bool newest_first,
                                              Hydrate hydrate) {
  // The order decides which error is reported: a repository that fails the format check gets that
  // error even when the limit is bad too.
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  QUORL_CHECK(pagination::check_limit(request));
  return read_from(repo, ordered_source(filter), [&](const ListSnapshot& source) -> Result<pagination::ListPage<T>> {
    std::vector<evidence::EvidenceId> ids = QUORL_TRY(ordered_evidence_ids(source.snapshot, filter));
    // The order has to be settled before the page is cut. With A, B, C oldest-first and a limit of
    // 2, the newest-first page is C, B; cutting first and reversing after would give B, A.
    apply_list_order(ids, newest_first);
    // Only IDs are paged here; hydrate then runs for the IDs that remain, so Evidence off the page
    // never has its view built.
    auto page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
    return std::move(page).try_map(
        [&](evidence::EvidenceId evidence_id) -> Result<T> { return hydrate(source.snapshot, evidence_id); });
  });
}

}  // namespace

Result<std::vector<evidence::EvidenceId>> ordered_evidence_ids(const LedgerSnapshot& snapshot,
                                                               const EvidenceFilter& filter) {
  // Each ID is stored beside its sort key, the keys are sorted, and keyed_ids then strips them
  // off.
  std::vector<TimeKeyed<evidence::EvidenceId>> keyed;
  for (const auto& [evidence_id, record] : snapshot.evidence) {
    // Looked up before the filter: a missing Run is an inconsistent history
    // whether or not this Evidence would be listed.
    auto run = snapshot.runs.find(record.evidence.run());
    // Without this check the filter call below would dereference the end iterator.
    if (run == snapshot.runs.end())
      return fail(error::Error::invalid_history(
          std::nullopt, format("Evidence {} Run disappeared from projection", evidence_id)));
    // Evidence names its Run, and the Change is taken from that Run. The ID is the second part of
    // the key, so two pieces of Evidence attached at the same instant still have one fixed order,
    // and successive pages over the same history agree.
    if (filter.matches(record.evidence, run->second.run.change()))
      keyed.push_back({{record.attached_at, evidence_id}, evidence_id});
  }
  // This sort is ascending; a caller that wants newest-first reverses the finished IDs, as
  // evidence_page does through apply_list_order.
  order_time_keyed(keyed, false);
  return keyed_ids(std::move(keyed));
}

Result<EvidenceListView> list_evidence(const repository::Repository& repo, EvidenceFilter filter) {
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  return read_from(repo, list_source(filter), [&](const ListSnapshot& source) -> Result<EvidenceListView> {
    // Every view is built before the filter is applied, so a view that cannot be built fails the
    // list even if the filter would have dropped it.
    std::vector<EvidenceView> views = QUORL_TRY(evidence_views(source.snapshot));
    // erase_if keeps the remaining views in their relative order, so no second sort is needed.
    std::erase_if(views, [&](const EvidenceView& view) { return !filter.matches(view); });
    return EvidenceListView{std::move(views)};
  });
}

Result<std::vector<EvidenceSummaryView>> list_evidence_summaries(const repository::Repository& repo,
                                                                 EvidenceFilter filter,
                                                                 const EvidenceExpansions& expand) {
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  return read_from(repo, ordered_source(filter),
                   [&](const ListSnapshot& source) -> Result<std::vector<EvidenceSummaryView>> {
                     std::vector<EvidenceSummaryView> summaries;
                     // The IDs arrive filtered and sorted, so appending in loop order is enough.
                     for (const evidence::EvidenceId& evidence_id :
                          QUORL_TRY(ordered_evidence_ids(source.snapshot, filter)))
                       summaries.push_back(QUORL_TRY(evidence_summary(source.snapshot, evidence_id, expand.command)));
                     return summaries;
                   });
}

Result<pagination::ListPage<EvidenceView>> list_evidence_page_ordered(const repository::Repository& repo,
                                                                      EvidenceFilter filter,
                                                                      const pagination::ListPageRequest& request,
                                                                      bool newest_first) {
  // This can run ahead of the format gate because read_proven declines any format but the current
  // one. A bad limit makes the indexed read fail, which also yields nothing, and evidence_page
  // then reports the error.
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_evidence_page(index, filter, request, newest_first); }))
    return std::move(*answer);
  return evidence_page<EvidenceView>(
      repo, filter, request, newest_first,
      [](const LedgerSnapshot& snapshot, const evidence::EvidenceId& evidence_id) -> Result<EvidenceView> {
        auto view = QUORL_TRY(evidence_view(snapshot, evidence_id));
        // The ID was taken from this same snapshot, so a missing view means inconsistent history
        // and not a mistaken request. show_evidence, whose ID comes from the caller, reports not
        // found instead.
        if (!view)
          return fail(error::Error::invalid_history(std::nullopt,
                                                    format("Evidence {} disappeared from projection", evidence_id)));
        return std::move(*view);
      });
}

Result<pagination::ListPage<EvidenceSummaryView>> list_evidence_summaries_page_ordered(
    const repository::Repository& repo, EvidenceFilter filter, const pagination::ListPageRequest& request,
    const EvidenceExpansions& expand, bool newest_first) {
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_evidence_summaries_page(index, filter, request, expand, newest_first); }))
    return std::move(*answer);
  // The lambda holds expand by reference, which is enough because evidence_page calls it before
  // returning.
  return evidence_page<EvidenceSummaryView>(
      repo, filter, request, newest_first, [&](const LedgerSnapshot& snapshot, const evidence::EvidenceId& id) {
        return evidence_summary(snapshot, id, expand.command);
      });
}

Result<EvidenceView> show_evidence(const repository::Repository& repo, const evidence::EvidenceId& evidence_id) {
  // Unlike in the page queries, the gate comes first here, since the read below does not repeat
  // it.
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  // An ID the index lacks also yields nothing, so not found is reported only after the read below
  // has missed it too.
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_evidence(index, evidence_id); }))
    return std::move(*answer);
  return read_from(repo, ListSource::VerifiedIndex, [&](const ListSnapshot& source) -> Result<EvidenceView> {
    auto view = QUORL_TRY(evidence_view(source.snapshot, evidence_id));
    if (!view) return fail(error::Error::evidence_not_found(evidence_id));
    return std::move(*view);
  });
}

}  // namespace quorl::ledger
