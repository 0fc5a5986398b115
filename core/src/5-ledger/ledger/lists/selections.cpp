/*
 * Answers the queries for one Selection, the complete lists and the pages. The single Selection
 * and the pages try the index first through read_proven; without an answer they read a snapshot,
 * as the complete lists do from the start. In the snapshot walks, each Event is reduced to three
 * identities and tested before any view or summary is built, so only matching Selections cost that
 * work. The full complete list is the exception: it builds all views and then filters them. An
 * Event that matches but then yields no view or row fails the whole query instead of being left
 * out.
 */
#include "ledger/lists/selections.hpp"

#include <utility>

#include "base/formats.hpp"
#include "error/error.hpp"
#include "ledger/lists/indexed.hpp"
#include "ledger/lists/source.hpp"
#include "ledger/replay/rules.hpp"

namespace quorl::ledger {

namespace {

// Shared by the complete summary list and the summary page, so both report the same failure in the
// same words.
constexpr const char* kSummaryVanished = "acceptance Event disappeared from Selection summary projection";

// The format gate and the limit, then the strict list snapshot: the matching
// acceptance Events of the list order offered one by one to a page
// collector, which stops the walk once the page is complete; the page's
// Events are then turned into rows by `hydrate`.
template <class T, class Hydrate>
Result<pagination::ListPage<T>> selection_page(const repository::Repository& repo, const SelectionFilter& filter,
                                               const pagination::ListPageRequest& request, bool newest_first,
                                               Hydrate hydrate) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  // Created before the snapshot is read, so a request the collector refuses costs no replay. It
  // lives outside the lambda, and finish consumes it there, so it serves a single walk.
  auto collector = QUORL_TRY(pagination::ListPageCollector<id::ObjectId>::create(request));
  return read_from(
      repo, ListSource::StrictSnapshot, [&](const ListSnapshot& source) -> Result<pagination::ListPage<T>> {
        for (const id::ObjectId& event_id : event_ids_for_list_order(source.snapshot, newest_first)) {
          const std::optional<SelectionFilterIdentity> identity =
              QUORL_TRY(selection_filter_identity(source.snapshot, event_id));
          // Events that are no acceptance, and acceptances the filter rejects, are skipped before
          // observe, so they take no place in the page.
          if (!identity || !identity->matches(filter)) continue;
          if (!QUORL_TRY(collector.observe(event_id))) break;
        }
        // Views are built inside the lambda because hydrate needs the snapshot that the lambda is
        // handed, and only the collected Events reach it.
        return std::move(collector).finish().try_map(
            [&](id::ObjectId event_id) -> Result<T> { return hydrate(source.snapshot, event_id); });
      });
}

}  // namespace

bool SelectionFilterIdentity::matches(const SelectionFilter& filter) const {
  // An absent criterion accepts any value, so an empty filter matches every acceptance Event.
  return (!filter.change_id || *filter.change_id == change_id) &&
         (!filter.candidate_run_id || *filter.candidate_run_id == candidate_run_id) &&
         (!filter.decision_actor_id || *filter.decision_actor_id == decision_actor_id);
}

Result<std::optional<SelectionFilterIdentity>> selection_filter_identity(const LedgerSnapshot& snapshot,
                                                                         const id::ObjectId& event_id) {
  auto found = snapshot.events.find(event_id);
  // Both walks in this code pass IDs taken from the snapshot's own order, so a missing Event is
  // broken history and not a reason to skip it.
  if (found == snapshot.events.end())
    return fail(invalid_history(event_id, "Selection Event disappeared while filtering its query view"));
  const history::EventPayload& semantic = semantic_payload(found->second);
  // A legacy payload carries all three identities itself, so no Selection record is looked up. The
  // values are given by position and must follow the field order: Actor, Change, Candidate Run.
  if (const auto* legacy = semantic.get_if<history::ChangeAccepted>())
    return SelectionFilterIdentity{legacy->decision_actor_id, legacy->change_id, legacy->candidate_run_id};
  // None tells the caller to pass over an Event of any other type; it is not an error.
  if (!semantic.get_if<history::ChangeSelected>()) return std::optional<SelectionFilterIdentity>();
  // A change_selected Event serves only to prove the type here; the identities come from the
  // decision in its Selection record, which must therefore exist.
  auto record = snapshot.selections.find(event_id);
  if (record == snapshot.selections.end())
    return fail(invalid_history(event_id, "Selection disappeared from projection"));
  const provenance::SelectionDecision& decision = record->second.selection_decision;
  return SelectionFilterIdentity{decision.actor(), decision.change(), decision.selected()};
}

