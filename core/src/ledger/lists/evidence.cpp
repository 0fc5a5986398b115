/*
 * Lists and shows Evidence from a snapshot opened for each call. The paged lists work in two
 * stages: evidence_id_page filters and orders bare IDs and cuts one page from them, then the
 * caller builds views for that page alone, from the same snapshot. The summary list shares the
 * ordered IDs without paging, while list_evidence builds every view first and filters afterwards.
 * Each public entry checks the repository format before it opens a source.
 */
#include "ledger/lists/evidence.hpp"

#include <algorithm>
#include <utility>

#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/lists/source.hpp"

namespace quorl::ledger {

namespace {

// An empty filter reads the verified index; any other replays history.
ListSource list_source(const EvidenceFilter& filter) {
  return filter.empty() ? ListSource::VerifiedIndex : ListSource::IndexChecked;
}
// For the callers that go through ordered_evidence_ids. It differs from list_source only for a
// filter that is not empty, where it asks for StrictSnapshot instead of IndexChecked.
ListSource ordered_source(const EvidenceFilter& filter) {
  return filter.empty() ? ListSource::VerifiedIndex : ListSource::StrictSnapshot;
}

// The page of `filter`'s Evidence IDs in list order, the source it was read
// from kept open for hydration.
struct EvidenceIdPage {
  ListSnapshot source;
  pagination::ListPage<evidence::EvidenceId> page;
};

Result<EvidenceIdPage> evidence_id_page(const repository::Repository& repo, const EvidenceFilter& filter,
                                        const pagination::ListPageRequest& request, bool newest_first) {
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  // The limit is checked before the source is opened, so a bad request fails without the cost of
  // reading history.
  QUORL_CHECK(pagination::check_limit(request));
  ListSnapshot source = QUORL_TRY(open_list_source(repo, ordered_source(filter)));
  std::vector<evidence::EvidenceId> ids = QUORL_TRY(ordered_evidence_ids(source.snapshot, filter));
  // The order is applied to the whole list before the page is cut; applied afterwards, it could
  // only rearrange the entries of one page.
  apply_list_order(ids, newest_first);
  auto page = QUORL_TRY(pagination::collect_list_page(request, std::move(ids)));
  return EvidenceIdPage{std::move(source), std::move(page)};
}

}  // namespace

Result<std::vector<evidence::EvidenceId>> ordered_evidence_ids(const LedgerSnapshot& snapshot,
                                                               const EvidenceFilter& filter) {
  std::vector<TimeKeyed<evidence::EvidenceId>> keyed;
  for (const auto& [evidence_id, record] : snapshot.evidence) {
    // Looked up before the filter: a missing Run is an inconsistent history
    // whether or not this Evidence would be listed.
    auto run = snapshot.runs.find(record.evidence.run());
    if (run == snapshot.runs.end())
      return fail(error::Error::invalid_history(
          std::nullopt, format("Evidence {} Run disappeared from projection", evidence_id)));
    // The key pairs the time with the ID, so two records attached at the same Timestamp still have
    // distinct keys and a fixed order.
    if (filter.matches(record.evidence, run->second.run.change()))
      keyed.push_back({{record.attached_at, evidence_id}, evidence_id});
  }
  order_time_keyed(keyed, false);
  return keyed_ids(std::move(keyed));
}

Result<EvidenceListView> list_evidence(const repository::Repository& repo, EvidenceFilter filter) {
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  const ListSnapshot source = QUORL_TRY(open_list_source(repo, list_source(filter)));
  // Every view is built before the filter runs, so one that cannot be built fails the list even if
  // the filter would have dropped it.
  std::vector<EvidenceView> views = QUORL_TRY(evidence_views(source.snapshot));
  std::erase_if(views, [&](const EvidenceView& view) { return !filter.matches(view); });
  return EvidenceListView{std::move(views)};
}

Result<std::vector<EvidenceSummaryView>> list_evidence_summaries(const repository::Repository& repo,
                                                                 EvidenceFilter filter, bool expand_command) {
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  const ListSnapshot source = QUORL_TRY(open_list_source(repo, ordered_source(filter)));
  std::vector<EvidenceSummaryView> summaries;
  for (const evidence::EvidenceId& evidence_id : QUORL_TRY(ordered_evidence_ids(source.snapshot, filter)))
    summaries.push_back(QUORL_TRY(evidence_summary(source.snapshot, evidence_id, expand_command)));
  return summaries;
}

Result<pagination::ListPage<EvidenceView>> list_evidence_page_ordered(const repository::Repository& repo,
                                                                      EvidenceFilter filter,
                                                                      const pagination::ListPageRequest& request,
                                                                      bool newest_first) {
  EvidenceIdPage ids = QUORL_TRY(evidence_id_page(repo, filter, request, newest_first));
  // The reference stays valid through the mapping below, because only ids.page is moved from and
  // ids.source stays in place until the function returns.
  const LedgerSnapshot& snapshot = ids.source.snapshot;
  return std::move(ids.page).try_map([&](evidence::EvidenceId evidence_id) -> Result<EvidenceView> {
    auto view = QUORL_TRY(evidence_view(snapshot, evidence_id));
    // The ID came from this very snapshot, so a missing view means an inconsistent history and not
    // an unknown ID.
    if (!view)
      return fail(error::Error::invalid_history(std::nullopt,
                                                format("Evidence {} disappeared from projection", evidence_id)));
    return std::move(*view);
  });
}

Result<pagination::ListPage<EvidenceSummaryView>> list_evidence_summaries_page_ordered(
    const repository::Repository& repo, EvidenceFilter filter, const pagination::ListPageRequest& request,
    bool expand_command, bool newest_first) {
  EvidenceIdPage ids = QUORL_TRY(evidence_id_page(repo, filter, request, newest_first));
  const LedgerSnapshot& snapshot = ids.source.snapshot;
  return std::move(ids.page).try_map([&](evidence::EvidenceId evidence_id) {
    return evidence_summary(snapshot, evidence_id, expand_command);
  });
}

Result<EvidenceView> show_evidence(const repository::Repository& repo, const evidence::EvidenceId& evidence_id) {
  QUORL_CHECK(require_list_format(repo, formats::kEvidence));
  const ListSnapshot source = QUORL_TRY(open_list_source(repo, ListSource::VerifiedIndex));
  auto view = QUORL_TRY(evidence_view(source.snapshot, evidence_id));
  // Here the ID comes from the caller, so a missing view is an ordinary not-found answer.
  if (!view) return fail(error::Error::evidence_not_found(evidence_id));
  return std::move(*view);
}

}  // namespace quorl::ledger