Result<SelectionDecisionView> show_selection(const repository::Repository& repo, const id::ObjectId& event_id) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  // Checked before any read: an ID of another kind is a bad argument, whereas a well-formed Event
  // ID that names no acceptance ends as not found.
  if (event_id.kind != id::ObjectKind::Event)
    return fail(error::Error::invalid_argument("Selection identity must be an acceptance Event ID"));
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_selection(index, event_id); }))
    return std::move(*answer);
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<SelectionDecisionView> {
    std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(source.snapshot, event_id));
    // Here the ID is the caller's, so no view means selection_decision_not_found; the page query
    // below treats the same empty result as invalid history, since its IDs come from the snapshot.
    if (!view) return fail(error::Error::selection_decision_not_found(event_id));
    return std::move(*view);
  });
}

Result<SelectionListView> list_selections(const repository::Repository& repo, const SelectionFilter& filter) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  return read_from(repo, ListSource::IndexChecked, [&](const ListSnapshot& source) -> Result<SelectionListView> {
    std::vector<SelectionDecisionView> views = QUORL_TRY(selection_views(source.snapshot));
    // This filter runs on finished views, not on SelectionFilterIdentity, so a change to what the
    // filter compares must be made for both. Removal keeps the causal order.
    std::erase_if(views, [&](const SelectionDecisionView& view) { return !filter.matches(view); });
    return SelectionListView{std::move(views)};
  });
}

Result<std::vector<SelectionSummaryView>> list_selection_summaries(const repository::Repository& repo,
                                                                   const SelectionFilter& filter,
                                                                   const SelectionExpansions& expand) {
  QUORL_CHECK(require_list_format(repo, formats::kChangeDecisions));
  return read_from(
      repo, ListSource::StrictSnapshot, [&](const ListSnapshot& source) -> Result<std::vector<SelectionSummaryView>> {
        std::vector<SelectionSummaryView> rows;
        // The snapshot's own order is the causal one, so the rows need no sorting afterwards.
        for (const id::ObjectId& event_id : source.snapshot.order) {
          const std::optional<SelectionFilterIdentity> identity =
              QUORL_TRY(selection_filter_identity(source.snapshot, event_id));
          if (!identity || !identity->matches(filter)) continue;
          std::optional<SelectionSummaryView> row = QUORL_TRY(selection_summary(source.snapshot, event_id, expand));
          // The Event has already matched as an acceptance, so a missing row contradicts the
          // projection; skipping it would silently return a partial list.
          if (!row) return fail(invalid_history(event_id, kSummaryVanished));
          rows.push_back(std::move(*row));
        }
        return rows;
      });
}

Result<pagination::ListPage<SelectionDecisionView>> list_selections_page_ordered(
    const repository::Repository& repo, const SelectionFilter& filter, const pagination::ListPageRequest& request,
    bool newest_first) {
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_selections_page(index, filter, request, newest_first); }))
    return std::move(*answer);
  // Reached only when read_proven gives no answer. The lambda captures nothing, because everything
  // a full view needs comes from the snapshot and the Event ID.
  return selection_page<SelectionDecisionView>(
      repo, filter, request, newest_first,
      [](const LedgerSnapshot& snapshot, const id::ObjectId& event_id) -> Result<SelectionDecisionView> {
        std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(snapshot, event_id));
        if (!view) return fail(invalid_history(event_id, "acceptance Event disappeared from Selection projection"));
        return std::move(*view);
      });
}

Result<pagination::ListPage<SelectionSummaryView>> list_selection_summaries_page_ordered(
    const repository::Repository& repo, const SelectionFilter& filter, const pagination::ListPageRequest& request,
    const SelectionExpansions& expand, bool newest_first) {
  if (auto answer = read_proven(repo, [&](const sql::Connection& index) { return indexed_selection_summaries_page(index, filter, request, expand, newest_first); }))
    return std::move(*answer);
  // Same walk as the full page, but each Event becomes a summary directly, without a full view in
  // between. Capturing expand by reference is sound because selection_page finishes with the
  // lambda before this function returns.
  return selection_page<SelectionSummaryView>(
      repo, filter, request, newest_first,
      [&](const LedgerSnapshot& snapshot, const id::ObjectId& event_id) -> Result<SelectionSummaryView> {
        std::optional<SelectionSummaryView> row = QUORL_TRY(selection_summary(snapshot, event_id, expand));
        if (!row) return fail(invalid_history(event_id, kSummaryVanished));
        return std::move(*row);
      });
}

}  // namespace quorl::ledger
